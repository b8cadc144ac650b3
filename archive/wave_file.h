#pragma once

// A WAVE file named by a sheet: a RIFF header (the "fmt " chunk and any others), then the
// "data" chunk of samples. Packed as one bytes member whose samples go to FLAC and whose header
// and anything after the samples go to the general codecs.

#include "platform/core/types.h"

#include <cstddef>

/// The largest header read to find the samples.
constexpr std::size_t MAX_WAVE_HEADER = 1u << 16;

/// Where a WAVE file's samples lie, from its first bytes (`head`, up to MAX_WAVE_HEADER of them)
/// and its size: true with the byte range of the "data" chunk when the file is RIFF WAVE of
/// 16-bit PCM on two channels (whole samples of 4 bytes only; what is left goes with the rest).
/// False for anything else: the file is then packed as plain bytes.
bool FindWaveSamples(const BYTE* head, std::size_t headSize, ULONGLONG fileSize, ULONGLONG& from,
                     ULONGLONG& size);
