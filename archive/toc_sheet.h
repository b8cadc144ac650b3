#pragma once

// A cdrdao .toc sheet: TRACK lines with their mode, and the files each track's data comes from
// (FILE or AUDIOFILE for audio, DATAFILE for data, each "name" with where in it the track
// starts); CD_TEXT blocks in braces and // comments are skipped. A file named by tracks of
// AUDIO, MODE1_RAW or MODE2_RAW only (without subchannel data) holds 2352-byte sectors; a
// .wav file is a WAVE file.

#include "archive/cue_sheet.h"

/// Parses a .toc sheet's text; false with `why` naming the line that cannot be read.
bool ParseTocSheet(const std::string& text, std::vector<CueFile>& files, CString& why);
