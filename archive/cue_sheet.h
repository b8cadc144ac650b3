#pragma once

// What the packer needs from a cue sheet: the files its FILE lines name, and which sectors of
// each belong to tracks of audio or of 2352-byte data sectors. The other sheets (gdi_sheet.h,
// clone_cd_sheet.h, toc_sheet.h) describe their files the same way.

#include "platform/core/cstring.h"
#include "platform/core/types.h"

#include <vector>

struct CueTrack
{
    ULONGLONG firstSector = 0; ///< the track's first INDEX, in sectors from its file's start
    bool audio = false;
    bool rawSectors = false; ///< 2352-byte sectors: AUDIO, MODE1/2352, MODE2/2352, CDI/2352
};

struct CueFile
{
    CString name; ///< as the FILE line gives it
    CString type; ///< BINARY, WAVE, MOTOROLA, ...
    std::vector<CueTrack> tracks;
    /// Whether sector `sector` lies in an audio track (before the first track: the first's).
    bool IsAudio(ULONGLONG sector) const;
    /// A file of 2352-byte sectors: BINARY with such tracks.
    bool HoldsRawSectors() const;
    /// A WAVE file: a RIFF header, then the samples (wave_file.h).
    bool IsWave() const { return type == "WAVE"; }
};

/// Parses a cue sheet's text; false with `why` naming the line that cannot be read.
bool ParseCueSheet(const std::string& text, std::vector<CueFile>& files, CString& why);
