#pragma once

// A .gdi sheet: a line with the track count, then a line a track: its number, its first sector
// on the disc, its type (0 audio, 4 data), its sector size, its file's name (quoted when it
// holds spaces) and an offset. Each track is a file of its own.

#include "archive/cue_sheet.h"

/// Parses a .gdi sheet's text; false with `why` naming the line that cannot be read.
bool ParseGdiSheet(const std::string& text, std::vector<CueFile>& files, CString& why);
