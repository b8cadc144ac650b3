/*
 * Packs one chunk of bytes with zstd, LZMA or FLAC and unpacks it again, entirely in memory.
 * Compress hands the bytes to the chosen codec and returns false when the library fails or the
 * result would not be smaller than the input; its output vector then holds nothing usable.
 * DecompressChunk gets the codec, the stored length and the exact unpacked length from its caller,
 * and refuses a stream that yields any other length. The FLAC calls work through callbacks that
 * share a small struct, FlacOut when packing and FlacIn when unpacking. zstd's context is the one
 * piece of state kept between chunks.
 */
#include "archive/chunk_codec.h"

#include "sector/cd_sector.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <algorithm>
#include <cstring>
#include <lzma.h>
#include <zstd.h>

namespace
{
/// A CD's audio: 44.1 kHz, two channels of 16-bit samples, 4 bytes a sample pair.
constexpr UINT FLAC_RATE = 44100;
constexpr std::size_t FLAC_FRAME_BYTES = 4;
/// The most a FLAC chunk's decoder may allocate besides its output (a block is at most 65535
/// samples); and LZMA's decoder, whose dictionary is at most a chunk.
constexpr std::uint64_t LZMA_MEMORY_LIMIT = 2 * MAX_CHUNK_SIZE + (1u << 20);
constexpr std::uint32_t LZMA_MAX_DICTIONARY = 1u << 20;
/// zstd's hash and chain tables at most 2^20 entries each (4 MiB), from the level where they
/// would be larger.
constexpr int ZSTD_MAX_TABLE_LOG = 20;
constexpr int ZSTD_LARGE_TABLE_LEVEL = 7;

// Reaches FlacWrite through libFLAC's untyped pointer. `limit` is the input's length, and the
// stream must stay below it.
struct FlacOut
{
    std::vector<BYTE>* out;
    std::size_t limit;
};

FLAC__StreamEncoderWriteStatus FlacWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                         size_t bytes, uint32_t, uint32_t, void* data)
{
    auto* sink = static_cast<FlacOut*>(data);
    // Equality already counts as too long: with a limit of 1000, 990 bytes held and 10 more to
    // come stop the encoder here, rather than letting it run to the end for nothing.
    if (sink->out->size() + bytes >= sink->limit)
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR; // no gain over storing
    sink->out->insert(sink->out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Takes whole sample pairs only, so a count that is not a multiple of 4 is turned down before any
// encoder is made. `out` must come in empty, since FlacWrite appends to it and measures its whole
// size.
bool CompressFlac(int level, const BYTE* in, std::size_t count, std::vector<BYTE>& out)
{
    if (count % FLAC_FRAME_BYTES != 0 || count == 0)
        return false;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (!encoder)
        return false;
    const std::size_t frames = count / FLAC_FRAME_BYTES;
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, FLAC_RATE);
    FLAC__stream_encoder_set_compression_level(encoder, static_cast<uint32_t>(level));
    FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
    FlacOut sink{&out, count};
    // libFLAC already writes the stream's header through FlacWrite during this call, so `sink`
    // must be ready before it and live until the encoder is finished. Without a seek callback the
    // header is not rewritten at the end, so the sample total set above is the exact one.
    bool ok = FLAC__stream_encoder_init_stream(encoder, FlacWrite, nullptr, nullptr, nullptr,
                                               &sink) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // Samples in pieces: the encoder takes 32-bit integers, one per channel.
    std::vector<FLAC__int32> samples;
    constexpr std::size_t PIECE = 4096;
    for (std::size_t done = 0; ok && done < frames; done += PIECE)
    {
        const std::size_t n = std::min(PIECE, frames - done);
        samples.resize(2 * n);
        const BYTE* p = in + done * FLAC_FRAME_BYTES;
        // The low byte comes first: FE FF gives 0xFFFE, which the 16-bit cast turns into -2 before
        // it widens to 32 bits.
        for (std::size_t i = 0; i < 2 * n; ++i)
            samples[i] = static_cast<std::int16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        ok = FLAC__stream_encoder_process_interleaved(encoder, samples.data(),
                                                      static_cast<uint32_t>(n));
    }
    // Finishing stands before `ok` in the test so that it also runs after a failure. It flushes
    // the last block through FlacWrite, so it can itself hit the limit, and `out` is complete only
    // after it.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    return ok && out.size() < count;
}

// Both ends of one decode: FlacRead moves `at` through `in`, and FlacDecoded moves `written`
// through `out`. `at` stays within `stored` and `written` within `size`, so the subtractions in
// the callbacks cannot wrap.
struct FlacIn
{
    const BYTE* in;
    std::size_t stored;
    std::size_t at = 0;
    BYTE* out;
    std::size_t size;
    std::size_t written = 0;
    const char* error = nullptr;
};

FLAC__StreamDecoderReadStatus FlacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                       size_t* bytes, void* data)
{
    auto* source = static_cast<FlacIn*>(data);
    const std::size_t n = std::min(*bytes, source->stored - source->at);
    std::memcpy(buffer, source->in + source->at, n);
    source->at += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FlacDecoded(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const buffer[], void* data)
{
    auto* sink = static_cast<FlacIn*>(data);
    const std::size_t n = frame->header.blocksize;
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16)
    {
        sink->error = "not 16-bit stereo";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Tested before any byte of the block is written: a block of 4096 pairs needs 16384 bytes, so
    // with 16000 left the decode aborts and `out` is not overrun.
    if (n * FLAC_FRAME_BYTES > sink->size - sink->written)
    {
        sink->error = "more samples than the chunk holds";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    BYTE* p = sink->out + sink->written;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto v = static_cast<std::uint16_t>(buffer[c][i]);
            *p++ = static_cast<BYTE>(v);
            *p++ = static_cast<BYTE>(v >> 8);
        }
    sink->written += n * FLAC_FRAME_BYTES;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
{
    // libFLAC may look for the next good frame after reporting damage and carry on, so this note
    // is what makes DecompressFlac fail even when decoding reaches the end.
    static_cast<FlacIn*>(data)->error = "a damaged FLAC frame";
}

bool DecompressFlac(const BYTE* in, std::size_t stored, BYTE* out, std::size_t size, CString& why)
{
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!decoder)
    {
        why = "the FLAC decoder could not be set up";
        return false;
    }
    FLAC__stream_decoder_set_md5_checking(decoder, false); // the chunk's CRC-32 is the check
    FlacIn source{in, stored, 0, out, size};
    bool ok = FLAC__stream_decoder_init_stream(decoder, FlacRead, nullptr, nullptr, nullptr,
                                               nullptr, FlacDecoded, nullptr, FlacError,
                                               &source) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_decoder_process_until_end_of_stream(decoder);
    ok = ok && FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
    FLAC__stream_decoder_finish(decoder);
    FLAC__stream_decoder_delete(decoder);
    // The length is compared as well because a stream with too few samples can decode without any
    // error.
    if (source.error || !ok || source.written != size)
    {
        why = CString("its FLAC stream is damaged") +
              (source.error ? CString(" (") + source.error + ")" : CString());
        return false;
    }
    return true;
}

lzma_options_lzma LzmaOptions(int preset, std::size_t count)
{
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, static_cast<uint32_t>(preset));
    // A dictionary larger than the chunk only costs memory, and the encoder needs about twelve
    // times its dictionary: 1 MiB keeps two workers within the packer's memory budget.
    std::uint32_t dict = LZMA_DICT_SIZE_MIN;
    // Doubles from 4 KiB until the chunk fits: 100000 bytes get 131072. A preset whose own
    // dictionary is smaller keeps its own.
    while (dict < count && dict < LZMA_MAX_DICTIONARY)
        dict *= 2;
    options.dict_size = std::min(dict, options.dict_size);
    return options;
}

bool CompressLzma(int preset, const BYTE* in, std::size_t count, std::vector<BYTE>& out)
{
    lzma_options_lzma options = LzmaOptions(preset, count);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The buffer is only as large as the input, so an encoding that needs more room fails instead
    // of growing. The stream carries no check of its own, as the archive keeps a CRC-32 for each
    // chunk.
    out.resize(count);
    std::size_t outPos = 0;
    if (lzma_stream_buffer_encode(const_cast<lzma_filter*>(filters), LZMA_CHECK_NONE, nullptr, in,
                                  count, out.data(), &outPos, out.size()) != LZMA_OK)
        return false;
    out.resize(outPos);
    return outPos < count;
}

bool DecompressLzma(const BYTE* in, std::size_t stored, BYTE* out, std::size_t size, CString& why)
{
    std::uint64_t limit = LZMA_MEMORY_LIMIT;
    std::size_t inPos = 0;
    std::size_t outPos = 0;
    const lzma_ret result =
        lzma_stream_buffer_decode(&limit, 0, nullptr, in, &inPos, stored, out, &outPos, size);
    // Success alone is not enough: bytes left over after the stream, or fewer bytes out than
    // `size`, also count as damage.
    if (result != LZMA_OK || inPos != stored || outPos != size)
    {
        why = "its LZMA stream is damaged";
        return false;
    }
    return true;
}
} // namespace

struct CChunkCompressor::Impl
{
    ZSTD_CCtx* zstd = nullptr;
    ~Impl() { ZSTD_freeCCtx(zstd); }
};

CChunkCompressor::CChunkCompressor() : m_impl(std::make_unique<Impl>()) {}
CChunkCompressor::~CChunkCompressor() = default;

bool CChunkCompressor::Compress(Codec codec, int level, const BYTE* in, std::size_t count,
                                std::vector<BYTE>& out)
{
    out.clear();
    if (count == 0)
        return false;
    switch (codec)
    {
    case Codec::Zstd:
    {
        if (!m_impl->zstd && !(m_impl->zstd = ZSTD_createCCtx()))
            return false;
        // From level 7 on zstd's tables for a chunk of megabytes outgrow 2^20 entries; held there
        // they cost a little ratio and keep two workers' contexts at about 12 MiB each.
        ZSTD_CCtx_reset(m_impl->zstd, ZSTD_reset_session_and_parameters);
        // The reset above clears parameters too, so table sizes set for a high level do not carry
        // over to a later chunk at a lower one.
        ZSTD_CCtx_setParameter(m_impl->zstd, ZSTD_c_compressionLevel, level);
        if (level >= ZSTD_LARGE_TABLE_LEVEL)
        {
            ZSTD_CCtx_setParameter(m_impl->zstd, ZSTD_c_hashLog, ZSTD_MAX_TABLE_LOG);
            ZSTD_CCtx_setParameter(m_impl->zstd, ZSTD_c_chainLog, ZSTD_MAX_TABLE_LOG);
        }
        // Room for zstd's worst case, so that incompressible input ends in the size test below and
        // not in an error for lack of space.
        out.resize(ZSTD_compressBound(count));
        const std::size_t n = ZSTD_compress2(m_impl->zstd, out.data(), out.size(), in, count);
        if (ZSTD_isError(n) || n >= count)
            return false;
        out.resize(n);
        return true;
    }
    case Codec::Lzma:
        // LZMA's encoder (13 MiB) and zstd's tables (7 MiB) never live at once: --best's two
        // workers try both on every chunk, and would otherwise outgrow the memory budget.
        ZSTD_freeCCtx(m_impl->zstd);
        // Cleared so that the next zstd chunk makes a new context and the destructor does not free
        // this one twice.
        m_impl->zstd = nullptr;
        return CompressLzma(level, in, count, out);
    case Codec::Flac:
        return CompressFlac(level, in, count, out);
    default:
        return false;
    }
}

bool DecompressChunk(Codec codec, const BYTE* in, std::size_t stored, BYTE* out, std::size_t size,
                     CString& why)
{
    switch (codec)
    {
    case Codec::Store:
        if (stored != size)
        {
            why = "its stored length is wrong";
            return false;
        }
        // An empty chunk may come with null pointers, which memcpy must not be given even for zero
        // bytes.
        if (size != 0)
            std::memcpy(out, in, size);
        return true;
    case Codec::Zstd:
    {
        // The frame must hold exactly the chunk's size; a one-shot decode needs no window.
        const unsigned long long content = ZSTD_getFrameContentSize(in, stored);
        // An unknown or unreadable content size comes back as a huge value that does not match
        // `size`, so such a frame is refused without being decompressed.
        const std::size_t n = content == size ? ZSTD_decompress(out, size, in, stored) : 0;
        if (content != size || ZSTD_isError(n) || n != size)
        {
            why = "its zstd stream is damaged";
            return false;
        }
        return true;
    }
    case Codec::Lzma:
        return DecompressLzma(in, stored, out, size, why);
    case Codec::Flac:
        return DecompressFlac(in, stored, out, size, why);
    }
    // Reached when the codec value matches none of the cases above.
    why = "it names an unknown codec";
    return false;
}
