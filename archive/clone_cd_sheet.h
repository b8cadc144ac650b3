#pragma once

// A CloneCD set: NAME.ccd, an INI-like sheet of sections ([CloneCD], [Disc], [Entry N] for the
// table of contents, [TRACK N] with MODE and INDEX lines), beside NAME.img, the disc's raw
// 2352-byte sectors, and NAME.sub, 96 bytes of subchannel a sector.

#include "archive/cue_sheet.h"

/// Parses a .ccd sheet's text into the tracks of its image (sectors from the image's start);
/// false with `why` naming the line that cannot be read.
bool ParseCloneCdSheet(const std::string& text, std::vector<CueTrack>& tracks, CString& why);
