#pragma once

// One chunk in and out of its codec: zstd (libzstd), LZMA (liblzma, an .xz stream with
// LZMA2), FLAC (libFLAC, 16-bit stereo samples). Each chunk is compressed on its own, so any
// chunk can be read without the others. No codec is written here, only the calls.

#include "archive/archive_format.h"

#include <memory>
#include <vector>

/// How hard the packer works: the default, or --best. Every chunk keeps the smallest of the
/// codecs tried on it, so trying more never makes an archive larger.
struct CodecLevels
{
    int zstd = 9;
    int flac = 7;
    /// LZMA preset also tried on records, payloads and bytes; -1: never.
    int lzma = -1;
    /// A second FLAC level also tried on audio; -1: never.
    int flacAlso = -1;
};
/// Measured on a Mode 1 image of real files (bench/compare.sh): zstd 9 stores 6% less than 3
/// for twice the CPU, well inside the time budget; LZMA 4 stores up to another 10% less at ten
/// times the CPU, which only --best spends. --best tries everything the default tries.
constexpr CodecLevels DEFAULT_LEVELS = {9, 7, -1, -1};
constexpr CodecLevels BEST_LEVELS = {9, 7, 4, 8};

/// A compressor's state, kept across chunks by one thread.
class CChunkCompressor
{
public:
    CChunkCompressor();
    ~CChunkCompressor();
    CChunkCompressor(const CChunkCompressor&) = delete;
    CChunkCompressor& operator=(const CChunkCompressor&) = delete;

    /// Compresses `count` bytes with `codec` into `out`; false when the codec failed or its
    /// output is not smaller than the input (the caller then stores the bytes).
    bool Compress(Codec codec, int level, const BYTE* in, std::size_t count,
                  std::vector<BYTE>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// Decompresses `stored` bytes of `codec` into exactly `size` bytes at `out`; false with `why`
/// when the bytes are not a valid stream of that size.
bool DecompressChunk(Codec codec, const BYTE* in, std::size_t stored, BYTE* out, std::size_t size,
                     CString& why);
