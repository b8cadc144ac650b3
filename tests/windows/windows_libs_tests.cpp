// The compression and XML libraries that the Windows build makes from Debian's source packages
// and links statically (zstd, liblzma, libFLAC, expat): headers and library agree, each codec
// gives back exactly what it was given, threads included, and damaged input is refused.

#include "support/test_support.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <expat.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <numbers>
#include <random>
#include <string>
#include <variant>
#include <vector>
#include <zstd.h>

namespace
{
/// What archives hold: sectors of random data (incompressible), of zeros, and of repeated text.
Bytes SampleImage()
{
    // The fixed seed starts the generator at the same point on each run, so a failure can be
    // repeated.
    std::mt19937 rng(2352);
    std::vector<Bytes> sectors;
    // The remainder of i by 3 picks the kind: 0 keeps the random data, 1 gives zeros, 2 gives
    // text. That makes 16 sectors of each, and the size limits in the codec tests count on two
    // thirds of the data compressing well.
    for (std::uint32_t i = 0; i < 48; ++i)
    {
        Bytes data = RandomBytes(rng, 2048);
        // The text has 17 characters before its terminating NUL, so j % 17 repeats it without the
        // NUL: j = 16 is the last space, j = 17 the Z again.
        if (i % 3 == 1)
            data.assign(2048, 0);
        else if (i % 3 == 2)
            for (std::size_t j = 0; j < data.size(); ++j)
                data[j] = static_cast<std::uint8_t>("ZORV sector text "[j % 17]);
        sectors.push_back(MakeSector(1, 150 + i, data));
    }
    return Concat(sectors);
}

/// Flips one bit in the middle of `bytes`, away from headers and trailers.
Bytes Damaged(Bytes bytes)
{
    // For 1000 bytes this changes byte 500. The input must not be empty, or the index is out of
    // range; the tests assert a size first. The parameter is a copy, so the caller's bytes stay
    // intact.
    bytes[bytes.size() / 2] ^= 0x10;
    return bytes;
}

// Returns one complete frame, or an empty vector after recording a test failure. `size` carries
// the latest zstd result, and the first error skips the remaining steps, so the message names the
// step that failed.
Bytes ZstdCompress(const Bytes& input, int level, int workers)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // The bound is zstd's worst case for this input size, so the single compress call below cannot
    // run out of room, even on incompressible data.
    Bytes output(ZSTD_compressBound(input.size()));
    std::size_t size = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    // The checksum of the content is off by default. Without it, a flipped bit in literal data
    // could decode to wrong bytes with no error, and the damage test would fail.
    if (!ZSTD_isError(size))
        size = ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    // A library built without thread support rejects a nonzero worker count here, so the case with
    // 2 workers also tests how zstd was built.
    if (!ZSTD_isError(size))
        size = ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, workers);
    if (!ZSTD_isError(size))
        size = ZSTD_compress2(context, output.data(), output.size(), input.data(), input.size());
    ZSTD_freeCCtx(context);
    // A gtest ASSERT needs a function that returns void, so the helper records the failure with
    // EXPECT and the caller stops on the empty result.
    EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    // An error code is a huge size_t value, so it must never reach resize as a length.
    output.resize(ZSTD_isError(size) ? 0 : size);
    return output;
}

/// The decompressed frame, or the library's error text.
std::variant<Bytes, std::string> ZstdDecompress(const Bytes& frame, std::size_t capacity)
{
    // zstd does not grow the buffer: a frame that decodes to more than `capacity` bytes comes back
    // as an error.
    Bytes output(capacity);
    const std::size_t size =
        ZSTD_decompress(output.data(), output.size(), frame.data(), frame.size());
    if (ZSTD_isError(size))
        return std::string(ZSTD_getErrorName(size));
    output.resize(size);
    return output;
}

Bytes XzEncode(const Bytes& input, std::uint32_t preset, lzma_check check, std::uint32_t threads)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    // Zeroed fields matter to liblzma: no flags, no timeout, and a null filter chain, which makes
    // it use `preset`.
    lzma_mt options{};
    options.threads = threads;
    options.block_size = 16384; // several blocks, so that the threads share the work
    options.preset = preset;
    options.check = check;
    // The result of the setup feeds the loop below. If the setup fails, the loop does not run,
    // nothing is written, and the check at the end reports the code.
    lzma_ret result = threads > 1 ? lzma_stream_encoder_mt(&stream, &options)
                                  : lzma_easy_encoder(&stream, preset, check);
    Bytes output(lzma_stream_buffer_bound(input.size()));
    stream.next_in = input.data();
    stream.avail_in = input.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    // All the input is present from the start, so each call passes LZMA_FINISH, which must not
    // change once given. LZMA_OK means there is more to do; LZMA_STREAM_END or an error ends the
    // loop. A full output buffer ends it too, as LZMA_BUF_ERROR.
    while (result == LZMA_OK)
        result = lzma_code(&stream, LZMA_FINISH);
    output.resize(stream.total_out);
    lzma_end(&stream);
    EXPECT_EQ(result, LZMA_STREAM_END) << "preset " << preset << ", check " << check;
    return output;
}

/// The decoded .xz stream, or liblzma's result code when it refused it.
std::variant<Bytes, lzma_ret> XzDecode(const Bytes& input, std::size_t capacity)
{
    Bytes output(capacity);
    // The largest value turns the memory limit off. It is passed by pointer because liblzma writes
    // the amount needed there when a limit is too low.
    std::uint64_t memoryLimit = UINT64_MAX;
    std::size_t inPos = 0;
    std::size_t outPos = 0;
    // This call decodes a whole stream at once and reports success as LZMA_OK, not as the
    // LZMA_STREAM_END that ends the encoder's loop.
    const lzma_ret result =
        lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, input.data(), &inPos, input.size(),
                                  output.data(), &outPos, output.size());
    if (result != LZMA_OK)
        return result;
    output.resize(outPos);
    return output;
}

/// Interleaved 16-bit stereo samples: a tone on the left, noise on the right.
std::vector<FLAC__int32> SampleAudio(std::size_t frames)
{
    std::mt19937 rng(44100);
    std::uniform_int_distribution<FLAC__int32> noise(-32768, 32767);
    std::vector<FLAC__int32> samples;
    for (std::size_t i = 0; i < frames; ++i)
    {
        // 441 Hz at 44100 samples a second repeats every 100 frames, with the peak of about 20000
        // at i = 25, within the 16-bit range.
        samples.push_back(
            static_cast<FLAC__int32>(20000 * std::sin(2 * std::numbers::pi * 441 * i / 44100.0)));
        samples.push_back(noise(rng));
    }
    return samples;
}

/// An in-memory FLAC file the encoder writes, seeking back to finish the stream's header (the
/// sample count and the MD5 of the audio), and the decoder reads.
struct FlacFile
{
    Bytes bytes;
    // The next read or write starts here. Both move it forward, and only the encoder's seek sets
    // it directly.
    std::size_t pos = 0;
};

FLAC__StreamEncoderWriteStatus WriteFlac(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                         std::size_t count, std::uint32_t, std::uint32_t,
                                         void* data)
{
    auto& file = *static_cast<FlacFile*>(data);
    // The file grows only when a write passes its end, so rewriting the header keeps the audio
    // behind it. With 1000 bytes held, 8 bytes written at 20 leave the size at 1000 and `pos` at
    // 28.
    if (file.bytes.size() < file.pos + count)
        file.bytes.resize(file.pos + count);
    std::memcpy(file.bytes.data() + file.pos, buffer, count);
    file.pos += count;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus SeekFlac(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data)
{
    static_cast<FlacFile*>(data)->pos = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

// libFLAC accepts a seek callback only together with a tell callback.
FLAC__StreamEncoderTellStatus TellFlac(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
{
    *offset = static_cast<FlacFile*>(data)->pos;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

Bytes FlacEncode(const std::vector<FLAC__int32>& samples, std::uint32_t level)
{
    FlacFile file;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    // The settings must come before the init call; an encoder that is already initialized refuses
    // them.
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, 44100);
    FLAC__stream_encoder_set_compression_level(encoder, level);
    FLAC__stream_encoder_set_verify(encoder, true); // decodes each frame as it encodes it
    // Init already writes the start of the stream through WriteFlac, so `file` must live until the
    // encoder is finished. The null is the metadata callback, not needed as SeekFlac lets the
    // encoder rewrite the header itself.
    const FLAC__StreamEncoderInitStatus init =
        FLAC__stream_encoder_init_stream(encoder, WriteFlac, SeekFlac, TellFlac, nullptr, &file);
    EXPECT_EQ(init, FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        << FLAC__StreamEncoderInitStatusString[init];
    // The count is per channel: 20000 interleaved values are 10000 samples.
    const bool ok = init == FLAC__STREAM_ENCODER_INIT_STATUS_OK &&
                    FLAC__stream_encoder_process_interleaved(
                        encoder, samples.data(), static_cast<std::uint32_t>(samples.size() / 2));
    // Read before finish, which resets the encoder and with it the state that explains a failure.
    const char* state = FLAC__stream_encoder_get_resolved_state_string(encoder);
    // Finish stands first so that it runs even when `ok` is false. It writes the last, partly
    // filled block and completes the header.
    EXPECT_TRUE(FLAC__stream_encoder_finish(encoder) && ok) << state;
    FLAC__stream_encoder_delete(encoder);
    return file.bytes;
}

// The decoder's callbacks share one of these through their `data` pointer: ReadFlac consumes
// `file`, the others fill in the rest.
struct FlacDecoded
{
    FlacFile file;
    std::vector<FLAC__int32> samples;
    FLAC__uint64 totalSamples = 0;
    std::vector<std::string> errors;
    bool md5Matches = false;
};

FLAC__StreamDecoderReadStatus ReadFlac(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                       std::size_t* count, void* data)
{
    // `count` comes in as the room in the buffer and goes out as the bytes supplied. Asked for
    // 8192 with 5000 left, it gives 5000, and the next call gives 0 and reports the end.
    auto& file = static_cast<FlacDecoded*>(data)->file;
    *count = std::min(*count, file.bytes.size() - file.pos);
    if (*count == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(buffer, file.bytes.data() + file.pos, *count);
    file.pos += *count;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus WriteSamples(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const channels[], void* data)
{
    auto& samples = static_cast<FlacDecoded*>(data)->samples;
    // libFLAC delivers one array per channel. Walking frames outside and channels inside restores
    // the left, right, left, right order of SampleAudio, so the vectors can be compared directly.
    for (std::uint32_t i = 0; i < frame->header.blocksize; ++i)
        for (std::uint32_t c = 0; c < frame->header.channels; ++c)
            samples.push_back(channels[c][i]);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void ReadStreamInfo(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    // The type decides which member of the metadata union is valid, so it is checked before
    // `stream_info` is read. The total counts samples per channel.
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacDecoded*>(data)->totalSamples = metadata->data.stream_info.total_samples;
}

void NoteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
{
    // The decoder looks for the next frame after such an error and carries on, so one damaged
    // stream can add several entries.
    static_cast<FlacDecoded*>(data)->errors.push_back(FLAC__StreamDecoderErrorStatusString[status]);
}

FlacDecoded FlacDecode(const Bytes& flac)
{
    FlacDecoded decoded;
    decoded.file.bytes = flac;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    // Off by default, and it must be set before init.
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    // The four nulls are the seek, tell, length and end-of-file callbacks, which reading straight
    // through does not need. The callbacks keep the address of `decoded`, so it must stay in place
    // until the decoder is deleted.
    const FLAC__StreamDecoderInitStatus init =
        FLAC__stream_decoder_init_stream(decoder, ReadFlac, nullptr, nullptr, nullptr, nullptr,
                                         WriteSamples, ReadStreamInfo, NoteError, &decoded);
    EXPECT_EQ(init, FLAC__STREAM_DECODER_INIT_STATUS_OK)
        << FLAC__StreamDecoderInitStatusString[init];
    // A false result means decoding stopped on a fatal error, which need not have gone through
    // NoteError, so the decoder's state is added to the same list.
    if (init == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
        !FLAC__stream_decoder_process_until_end_of_stream(decoder))
        decoded.errors.push_back(FLAC__stream_decoder_get_resolved_state_string(decoder));
    decoded.md5Matches = FLAC__stream_decoder_finish(decoder); // false: the MD5 differs
    FLAC__stream_decoder_delete(decoder);
    return decoded;
}

/// Each element with its attributes, as "name a=v ...", in document order; or expat's error.
struct XmlOutline
{
    std::vector<std::string> elements;
    std::string error;
};

XmlOutline ParseXml(const std::string& document)
{
    XmlOutline outline;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &outline);
    // With only a start handler set, closing tags and text leave no trace in the outline.
    XML_SetStartElementHandler(parser,
                               [](void* data, const XML_Char* name, const XML_Char** attrs)
                               {
                                   std::string element = name;
                                   // expat passes names and values in turn, ended by a null: name,
                                   // a.bin, size, 2352, null. Hence the step of two.
                                   for (; *attrs; attrs += 2)
                                       element += std::string(" ") + attrs[0] + "=" + attrs[1];
                                   static_cast<XmlOutline*>(data)->elements.push_back(element);
                               });
    // XML_TRUE marks this as the last piece, so an element left open is an error and not a wait
    // for more input. Elements seen before an error stay in the outline.
    if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) !=
        XML_STATUS_OK)
        outline.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                        std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    return outline;
}
} // namespace

// A header from one version over a library of another (the system's, or a stale prefix) breaks
// in ways no round trip shows.
TEST(WindowsLibraries, HeadersMatchTheLinkedLibraries)
{
    // The macros come from the headers at compile time, the functions from the library that was
    // linked.
    EXPECT_EQ(ZSTD_versionNumber(), unsigned{ZSTD_VERSION_NUMBER}) << ZSTD_versionString();
    EXPECT_EQ(lzma_version_number(), std::uint32_t{LZMA_VERSION}) << lzma_version_string();
    const XML_Expat_Version expat = XML_ExpatVersionInfo();
    EXPECT_EQ((std::vector{expat.major, expat.minor, expat.micro}),
              (std::vector{XML_MAJOR_VERSION, XML_MINOR_VERSION, XML_MICRO_VERSION}))
        << XML_ExpatVersion();
}

TEST(WindowsLibraries, ZstdRoundTripsAndRefusesDamage)
{
    const Bytes image = SampleImage();
    struct Case
    {
        int level;
        int workers; // 0: in the caller's thread
    };
    for (const Case c : {Case{1, 0}, Case{3, 0}, Case{19, 0}, Case{3, 2}})
    {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", workers " + std::to_string(c.workers));
        const Bytes frame = ZstdCompress(image, c.level, c.workers);
        // Stops here on a failed compression, before Damaged indexes into an empty frame.
        ASSERT_FALSE(frame.empty());
        // The random third cannot shrink, but zeros and text nearly vanish, so three quarters
        // leaves a margin while a merely stored copy fails.
        EXPECT_LT(frame.size(), image.size() * 3 / 4);
        // The frame header records the size. The values for unknown size and for an error are
        // huge, so they fail this comparison too.
        EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), image.size());

        const auto back = ZstdDecompress(frame, image.size());
        // The text after << is evaluated only when the assertion fails, which is when the variant
        // does hold the error.
        ASSERT_TRUE(std::holds_alternative<Bytes>(back)) << std::get<std::string>(back);
        EXPECT_TRUE(std::get<Bytes>(back) == image);

        const auto damaged = ZstdDecompress(Damaged(frame), image.size());
        EXPECT_TRUE(std::holds_alternative<std::string>(damaged));
    }
}

TEST(WindowsLibraries, XzRoundTripsAndRefusesDamage)
{
    const Bytes image = SampleImage();
    struct Case
    {
        std::uint32_t preset;
        lzma_check check;
        std::uint32_t threads;
    };
    for (const Case c :
         {Case{0, LZMA_CHECK_CRC32, 1}, Case{6, LZMA_CHECK_CRC64, 1},
          Case{6 | LZMA_PRESET_EXTREME, LZMA_CHECK_SHA256, 1}, Case{6, LZMA_CHECK_CRC64, 2}})
    {
        SCOPED_TRACE("preset " + std::to_string(c.preset) + ", check " + std::to_string(c.check) +
                     ", threads " + std::to_string(c.threads));
        // liblzma can be built without some of the check types, so a missing one is reported as
        // such before encoding.
        ASSERT_TRUE(lzma_check_is_supported(c.check));
        const Bytes xz = XzEncode(image, c.preset, c.check, c.threads);
        ASSERT_FALSE(xz.empty());
        EXPECT_LT(xz.size(), image.size() * 3 / 4);

        const auto back = XzDecode(xz, image.size());
        ASSERT_TRUE(std::holds_alternative<Bytes>(back)) << std::get<lzma_ret>(back);
        EXPECT_TRUE(std::get<Bytes>(back) == image);

        const auto damaged = XzDecode(Damaged(xz), image.size());
        ASSERT_TRUE(std::holds_alternative<lzma_ret>(damaged));
        // The flip lies in the middle, so the stream is still recognised as .xz and the fault is
        // found in its contents; a format or truncation code would mean something else went wrong.
        EXPECT_EQ(std::get<lzma_ret>(damaged), LZMA_DATA_ERROR);
    }
}

TEST(WindowsLibraries, FlacRoundTripsSixteenBitStereoAndRefusesDamage)
{
    const std::vector<FLAC__int32> audio = SampleAudio(10000);
    for (const std::uint32_t level : {0u, 5u, 8u})
    {
        SCOPED_TRACE("compression level " + std::to_string(level));
        const Bytes flac = FlacEncode(audio, level);
        // Guards the four-byte comparison below and the index in Damaged.
        ASSERT_GT(flac.size(), 4u);
        EXPECT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
        // 20000 samples of 16 bits are 40000 bytes as plain audio. The int32 vector takes twice
        // that in memory, so its own size is not the measure.
        EXPECT_LT(flac.size(), audio.size() * 2); // the tone half compresses

        const FlacDecoded back = FlacDecode(flac);
        EXPECT_TRUE(back.errors.empty()) << back.errors.front();
        EXPECT_EQ(back.totalSamples, audio.size() / 2);
        EXPECT_TRUE(back.samples == audio);
        EXPECT_TRUE(back.md5Matches);

        // A frame's CRC (or else the MD5 of the whole) catches the flipped bit.
        const FlacDecoded damaged = FlacDecode(Damaged(flac));
        EXPECT_TRUE(!damaged.errors.empty() || !damaged.md5Matches);
        EXPECT_FALSE(damaged.samples == audio);
    }
}

TEST(WindowsLibraries, ExpatParsesUtf8AndRefusesBadDocuments)
{
    const XmlOutline dat = ParseXml("<?xml version=\"1.0\"?>\n"
                                    "<datafile>\n"
                                    "  <game name=\"Caf&#233; &amp; Co (Disc 1)\">\n"
                                    "    <rom name=\"a.bin\" size=\"2352\" crc=\"01abCDef\"/>\n"
                                    "  </game>\n"
                                    "</datafile>\n");
    EXPECT_EQ(dat.error, "");
    // Character references arrive resolved: &#233; becomes the two UTF-8 bytes C3 A9 and &amp; a
    // plain ampersand. The mixed case of the crc value is kept.
    EXPECT_EQ(dat.elements,
              (std::vector<std::string>{"datafile", "game name=Caf\xC3\xA9 & Co (Disc 1)",
                                        "rom name=a.bin size=2352 crc=01abCDef"}));

    struct Case
    {
        const char* document;
        // The complete text from ParseXml, line number included, so a change in expat's wording
        // fails the test as well.
        const char* error;
    };
    // The entity expansion limit needs the library's DTD support, as Debian builds it.
    const Case bad[] = {
        {"<a>\n<b></a>", "mismatched tag at line 2"},
        {"<a x=\"1\" x=\"2\"/>", "duplicate attribute at line 1"},
        {"<a>\xFF</a>", "not well-formed (invalid token) at line 1"},
        {"<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">"
         "<!ENTITY e1 \"&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;\">"
         "<!ENTITY e2 \"&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;\">"
         "<!ENTITY e3 \"&e2;&e2;&e2;&e2;&e2;&e2;&e2;&e2;&e2;&e2;\">"
         "<!ENTITY e4 \"&e3;&e3;&e3;&e3;&e3;&e3;&e3;&e3;&e3;&e3;\">"
         "<!ENTITY e5 \"&e4;&e4;&e4;&e4;&e4;&e4;&e4;&e4;&e4;&e4;\">"
         "<!ENTITY e6 \"&e5;&e5;&e5;&e5;&e5;&e5;&e5;&e5;&e5;&e5;\">]>\n"
         "<a>&e6;</a>",
         "limit on input amplification factor (from DTD and entities) breached at line 2"},
    };
    for (const Case& c : bad)
    {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(ParseXml(c.document).error, c.error);
    }
}
