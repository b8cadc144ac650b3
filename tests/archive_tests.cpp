// The single-file form: round trips of synthetic discs and the real images, random access,
// damaged archives refused with the right reason, names that would leave the folder, and the
// operations' promises (all or none, nothing replaced, inputs removed only after a read-back).

#include "archive/archive_ops.h"
#include "archive/chunk_codec.h"
#include "platform/core/hash.h"
#include "support/archive_bytes.h"
#include "support/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <new>
#include <numbers>
#include <thread>

namespace
{
using Files = std::vector<std::pair<std::string, Bytes>>;

/// Sectors of Mode 1 at frames `frame`, `frame + 1`, ...
Bytes Mode1Sectors(std::mt19937& rng, std::uint32_t frame, int count)
{
    std::vector<Bytes> sectors;
    for (int i = 0; i < count; ++i)
    {
        // Compressible user data: text-like, as real files are.
        Bytes data(2048);
        for (std::size_t k = 0; k < data.size(); ++k)
            data[k] = static_cast<std::uint8_t>('a' + rng() % 8);
        sectors.push_back(MakeSector(SECTOR_MODE1, frame + static_cast<std::uint32_t>(i), data));
    }
    return Concat(sectors);
}

/// `count` sectors of a stereo tone with a little noise: audio as a CD holds it.
Bytes AudioSectors(std::mt19937& rng, int count, double hertz)
{
    Bytes out;
    const std::size_t frames = static_cast<std::size_t>(count) * SECTOR_SIZE / 4;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / 44100.0;
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto sample = static_cast<std::int16_t>(
                12000 * std::sin(2 * std::numbers::pi * hertz * t + channel) +
                static_cast<int>(rng() % 64) - 32);
            out.push_back(static_cast<std::uint8_t>(sample));
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
        }
    }
    return out;
}

Bytes FormSectors(std::mt19937& rng, std::uint32_t frame, int count)
{
    std::vector<Bytes> sectors;
    for (int i = 0; i < count; ++i)
    {
        const bool form2 = i % 3 == 2;
        Bytes data(form2 ? 2324 : 2048, static_cast<std::uint8_t>(i));
        data[rng() % data.size()] = static_cast<std::uint8_t>(rng());
        sectors.push_back(MakeSector(form2 ? SECTOR_MODE2_FORM2 : SECTOR_MODE2_FORM1,
                                     frame + static_cast<std::uint32_t>(i), data, 0x00080000));
    }
    return Concat(sectors);
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

/// Small extents, so that every disc spans several of them.
PackOptions SmallExtents()
{
    PackOptions options;
    options.tuning.engineSectors = 7;
    options.tuning.audioSectors = 5;
    options.tuning.rawBytes = 1000;
    return options;
}

struct Disc
{
    const char* name;
    Files files;
    std::string input; ///< what is packed
    /// The members expected back: by default every file but a pair's.
    Files expected;
};

std::vector<Disc> Discs()
{
    std::mt19937 rng(16);
    std::vector<Disc> discs;
    {
        // One file: a data track, then audio tracks with pregaps (INDEX 00) of silence.
        const Bytes data = Mode1Sectors(rng, FIRST_FRAME, 20);
        const Bytes audio = Concat({Bytes(2 * SECTOR_SIZE, 0), AudioSectors(rng, 9, 440),
                                    Bytes(3 * SECTOR_SIZE, 0), AudioSectors(rng, 6, 1000)});
        const std::string cue =
            "FILE \"disc.bin\" BINARY\r\n"
            "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:20\r\n    INDEX 01 00:00:22\r\n"
            "  TRACK 03 AUDIO\r\n    INDEX 00 00:00:31\r\n    INDEX 01 00:00:34\r\n";
        discs.push_back({"data_track_then_audio_with_pregaps",
                         {{"disc.cue", Text(cue)}, {"disc.bin", Concat({data, audio})}},
                         "disc.cue",
                         {}});
    }
    {
        // A file per track: the data track after the audio starts at its own address.
        const std::string cue = "FILE \"t1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                "FILE \"t2.bin\" BINARY\n  TRACK 02 MODE1/2352\n"
                                "    INDEX 01 00:00:00\n";
        discs.push_back({"data_track_after_audio_in_its_own_file",
                         {{"game.cue", Text(cue)},
                          {"t1.bin", AudioSectors(rng, 12, 300)},
                          {"t2.bin", Mode1Sectors(rng, FIRST_FRAME + 12 + 150, 15)}},
                         "game.cue",
                         {}});
    }
    discs.push_back(
        {"form1_and_form2", {{"vcd.bin", FormSectors(rng, FIRST_FRAME, 30)}}, "vcd.bin", {}});
    {
        Bytes image = Mode1Sectors(rng, FIRST_FRAME, 9);
        const Bytes tail = RandomBytes(rng, 1000);
        image.insert(image.end(), tail.begin(), tail.end());
        discs.push_back({"partial_last_sector", {{"cut.bin", image}}, "cut.bin", {}});
    }
    discs.push_back({"empty_image", {{"empty.bin", {}}}, "empty.bin", {}});
    {
        const std::string cue =
            "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
            "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
        discs.push_back(
            {"cue_with_an_empty_file",
             {{"e.cue", Text(cue)}, {"a.bin", Mode1Sectors(rng, FIRST_FRAME, 3)}, {"b.bin", {}}},
             "e.cue",
             {}});
    }
    discs.push_back(
        {"audio_without_a_cue", {{"cd.bin", AudioSectors(rng, 11, 220)}}, "cd.bin", {}});
    discs.push_back({"bytes_of_another_sector_size",
                     {{"iso.iso", RandomBytes(rng, 2048 * 5 + 7)}},
                     "iso.iso",
                     {}});
    discs.push_back(
        {"random_sectors", {{"noise.bin", RandomBytes(rng, 8 * SECTOR_SIZE)}}, "noise.bin", {}});
    {
        const Bytes image =
            Concat({Mode1Sectors(rng, FIRST_FRAME, 10), FormSectors(rng, FIRST_FRAME + 10, 6),
                    AudioSectors(rng, 4, 500), RandomBytes(rng, 333)});
        Pair pair;
        EXPECT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
        discs.push_back({"pair",
                         {{"img.bin.mode", pair.mode}, {"img.bin.data", pair.data}},
                         "img.bin.mode",
                         {{"img.bin", image}}});
    }
    return discs;
}

ArchiveResult PackIn(CMemoryFileSystem& fs, const Files& files, const std::string& input,
                     const PackOptions& options, PackReport& report)
{
    for (const auto& [name, bytes] : files)
        fs.Put(name, bytes);
    return Pack(fs, input.c_str(), options, {}, report);
}

/// The archive alone in a fresh file system, unpacked there; the members by name.
ArchiveResult UnpackAlone(const Bytes& archive, Files& members, const UnpackOptions& options = {})
{
    CMemoryFileSystem fs;
    fs.Put("out.zorv", archive);
    std::vector<CString> written;
    const ArchiveResult result = Unpack(fs, "out.zorv", options, {}, written);
    members.clear();
    for (const std::string& name : fs.Names())
        if (name != "out.zorv")
        {
            Bytes bytes;
            fs.Get(name, bytes);
            members.push_back({name, bytes});
        }
    return result;
}

Bytes ArchiveOf(const Disc& disc, PackOptions options = SmallExtents())
{
    CMemoryFileSystem fs;
    PackReport report;
    const ArchiveResult result = PackIn(fs, disc.files, disc.input, options, report);
    EXPECT_TRUE(result.Succeeded()) << result.message;
    Bytes bytes;
    fs.Get(report.archivePath.str(), bytes);
    return bytes;
}

Files Sorted(Files files)
{
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ArchiveRoundTrip, EveryDiscComesBackByteForByte)
{
    for (const Disc& disc : Discs())
        for (const bool best : {false, true})
        {
            SCOPED_TRACE(std::string(disc.name) + (best ? " --best" : ""));
            PackOptions options = SmallExtents();
            options.best = best;
            options.verify = true;
            const Bytes archive = ArchiveOf(disc, options);
            Files members;
            const ArchiveResult result = UnpackAlone(archive, members);
            ASSERT_TRUE(result.Succeeded()) << result.message;
            EXPECT_EQ(Sorted(members), Sorted(disc.expected.empty() ? disc.files : disc.expected));
        }
}

TEST(ArchiveRoundTrip, ReadAtGivesAnyRangeOfAnyMember)
{
    std::mt19937 rng(7);
    for (const Disc& disc : Discs())
    {
        SCOPED_TRACE(disc.name);
        CMemoryFileSystem fs;
        fs.Put("a.zorv", ArchiveOf(disc));
        CArchiveReader reader(fs);
        ASSERT_EQ(reader.Open("a.zorv"), ArchiveOutcome::Succeeded) << reader.GetErrorText();
        const Files& expected = disc.expected.empty() ? disc.files : disc.expected;
        for (UINT m = 0; m < reader.GetMembers().size(); ++m)
        {
            const MemberEntry& member = reader.GetMembers()[m];
            const auto it =
                std::find_if(expected.begin(), expected.end(),
                             [&](const auto& f) { return f.first == member.name.str(); });
            ASSERT_NE(it, expected.end()) << member.name.str();
            const Bytes& bytes = it->second;
            for (int read = 0; read < 40; ++read)
            {
                const ULONGLONG offset = bytes.empty() ? 0 : rng() % (bytes.size() + 10);
                const UINT count = static_cast<UINT>(rng() % (3 * SECTOR_SIZE));
                Bytes out(count);
                UINT got = 0;
                ASSERT_TRUE(reader.ReadAt(m, offset, out.data(), count, got))
                    << reader.GetErrorText();
                const std::size_t want = offset >= bytes.size()
                                             ? 0
                                             : std::min<std::size_t>(count, bytes.size() - offset);
                ASSERT_EQ(got, want);
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + got,
                                       bytes.begin() + static_cast<long>(offset)));
            }
        }
    }
}

TEST(ArchiveRoundTrip, DataSectorsAreRegeneratedWhateverTheirAddress)
{
    // The data track after the audio starts at frame 312, not 150: its sectors must go through the
    // encoder as Mode 1 (2048 bytes of payload each), not be stored whole.
    const std::vector<Disc> discs = Discs();
    const Disc& disc = discs[1];
    CMemoryFileSystem fs;
    fs.Put("a.zorv", ArchiveOf(disc));
    CArchiveReader reader(fs);
    ASSERT_EQ(reader.Open("a.zorv"), ArchiveOutcome::Succeeded) << reader.GetErrorText();
    const MemberEntry& data = reader.GetMembers()[2];
    ASSERT_EQ(data.name, "t2.bin");
    EXPECT_EQ(data.firstFrame, FIRST_FRAME + 12 + 150);
    ULONGLONG payloads = 0;
    ExtentEntry e;
    for (UINT k = data.firstExtent; k < data.firstExtent + data.extentCount; ++k)
    {
        ASSERT_TRUE(reader.GetExtent(k, e)) << reader.GetErrorText();
        ASSERT_EQ(e.kind, ExtentKind::Sectors);
        payloads += e.b.size;
    }
    EXPECT_EQ(payloads, 15u * 2048);
    // The audio track went to FLAC.
    const MemberEntry& audio = reader.GetMembers()[1];
    ASSERT_TRUE(reader.GetExtent(audio.firstExtent, e)) << reader.GetErrorText();
    EXPECT_EQ(e.a.codec, Codec::Flac);
}

TEST(ArchiveRoundTrip, RealImagesAndTheirPairs)
{
    REQUIRE_TESTDATA(dir);
    for (const char* name : REAL_IMAGES)
    {
        SCOPED_TRACE(name);
        const Bytes image = ReadAll(dir / name);
        Pair pair;
        ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
        const std::string image_name = name;
        const std::vector<Disc> inputs = {
            {"image", {{image_name, image}}, image_name, {}},
            {"pair",
             {{image_name + ".mode", pair.mode}, {image_name + ".data", pair.data}},
             image_name + ".mode",
             {{image_name, image}}},
        };
        for (const Disc& disc : inputs)
        {
            SCOPED_TRACE(disc.name);
            const Bytes archive = ArchiveOf(disc, PackOptions{});
            EXPECT_LT(archive.size(), image.size() / 5);
            Files members;
            const ArchiveResult result = UnpackAlone(archive, members);
            ASSERT_TRUE(result.Succeeded()) << result.message;
            ASSERT_EQ(members.size(), 1u);
            EXPECT_EQ(members[0].first, image_name);
            EXPECT_TRUE(members[0].second == image);

            // verify's catalogue line is the one the image's own hashes give.
            CMemoryFileSystem fs;
            fs.Put("a.zorv", archive);
            std::vector<MemberEntry> entries;
            ASSERT_TRUE(Verify(fs, "a.zorv", {}, entries).Succeeded());
            CImageHashes hashes;
            hashes.Update(image.data(), image.size());
            const ImageDigests& d = hashes.Finish();
            EXPECT_EQ(CatalogueLine(entries[0]).str(), std::to_string(image.size()) + "  " +
                                                           d.crc32.str() + "  " + d.md5.str() +
                                                           "  " + d.sha1.str() + "  " + image_name);
        }
    }
}

TEST(ArchiveCodecs, FlacIsLosslessForAnySamples)
{
    // Full-scale extremes, silence and a tone: every 16-bit value pattern comes back.
    std::mt19937 rng(3);
    Bytes samples = AudioSectors(rng, 4, 100);
    for (std::size_t i = 0; i < 4000; i += 2)
    {
        samples[i] = (i / 2) % 3 == 0 ? 0x00 : 0xFF;
        samples[i + 1] = (i / 2) % 3 == 0 ? 0x80 : 0x7F;
    }
    CChunkCompressor compressor;
    for (int level : {0, 5, 8})
    {
        std::vector<BYTE> stored;
        ASSERT_TRUE(
            compressor.Compress(Codec::Flac, level, samples.data(), samples.size(), stored));
        Bytes back(samples.size());
        CString why;
        ASSERT_TRUE(DecompressChunk(Codec::Flac, stored.data(), stored.size(), back.data(),
                                    back.size(), why))
            << why.str();
        EXPECT_TRUE(back == samples) << "level " << level;
    }
    std::uint32_t crc = 0;
    ASSERT_TRUE(Crc32("123456789", 9, crc));
    EXPECT_EQ(crc, 0xCBF43926u); // CRC-32's check value
}

// ---- The same bytes everywhere -----------------------------------------------------------------

/// `count` sectors of two steady tones a channel, from integer resonators: the same samples on
/// every machine and build, and a signal that makes linear prediction nearly singular, so that
/// any difference in the encoder's floating-point rounding changes its stream.
Bytes SteadyTones(int count)
{
    // y[n] = 2 cos(w) y[n-1] - y[n-2], 2 cos(w) in Q30 for 441.3 and 3312.1 Hz (left), 1003.7
    // and 97.1 Hz (right); the state in Q16.
    struct Tone
    {
        std::int64_t twiceCos, amplitude;
    };
    constexpr Tone TONES[4] = {
        {2143240314, 20000}, {1912782567, 10000}, {2125563169, 25000}, {2147278147, 5000}};
    std::int64_t y[4][2];
    for (int k = 0; k < 4; ++k)
        y[k][0] = y[k][1] = TONES[k].amplitude << 16;
    Bytes out;
    const std::size_t frames = static_cast<std::size_t>(count) * SECTOR_SIZE / 4;
    for (std::size_t i = 0; i < frames; ++i)
    {
        std::int64_t sum[2] = {0, 0};
        for (int k = 0; k < 4; ++k)
        {
            const std::int64_t next = ((TONES[k].twiceCos * y[k][1]) >> 30) - y[k][0];
            y[k][0] = y[k][1];
            y[k][1] = next;
            sum[k / 2] += next;
        }
        for (const std::int64_t v : sum)
        {
            const auto sample = static_cast<std::int16_t>(
                std::clamp<std::int64_t>(v >> 16, std::numeric_limits<std::int16_t>::min(),
                                         std::numeric_limits<std::int16_t>::max()));
            out.push_back(static_cast<std::uint8_t>(sample));
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
        }
    }
    return out;
}

/// A disc of a data track and steady tones, in one file with its cue sheet.
Disc TonesDisc()
{
    std::mt19937 rng(21);
    const std::string cue = "FILE \"tones.bin\" BINARY\r\n"
                            "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                            "  TRACK 02 AUDIO\r\n    INDEX 01 00:00:40\r\n";
    return {"data_track_then_steady_tones",
            {{"tones.cue", Text(cue)},
             {"tones.bin", Concat({Mode1Sectors(rng, FIRST_FRAME, 40), SteadyTones(600)})}},
            "tones.cue",
            {}};
}

TEST(ArchiveDeterminism, TheWorkersDoNotChangeTheBytes)
{
    // However many workers compress the extents, and however far they run ahead, each extent's
    // chunks are the same: a compressor's state carries nothing from one chunk to the next.
    std::vector<Disc> discs = Discs();
    discs.push_back(TonesDisc());
    for (const bool best : {false, true})
        for (const Disc& disc : discs)
        {
            SCOPED_TRACE(std::string(disc.name) + (best ? ", best" : ""));
            PackOptions options = SmallExtents();
            options.tuning.levels = best ? BEST_LEVELS : DEFAULT_LEVELS;
            options.tuned = true;
            options.tuning.workers = 1;
            const Bytes one = ArchiveOf(disc, options);
            for (const auto& [workers, pending] :
                 {std::pair{0, 1}, std::pair{2, 3}, std::pair{2, 8}, std::pair{3, 2}})
            {
                options.tuning.workers = workers;
                options.tuning.maxPending = static_cast<std::size_t>(pending);
                EXPECT_TRUE(ArchiveOf(disc, options) == one)
                    << workers << " workers, " << pending << " pending";
            }
        }
}

TEST(ArchiveDeterminism, EveryBuildPacksTheRecordedBytes)
{
    // The archive of steady tones and a data track, at both levels, as the release build on
    // x86-64 Linux packs it; the Windows builds (under Wine), the sanitizers' build and any
    // processor must pack these very bytes. Only another version of zstd, FLAC or xz (Debian's
    // source packages, cmake/deb-libraries.cmake), of the format, or of ZORV itself (its closing
    // block names the writer) may change them, and then every build of that ZORV version packs
    // the new bytes: record them here.
    const Disc disc = TonesDisc();
    struct Case
    {
        bool best;
        std::size_t size;
        std::uint32_t crc;
    };
    const Case cases[] = {{false, 434738, 0xb3ecc104}, {true, 401970, 0xc5ed7f5b}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.best ? "--best" : "default");
        PackOptions options;
        options.best = c.best;
        const Bytes archive = ArchiveOf(disc, options);
        std::uint32_t crc = 0;
        ASSERT_TRUE(Crc32(archive.data(), archive.size(), crc));
        EXPECT_EQ(archive.size(), c.size);
        EXPECT_EQ(crc, c.crc) << std::hex << crc;
    }
}

// ---- Damaged archives --------------------------------------------------------------------------

std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
ULONGLONG Get64(const Bytes& b, std::size_t at)
{
    return Get32(b, at) | (ULONGLONG{Get32(b, at + 4)} << 32);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// Writes the header's checksum again, as a forger would.
void Reseal(Bytes& archive)
{
    std::uint32_t crc = 0;
    Crc32(archive.data(), 60, crc);
    Put32(archive, 60, crc);
}

using archive_bytes::WithMembers;

struct OpenResult
{
    ArchiveOutcome outcome;
    std::string text;
};

/// Opens the archive and, if that works, unpacks it: the first refusal.
OpenResult Refusal(const Bytes& archive)
{
    CMemoryFileSystem fs;
    fs.Put("d.zorv", archive);
    std::vector<CString> written;
    const ArchiveResult result = Unpack(fs, "d.zorv", {}, {}, written);
    if (!result.Succeeded())
    {
        EXPECT_EQ(fs.Names(), std::vector<std::string>{"d.zorv"}) << "outputs left behind";
    }
    std::vector<MemberEntry> members;
    const ArchiveResult verified = Verify(fs, "d.zorv", {}, members);
    EXPECT_EQ(verified.outcome, result.outcome) << verified.message.str();
    return {result.outcome, result.message.str()};
}

// Without the catalogue copy, as every archive of format 1.0 is: what the copy saves is in
// archive_format_tests.cpp.
TEST(ArchiveDamage, EveryRegionCutOrChangedIsRefusedWithItsReason)
{
    const std::vector<Disc> discs = Discs();
    PackOptions withoutCopy = SmallExtents();
    withoutCopy.tuning.catalogueCopy = false;
    const Bytes good = ArchiveOf(discs[0], withoutCopy);
    ASSERT_TRUE(Refusal(good).outcome == ArchiveOutcome::Succeeded);
    const ULONGLONG directory = Get64(good, 16);
    const ULONGLONG index = Get64(good, 32);
    const auto flipped = [&](std::size_t at)
    {
        Bytes b = good;
        b[at] ^= 0x10;
        return b;
    };
    const auto cut = [&](std::size_t length)
    { return Bytes(good.begin(), good.begin() + static_cast<long>(length)); };
    // The second extent's payload chunk (member disc.bin's first sectors), by the index.
    const std::size_t chunkOffset = static_cast<std::size_t>(Get64(good, index + 72 * 1 + 48));

    struct Case
    {
        const char* name;
        Bytes archive;
        ArchiveOutcome outcome;
        const char* says;
    };
    std::vector<Case> cases = {
        {"empty file", cut(0), ArchiveOutcome::NotArchive, "is not a ZORV archive"},
        {"cut in the magic", cut(5), ArchiveOutcome::NotArchive, "is not a ZORV archive"},
        {"cut in the header", cut(40), ArchiveOutcome::Damaged, "cut short"},
        {"cut after the header", cut(ARCHIVE_HEADER_SIZE), ArchiveOutcome::Damaged, "cut short"},
        {"cut in the chunks", cut(chunkOffset + 3), ArchiveOutcome::Damaged, "cut short"},
        {"cut at the directory", cut(directory), ArchiveOutcome::Damaged, "cut short"},
        {"cut in the index", cut(index + 100), ArchiveOutcome::Damaged, "cut short"},
        {"last byte missing", cut(good.size() - 1), ArchiveOutcome::Damaged, "cut short"},
        {"a byte too many",
         [&]
         {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         ArchiveOutcome::Damaged, "longer than it should be"},
        {"magic changed", flipped(2), ArchiveOutcome::NotArchive, "is not a ZORV archive"},
        {"header byte flipped", flipped(20), ArchiveOutcome::Damaged,
         "header is damaged (checksum"},
        {"directory byte flipped", flipped(directory + 3), ArchiveOutcome::Damaged,
         "directory is damaged (checksum"},
        {"index byte flipped", flipped(index + 30), ArchiveOutcome::Damaged,
         "index is damaged (checksum"},
        {"chunk byte flipped", flipped(chunkOffset + 1), ArchiveOutcome::Damaged,
         "member \"disc.bin\", sectors 0 to 6 (bytes 0 to 16463): its chunk of payloads is "
         "damaged"},
    };
    {
        Bytes b = good; // a newer major version, checked before the header's checksum
        b[8] = 2;
        cases.push_back({"newer major version, header checksum not matching", b,
                         ArchiveOutcome::Damaged,
                         "cannot be read: it is damaged or was made by a newer version of ZORV "
                         "(its header says archive format 2.1 but does not match its checksum"});
        Reseal(b);
        cases.push_back({"newer major version", b, ArchiveOutcome::NewerVersion,
                         "made by a newer version of ZORV (archive format 2.1"});
    }
    {
        Bytes b = good; // a newer minor version reads as before
        b[10] = 7;
        Reseal(b);
        cases.push_back({"newer minor version", b, ArchiveOutcome::Succeeded, ""});
    }
    for (const auto& [name, at, value] :
         std::vector<std::tuple<const char*, std::size_t, std::uint32_t>>{
             {"member count beyond the bound", 12, MAX_MEMBERS + 1},
             {"extent count beyond the bound", 40, 0xFFFFFFFF},
             {"directory size beyond the bound", 24, 0x7FFFFFFF},
             {"directory before the header's end", 16, 10}})
    {
        Bytes b = good;
        Put32(b, at, value);
        Reseal(b);
        cases.push_back(
            {name, b, ArchiveOutcome::Damaged, "header is damaged (sizes out of bounds)"});
    }
    {
        // A chunk's CRC-32 changed, with the index's and the header's checksums made to fit.
        Bytes b = good;
        Put32(b, index + 72 + 48 + 16, Get32(b, index + 72 + 48 + 16) ^ 1);
        std::uint32_t crc = 0;
        Crc32(b.data() + index, b.size() - index, crc);
        Put32(b, 44, crc);
        Reseal(b);
        cases.push_back({"wrong chunk checksum", b, ArchiveOutcome::Damaged,
                         "its chunk of payloads is damaged (checksum mismatch)"});
    }
    {
        // A member size that the extents do not cover, with every checksum valid.
        cases.push_back({"member size and extents disagree",
                         WithMembers(good, [](std::vector<MemberEntry>& m) { m[1].size += 1; }),
                         ArchiveOutcome::Damaged, "its index does not cover member \"disc.bin\""});
        cases.push_back(
            {"digest that does not match",
             WithMembers(good, [](std::vector<MemberEntry>& m) { m[1].digests.sha1[0] ^= 1; }),
             ArchiveOutcome::Mismatch,
             "member \"disc.bin\" does not match its size and checksums"});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const OpenResult result = Refusal(c.archive);
        EXPECT_EQ(result.outcome, c.outcome) << result.text;
        EXPECT_NE(result.text.find(c.says), std::string::npos) << result.text;
        if (c.outcome != ArchiveOutcome::Succeeded && c.outcome != ArchiveOutcome::NotArchive)
        {
            EXPECT_NE(result.text.find("\"d.zorv\""), std::string::npos) << result.text;
        }
    }
}

// Unpack proves each member by its SHA-1 (every rebuilt byte has its extent's CRC-32 besides);
// verify checks every digest the directory lists.
TEST(ArchiveDamage, UnpackProvesEachMemberByItsSha1AndVerifyByEveryDigest)
{
    const std::vector<Disc> discs = Discs();
    const Bytes good = ArchiveOf(discs[0]);
    const std::pair<const char*, std::function<void(MemberDigests&)>> cases[] = {
        {"CRC-32", [](MemberDigests& d) { d.crc32 ^= 1; }},
        {"MD5", [](MemberDigests& d) { d.md5[0] ^= 1; }},
        {"SHA-1", [](MemberDigests& d) { d.sha1[0] ^= 1; }},
    };
    for (const auto& [digest, change] : cases)
    {
        SCOPED_TRACE(digest);
        CMemoryFileSystem fs;
        fs.Put("d.zorv",
               WithMembers(good, [&](std::vector<MemberEntry>& m) { change(m[1].digests); }));
        std::vector<MemberEntry> members;
        EXPECT_EQ(Verify(fs, "d.zorv", {}, members).outcome, ArchiveOutcome::Mismatch);
        std::vector<CString> written;
        const ArchiveResult unpacked = Unpack(fs, "d.zorv", {}, {}, written);
        const bool sha1 = std::string(digest) == "SHA-1";
        EXPECT_EQ(unpacked.outcome, sha1 ? ArchiveOutcome::Mismatch : ArchiveOutcome::Succeeded)
            << unpacked.message.str();
        if (sha1)
            continue;
        for (const auto& [name, bytes] : discs[0].files)
        {
            Bytes back;
            EXPECT_TRUE(fs.Get(name, back) && back == bytes) << name;
        }
    }
}

TEST(ArchiveDamage, EveryByteFlippedIsCaughtOrHarmless)
{
    // Whatever single byte changes, an unpack either refuses or gives the very members packed.
    const std::vector<Disc> discs = Discs();
    const Disc& disc = discs[3];
    const Bytes good = ArchiveOf(disc);
    // Thousands of unpacks: threads of their own would cost far more than the decoding (most
    // under Wine), and the extents are decoded the same on the caller's thread.
    UnpackOptions onOneThread;
    onOneThread.workers = 0;
    for (std::size_t at = 0; at < good.size(); ++at)
    {
        Bytes b = good;
        b[at] ^= 0x01;
        Files members;
        const ArchiveResult result = UnpackAlone(b, members, onOneThread);
        if (result.Succeeded())
        {
            EXPECT_EQ(Sorted(members), Sorted(disc.files)) << "byte " << at;
        }
    }
}

TEST(ArchiveNames, NamesThatLeaveTheFolderOrClashAreRefusedWhenReading)
{
    const std::vector<Disc> discs = Discs();
    const Bytes good = ArchiveOf(discs[0]);
    for (const char* name :
         {"../disc.bin", "sub/disc.bin", "sub\\disc.bin", "C:disc.bin", "/etc/passwd", "..", ".",
          "", "CON", "nul.bin", "com1.txt", "LPT9", "disc.bin.", "tab\tname", "DISC.CUE",
          "COM\xC2\xB9", "evil\xE2\x80\xAEnib.exe"})
    {
        SCOPED_TRACE(name);
        const OpenResult result =
            Refusal(WithMembers(good, [&](std::vector<MemberEntry>& m) { m[1].name = name; }));
        EXPECT_EQ(result.outcome, ArchiveOutcome::BadName) << result.text;
    }
}

TEST(ArchiveNames, CueSheetsNamingBadOrMissingFilesAreRefusedWhenPacking)
{
    const Bytes image = Bytes(SECTOR_SIZE, 0);
    struct Case
    {
        const char* fileName;
        bool present;
        ArchiveOutcome outcome;
        const char* says;
    };
    const Case cases[] = {
        {"../up.bin", true, ArchiveOutcome::BadName, "folder separator"},
        {"..", false, ArchiveOutcome::BadName, "would leave the folder"},
        {"sub/in.bin", true, ArchiveOutcome::BadName, "folder separator"},
        {"C:drive.bin", true, ArchiveOutcome::BadName, "colon"},
        {"NUL", true, ArchiveOutcome::BadName, "device name"},
        {"missing.bin", false, ArchiveOutcome::BadInput, "names \"missing.bin\", which is missing"},
        {"X.CUE", true, ArchiveOutcome::BadName, "twice"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fileName);
        CMemoryFileSystem fs;
        fs.Put("x.cue", Text(std::string("FILE \"") + c.fileName +
                             "\" BINARY\n  TRACK 01 MODE1/2352\n"
                             "    INDEX 01 00:00:00\n"));
        if (c.present)
            fs.Put(c.fileName, image);
        PackReport report;
        const ArchiveResult result = Pack(fs, "x.cue", {}, {}, report);
        EXPECT_EQ(result.outcome, c.outcome) << result.message.str();
        EXPECT_NE(result.message.str().find(c.says), std::string::npos) << result.message.str();
        EXPECT_FALSE(fs.Exists("x.zorv"));
        EXPECT_EQ(fs.FileCount(), c.present ? 2u : 1u) << "a temporary was left";
    }
}

// ---- The operations' promises ------------------------------------------------------------------

TEST(ArchiveOperations, NothingIsReplacedWithoutForceAndUnpackIsAllOrNone)
{
    const std::vector<Disc> discs = Discs();
    const Disc& disc = discs[1]; // a cue and two files
    CMemoryFileSystem fs;
    PackReport report;
    ASSERT_TRUE(PackIn(fs, disc.files, disc.input, {}, report).Succeeded());
    EXPECT_EQ(report.archivePath, "game.zorv");
    // Packing again: the archive exists.
    ArchiveResult again = Pack(fs, "game.cue", {}, {}, report);
    EXPECT_EQ(again.outcome, ArchiveOutcome::Exists) << again.message.str();
    PackOptions force;
    force.force = true;
    again = Pack(fs, "game.cue", force, {}, report);
    EXPECT_TRUE(again.Succeeded()) << again.message.str();

    // Unpacking beside the inputs: the members exist, nothing is written.
    std::vector<CString> written;
    const std::size_t before = fs.FileCount();
    ArchiveResult result = Unpack(fs, "game.zorv", {}, {}, written);
    EXPECT_EQ(result.outcome, ArchiveOutcome::Exists) << result.message.str();
    EXPECT_EQ(fs.FileCount(), before);
    // Only one member missing: still nothing is written unless all can be.
    Bytes t2;
    fs.Get("t2.bin", t2);
    fs.Remove("t2.bin");
    result = Unpack(fs, "game.zorv", {}, {}, written);
    EXPECT_EQ(result.outcome, ArchiveOutcome::Exists);
    EXPECT_FALSE(fs.Exists("t2.bin"));
    // With force every member is replaced, and comes back the same.
    result = Unpack(fs, "game.zorv", UnpackOptions{true, {}, {}}, {}, written);
    ASSERT_TRUE(result.Succeeded()) << result.message.str();
    EXPECT_EQ(written.size(), 3u);
    Bytes back;
    fs.Get("t2.bin", back);
    EXPECT_TRUE(back == t2);
}

TEST(ArchiveOperations, AbandoningLeavesNoFileBehind)
{
    const std::vector<Disc> discs = Discs();
    const Disc& disc = discs[0];
    CMemoryFileSystem fs;
    for (const auto& [name, bytes] : disc.files)
        fs.Put(name, bytes);
    int calls = 0;
    PackReport report;
    const ArchiveResult result = Pack(
        fs, "disc.cue", SmallExtents(), [&](ULONGLONG, ULONGLONG) { return ++calls < 2; }, report);
    EXPECT_EQ(result.outcome, ArchiveOutcome::Abandoned);
    EXPECT_EQ(fs.FileCount(), 2u);

    CMemoryFileSystem other;
    other.Put("a.zorv", ArchiveOf(disc));
    std::vector<CString> written;
    calls = 0;
    const ArchiveResult unpacked = Unpack(
        other, "a.zorv", {}, [&](ULONGLONG, ULONGLONG) { return ++calls < 3; }, written);
    EXPECT_EQ(unpacked.outcome, ArchiveOutcome::Abandoned);
    EXPECT_EQ(other.Names(), std::vector<std::string>{"a.zorv"});
}

// The unpack in steps: each step writes exactly its budget of member bytes (across extents and
// members); stopped half-way, by Abandon or by its end, it leaves the archive alone; run to its
// end and committed, every member comes back.
TEST(ArchiveOperations, SteppedUnpackCountsItsBudgetAndLeavesNothingWhenAbandoned)
{
    const std::vector<Disc> discs = Discs();
    const Disc& disc = discs[1]; // a cue and two files, several extents each
    const Bytes archive = ArchiveOf(disc);
    constexpr ULONGLONG BUDGET = 17 * SECTOR_SIZE / 5;
    enum class End
    {
        Abandon,
        Destroy,
        Commit,
    };
    for (const End end : {End::Abandon, End::Destroy, End::Commit})
    {
        SCOPED_TRACE(static_cast<int>(end));
        CMemoryFileSystem fs;
        fs.Put("a.zorv", archive);
        {
            CUnpacker unpack(fs);
            ArchiveResult result = unpack.Begin("a.zorv", {});
            ASSERT_TRUE(result.Succeeded()) << result.message.str();
            const ULONGLONG total = unpack.GetTotal();
            ASSERT_GT(total, 4 * BUDGET);
            for (ULONGLONG steps = 1; !unpack.IsDone(); ++steps)
            {
                result = unpack.Step(BUDGET);
                ASSERT_TRUE(result.Succeeded()) << result.message.str();
                ASSERT_EQ(unpack.GetDone(), std::min(steps * BUDGET, total));
                if (end != End::Commit && unpack.GetDone() >= total / 2)
                    break;
            }
            if (end == End::Abandon)
            {
                EXPECT_GT(fs.FileCount(), 1u) << "nothing was written half-way";
                unpack.Abandon();
            }
            if (end == End::Commit)
            {
                std::vector<CString> written;
                result = unpack.Commit(written);
                ASSERT_TRUE(result.Succeeded()) << result.message.str();
                EXPECT_EQ(written.size(), disc.files.size());
            }
        }
        if (end != End::Commit)
        {
            EXPECT_EQ(fs.Names(), std::vector<std::string>{"a.zorv"});
            continue;
        }
        for (const auto& [name, bytes] : disc.files)
        {
            Bytes back;
            ASSERT_TRUE(fs.Get(name, back)) << name;
            EXPECT_TRUE(back == bytes) << name;
        }
    }
}

// The window's pack runs on a thread of its own: cancelled from anywhere at any point, it stops at
// its next report and leaves the inputs alone; destroyed, it leaves either nothing or the whole
// archive; run to its end, it packs the disc.
TEST(ArchiveOperations, APackOnItsOwnThreadStopsWhenCancelledAndLeavesNothing)
{
    const std::vector<Disc> discs = Discs();
    const Disc& disc = discs[0]; // a cue sheet and an image of 40 sectors
    const auto waitForEnd = [](CPackJob& pack)
    {
        while (!pack.IsDone())
            std::this_thread::yield();
    };
    // Inputs alone, or with an archive that gives the disc back.
    const auto expectNothingOrAll = [&](CMemoryFileSystem& fs)
    {
        Bytes archive;
        if (!fs.Get("disc.zorv", archive))
        {
            EXPECT_EQ(fs.FileCount(), disc.files.size());
            return false;
        }
        Files members;
        const ArchiveResult unpacked = UnpackAlone(archive, members);
        EXPECT_TRUE(unpacked.Succeeded()) << unpacked.message.str();
        EXPECT_EQ(Sorted(members), Sorted(disc.files));
        return true;
    };
    int cancelled = 0;
    for (int call = 1;; ++call)
    {
        SCOPED_TRACE("cancelled at call " + std::to_string(call));
        CMemoryFileSystem fs;
        for (const auto& [name, bytes] : disc.files)
            fs.Put(name, bytes);
        CPackJob pack(fs);
        bool fired = false;
        fs.m_calls = 0;
        fs.m_hookAt = call;
        fs.m_hook = [&]
        {
            fired = true;
            pack.Cancel();
        };
        pack.Begin("disc.cue", SmallExtents());
        waitForEnd(pack);
        fs.m_hook = nullptr;
        const ArchiveOutcome outcome = pack.GetResult().outcome;
        if (outcome == ArchiveOutcome::Abandoned)
        {
            ++cancelled;
            EXPECT_FALSE(expectNothingOrAll(fs));
        }
        else
        {
            // Cancelled after its last report, or not at all: it ran to its end.
            ASSERT_EQ(outcome, ArchiveOutcome::Succeeded) << pack.GetResult().message.str();
            EXPECT_EQ(pack.GetReport().archivePath, "disc.zorv");
            EXPECT_EQ(pack.GetDone(), pack.GetTotal());
            EXPECT_TRUE(expectNothingOrAll(fs));
        }
        if (!fired)
            break;
    }
    EXPECT_GT(cancelled, 1);
    for (const bool abandon : {false, true})
    {
        SCOPED_TRACE(abandon ? "abandoned" : "destroyed");
        CMemoryFileSystem fs;
        for (const auto& [name, bytes] : disc.files)
            fs.Put(name, bytes);
        {
            CPackJob pack(fs);
            pack.Begin("disc.cue", SmallExtents());
            if (abandon)
                pack.Abandon();
        }
        expectNothingOrAll(fs);
    }
}

TEST(ArchiveOperations, DeleteRemovesInputsOnlyAfterAGoodReadBack)
{
    const std::vector<Disc> discs = Discs();
    for (const Disc& disc : {discs[1], discs.back()})
    {
        SCOPED_TRACE(disc.name);
        CMemoryFileSystem fs;
        PackOptions options;
        options.del = true;
        PackReport report;
        ASSERT_TRUE(PackIn(fs, disc.files, disc.input, options, report).Succeeded());
        EXPECT_TRUE(report.inputsRemoved) << report.keptReason.str();
        EXPECT_EQ(fs.Names(), std::vector<std::string>{report.archivePath.str()});
    }
}

TEST(ArchiveOperations, AnArchiveDamagedAsItIsWrittenIsNeverTrusted)
{
    // The file system flips a byte of every write to the archive's temporary.
    struct Case
    {
        const char* name;
        bool verify;
        bool del;
        ArchiveOutcome outcome;
        bool committed;
    };
    const Case cases[] = {
        {"--verify refuses it before the commit", true, false, ArchiveOutcome::VerifyFailed, false},
        {"--delete keeps the inputs", false, true, ArchiveOutcome::Succeeded, true},
    };
    const Disc disc = Discs()[1];
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.m_corruptWriteSuffix = ".part";
        PackOptions options;
        options.verify = c.verify;
        options.del = c.del;
        PackReport report;
        const ArchiveResult result = PackIn(fs, disc.files, disc.input, options, report);
        EXPECT_EQ(result.outcome, c.outcome) << result.message.str();
        EXPECT_EQ(fs.Exists("game.zorv"), c.committed);
        EXPECT_FALSE(report.inputsRemoved);
        EXPECT_EQ(report.keptReason.IsEmpty(), !c.del);
        for (const auto& [name, bytes] : disc.files)
        {
            Bytes now;
            EXPECT_TRUE(fs.Get(name, now) && now == bytes) << name;
        }
    }
}

TEST(ArchiveOperations, DescribeListsCodecsAndSizesWithoutDecompressing)
{
    const std::vector<Disc> discs = Discs();
    CMemoryFileSystem fs;
    fs.Put("a.zorv", ArchiveOf(discs[0]));
    ArchiveDescription description;
    ASSERT_TRUE(Describe(fs, "a.zorv", description).Succeeded());
    ASSERT_EQ(description.members.size(), 2u);
    const MemberDescription& bin = description.members[1];
    EXPECT_EQ(bin.entry.name, "disc.bin");
    EXPECT_EQ(bin.entry.kind, MemberKind::Sectors);
    EXPECT_GT(bin.bytesByCodec[static_cast<std::size_t>(Codec::Flac)], 0u);
    EXPECT_GT(bin.bytesByCodec[static_cast<std::size_t>(Codec::Zstd)], 0u);
    EXPECT_LT(bin.storedBytes, bin.entry.size);
    EXPECT_EQ(ArchivePathFor("dir/game.bin.mode"), "dir/game.zorv");
    EXPECT_EQ(ArchivePathFor("game.cue"), "game.zorv");
    EXPECT_EQ(ArchivePathFor(".bin"), ".bin.zorv");
}
// ---- Unpacking: names fixed at the start, damage read past, faults --------------------------

/// Bytes as a failure shows them: their count and CRC-32.
std::string Summary(const Bytes& bytes)
{
    std::uint32_t crc = 0;
    Crc32(bytes.data(), bytes.size(), crc);
    return std::to_string(bytes.size()) + " bytes, CRC " + HexCrc32(crc).str();
}

/// Every file of `fs`, with a summary of its bytes.
std::map<std::string, std::string> Contents(const CMemoryFileSystem& fs)
{
    std::map<std::string, std::string> contents;
    for (const std::string& name : fs.Names())
    {
        Bytes bytes;
        fs.Get(name, bytes);
        contents[name] = Summary(bytes);
    }
    return contents;
}

/// A cue sheet and three tracks of several extents each.
Disc FourMembers()
{
    std::mt19937 rng(21);
    const std::string cue =
        "FILE \"t1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "FILE \"t2.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n"
        "FILE \"t3.bin\" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 01 00:00:00\n";
    return {"four members",
            {{"x.cue", Text(cue)},
             {"t1.bin", AudioSectors(rng, 12, 300)},
             {"t2.bin", Mode1Sectors(rng, FIRST_FRAME + 12 + 150, 15)},
             {"t3.bin", Mode1Sectors(rng, FIRST_FRAME + 27 + 300, 8)}},
            "x.cue",
            {}};
}

/// FourMembers packed, then damaged: a chunk of t1's middle extent and of t2's first and last
/// extents changed, and t3's SHA-1 in the directory; the cue sheet is intact.
struct DamagedArchive
{
    Bytes archive;
    /// What each damaged range's message names, in the members' order.
    std::vector<std::string> ranges;
    /// The members as salvaged (the damaged extents' bytes zeros), by their salvaged names.
    Files salvaged;
};

DamagedArchive Damaged(const Disc& disc)
{
    DamagedArchive d;
    const Bytes good = ArchiveOf(disc);
    CMemoryFileSystem fs;
    fs.Put("a.zorv", good);
    CArchiveReader reader(fs);
    EXPECT_EQ(reader.Open("a.zorv"), ArchiveOutcome::Succeeded) << reader.GetErrorText();
    const std::vector<MemberEntry>& members = reader.GetMembers();
    const UINT t1 = members[1].firstExtent;
    const UINT t2 = members[2].firstExtent;
    const std::vector<UINT> extents = {t1 + 1, t2, t2 + members[2].extentCount - 1};
    EXPECT_GE(members[1].extentCount, 3u);
    EXPECT_GE(members[2].extentCount, 2u);
    Bytes damaged = good;
    std::map<std::string, Bytes> salvaged;
    for (const auto& [name, bytes] : disc.files)
        salvaged[name] = bytes;
    for (const UINT k : extents)
    {
        ExtentEntry e;
        EXPECT_TRUE(reader.GetExtent(k, e));
        damaged[static_cast<std::size_t>(e.a.offset + e.a.stored / 2)] ^= 0x40;
        d.ranges.push_back(reader.DescribeExtent(e).str());
        Bytes& member = salvaged[members[e.member].name.str()];
        std::fill(member.begin() + static_cast<long>(e.memberOffset),
                  member.begin() + static_cast<long>(e.memberOffset + e.length), 0);
    }
    d.archive =
        WithMembers(damaged, [](std::vector<MemberEntry>& m) { m[3].digests.sha1[0] ^= 1; });
    d.ranges.push_back("member \"t3.bin\" does not match its size and checksums");
    for (const auto& [name, bytes] : salvaged)
        d.salvaged.push_back({name == "x.cue" ? name : name + SALVAGED_SUFFIX, bytes});
    return d;
}

TEST(ArchiveVerify, EveryDamagedRangeOfEveryMemberIsListed)
{
    const DamagedArchive d = Damaged(FourMembers());
    CMemoryFileSystem fs;
    fs.Put("x.zorv", d.archive);
    std::vector<MemberEntry> members;
    std::vector<ArchiveDamage> damage;
    const ArchiveResult result = Verify(fs, "x.zorv", {}, members, &damage);
    EXPECT_EQ(result.outcome, ArchiveOutcome::Damaged) << result.message.str();
    EXPECT_NE(result.message.str().find("3 more ranges are damaged"), std::string::npos)
        << result.message.str();
    ASSERT_EQ(damage.size(), d.ranges.size());
    const UINT member[] = {1, 2, 2, 3};
    for (std::size_t i = 0; i < damage.size(); ++i)
    {
        SCOPED_TRACE(d.ranges[i]);
        EXPECT_EQ(damage[i].member, member[i]);
        EXPECT_NE(damage[i].message.str().find("\"x.zorv\" is damaged: " + d.ranges[i]),
                  std::string::npos)
            << damage[i].message.str();
    }
    EXPECT_EQ(damage.back().outcome, ArchiveOutcome::Mismatch);
    EXPECT_EQ(fs.Names(), std::vector<std::string>{"x.zorv"});
}

// Salvaging writes what can be rebuilt, each damaged member under NAME.salvaged; without it a
// damaged archive writes nothing; either way nothing is replaced without --force.
TEST(ArchiveUnpack, SalvageWritesEveryMemberItCanAndTheDamagedOnesApart)
{
    const Disc disc = FourMembers();
    const DamagedArchive d = Damaged(disc);
    const Bytes intact = ArchiveOf(disc);
    const Bytes before = Text("a salvaged file of an earlier try");
    struct Case
    {
        const char* name;
        bool damaged;
        bool salvage;
        bool force;
        bool earlierTry; ///< t2.bin.salvaged is there already
        ArchiveOutcome outcome;
        const char* says;
    };
    const Case cases[] = {
        {"damaged, without salvaging", true, false, false, false, ArchiveOutcome::Damaged,
         "member \"t1.bin\", sectors 5 to 9"},
        {"damaged, salvaged", true, true, false, false, ArchiveOutcome::Damaged,
         "3 more ranges are damaged"},
        {"a salvaged name is taken", true, true, false, true, ArchiveOutcome::Exists,
         "t2.bin.salvaged\": it exists already"},
        {"a salvaged name is taken, --force", true, true, true, true, ArchiveOutcome::Damaged,
         "3 more ranges are damaged"},
        {"intact, salvaged", false, true, false, false, ArchiveOutcome::Succeeded, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.Put("x.zorv", c.damaged ? d.archive : intact);
        if (c.earlierTry)
            fs.Put("t2.bin.salvaged", before);
        const auto start = Contents(fs);
        UnpackOptions options;
        options.salvage = c.salvage;
        options.force = c.force;
        std::vector<CString> written;
        std::vector<ArchiveDamage> damage;
        const ArchiveResult result = Unpack(fs, "x.zorv", options, {}, written, &damage);
        EXPECT_EQ(result.outcome, c.outcome) << result.message.str();
        EXPECT_NE(result.message.str().find(c.says), std::string::npos) << result.message.str();
        const bool wrote = c.salvage && c.outcome != ArchiveOutcome::Exists;
        if (!wrote)
        {
            EXPECT_EQ(Contents(fs), start);
            EXPECT_TRUE(written.empty());
            continue;
        }
        const Files& expected = c.damaged ? d.salvaged : disc.files;
        EXPECT_EQ(damage.size(), c.damaged ? d.ranges.size() : 0u);
        std::vector<std::string> names;
        for (const CString& path : written)
            names.push_back(path.str());
        for (const auto& [name, bytes] : expected)
        {
            Bytes back;
            EXPECT_TRUE(fs.Get(name, back) && back == bytes) << name;
        }
        EXPECT_EQ(names.size(), expected.size());
        EXPECT_EQ(fs.FileCount(), expected.size() + 1) << "a temporary or a member was left";
    }
}

// The files --force may replace are the ones at the members' names when the unpack begins: a file
// that takes a name between two steps (where there was none, or in place of the one agreed to)
// fails the unpack, and nothing is replaced.
TEST(ArchiveUnpack, AFileThatTakesAMemberNameDuringTheJobIsNeverReplaced)
{
    const Disc disc = FourMembers();
    const Bytes intact = ArchiveOf(disc);
    const DamagedArchive d = Damaged(disc);
    const Bytes precious = Text("precious");
    struct Case
    {
        const char* name;
        const char* taken;
        bool thereAtBegin; ///< a file the user agreed to replace had the name
        bool salvage;
    };
    const Case cases[] = {
        {"a name that was free", "t3.bin", false, false},
        {"a name whose file was agreed to", "t3.bin", true, false},
        {"a salvaged name that was free", "t3.bin.salvaged", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.Put("x.zorv", c.salvage ? d.archive : intact);
        fs.Put("x.cue", Text("the cue sheet, to be replaced"));
        if (c.thereAtBegin)
            fs.Put(c.taken, Text("agreed to"));
        const auto start = Contents(fs);
        CUnpacker unpack(fs);
        UnpackOptions options;
        options.force = true;
        options.salvage = c.salvage;
        ArchiveResult result = unpack.Begin("x.zorv", options);
        ASSERT_TRUE(result.Succeeded()) << result.message.str();
        // The first member's temporary exists: the job is under way.
        while (result.Succeeded() && !fs.Exists("x.cue.part"))
            result = unpack.Step(1000);
        ASSERT_TRUE(result.Succeeded()) << result.message.str();
        fs.Remove(c.taken);
        fs.Put(c.taken, precious);
        while (result.Succeeded() && !unpack.IsDone())
            result = unpack.StepExtent();
        std::vector<CString> written;
        if (result.Succeeded())
            result = unpack.Commit(written);
        EXPECT_EQ(result.outcome, ArchiveOutcome::WriteFailed) << result.message.str();
        EXPECT_NE(result.message.str().find(OUTPUT_APPEARED), std::string::npos)
            << result.message.str();
        EXPECT_NE(result.message.str().find(c.taken), std::string::npos) << result.message.str();
        auto expected = start;
        expected[c.taken] = Summary(precious);
        EXPECT_EQ(Contents(fs), expected);
    }
}

// An exception out of any call the unpack makes (out of memory, say) leaves the folder as it
// was, or, once the commit is through, with every member: no temporary, no member committed
// half-way, no replaced file missing or left under another name.
TEST(ArchiveUnpack, AnExceptionAnywhereLeavesTheFolderAsItWas)
{
    const Disc disc = FourMembers();
    const Bytes archive = ArchiveOf(disc);
    for (const bool force : {false, true})
    {
        SCOPED_TRACE(force ? "replacing" : "new names");
        int thrown = 0;
        for (int call = 1;; ++call)
        {
            SCOPED_TRACE(call);
            CMemoryFileSystem fs;
            fs.m_exchange = true;
            fs.Put("x.zorv", archive);
            if (force)
                for (const auto& [name, bytes] : disc.files)
                    fs.Put(name, Text("older " + name));
            const auto start = Contents(fs);
            auto unpacked = start;
            for (const auto& [name, bytes] : disc.files)
                unpacked[name] = Summary(bytes);
            bool fired = false;
            fs.m_hookAt = call;
            fs.m_hook = [&]
            {
                fired = true;
                throw std::bad_alloc();
            };
            UnpackOptions options;
            options.force = force;
            std::vector<CString> written;
            try
            {
                const ArchiveResult result = Unpack(fs, "x.zorv", options, {}, written);
                ASSERT_FALSE(fired);
                ASSERT_TRUE(result.Succeeded()) << result.message.str();
                break; // past the unpack's last call
            }
            catch (const std::bad_alloc&)
            {
                ++thrown;
            }
            const auto now = Contents(fs);
            EXPECT_TRUE(now == start || now == unpacked) << testing::PrintToString(now);
        }
        EXPECT_GT(thrown, 10);
    }
}

TEST(ArchiveUnpack, AnArchiveThatClaimsMoreThanTheFolderHoldsIsRefusedBeforeAnyWrite)
{
    const Disc disc = FourMembers();
    CMemoryFileSystem fs;
    fs.Put("x.zorv", ArchiveOf(disc));
    ArchiveDescription description;
    ASSERT_TRUE(Describe(fs, "x.zorv", description).Succeeded());
    ULONGLONG total = 0;
    for (const auto& [name, bytes] : disc.files)
        total += bytes.size();
    EXPECT_EQ(description.memberBytes, total);

    fs.m_freeSpace = total - 1;
    std::vector<CString> written;
    ArchiveResult result = Unpack(fs, "x.zorv", {}, {}, written);
    EXPECT_EQ(result.outcome, ArchiveOutcome::WriteFailed) << result.message.str();
    EXPECT_NE(result.message.str().find("its members take " + std::to_string(total) +
                                        " bytes, and only " + std::to_string(total - 1) +
                                        " bytes are free"),
              std::string::npos)
        << result.message.str();
    EXPECT_EQ(fs.Names(), std::vector<std::string>{"x.zorv"});
    fs.m_freeSpace = total;
    result = Unpack(fs, "x.zorv", {}, {}, written);
    EXPECT_TRUE(result.Succeeded()) << result.message.str();
}

// Unpacked into another folder (tar's -C): the members go there, under their names, and nothing
// beside the archive; a folder that is not there is never made. Members that exist are named all
// at once, so that one answer covers them.
TEST(ArchiveUnpack, IntoAnotherFolderThatMustExistAndEveryExistingMemberNamed)
{
    const Disc disc = FourMembers();
    CMemoryFileSystem fs;
    fs.Put("in/x.zorv", ArchiveOf(disc));
    fs.PutFolder("out");
    const struct
    {
        const char* folder;
        const char* prefix; ///< of the members' names; nullptr: refused with `reason`
        const char* reason;
    } cases[] = {
        {"out", "out/", ""},
        {"out/", "out/", ""},
        {"", "in/", ""},
        {"missing", nullptr, "into \"missing\": there is no such folder."},
        {"in/x.zorv", nullptr, "into \"in/x.zorv\": it is not a folder."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder);
        UnpackOptions options;
        options.folder = c.folder;
        std::vector<CString> written;
        const ArchiveResult result = Unpack(fs, "in/x.zorv", options, {}, written);
        if (!c.prefix)
        {
            EXPECT_EQ(result.outcome, ArchiveOutcome::WriteFailed) << result.message.str();
            EXPECT_NE(result.message.str().find(c.reason), std::string::npos)
                << result.message.str();
            EXPECT_EQ(fs.Names(), std::vector<std::string>{"in/x.zorv"});
            continue;
        }
        ASSERT_TRUE(result.Succeeded()) << result.message.str();
        ASSERT_EQ(written.size(), disc.files.size());
        for (const auto& [name, bytes] : disc.files)
        {
            Bytes back;
            ASSERT_TRUE(fs.Get(std::string(c.prefix) + name, back)) << name;
            EXPECT_TRUE(back == bytes) << name;
        }
        // Again: every member exists, and each is named.
        const ArchiveResult again = Unpack(fs, "in/x.zorv", options, {}, written);
        EXPECT_EQ(again.outcome, ArchiveOutcome::Exists);
        const std::string p = c.prefix;
        EXPECT_EQ(again.message.str(), "Couldn't write \"" + p + "x.cue\", \"" + p +
                                           "t1.bin\", \"" + p + "t2.bin\" and \"" + p +
                                           "t3.bin\": they exist already.");
        for (const auto& [name, bytes] : disc.files)
            fs.Remove((std::string(c.prefix) + name).c_str());
    }
}

// The disk full, a read error or a rename that fails part way through an unpack of four members:
// the folder is as it was, and what failed is said.
TEST(ArchiveUnpack, FaultsMidUnpackLeaveTheFolderAsItWas)
{
    const Disc disc = FourMembers();
    const Bytes archive = ArchiveOf(disc);
    ArchiveHeader header;
    CString why;
    ASSERT_EQ(ParseHeader(archive.data(), header, why), HeaderCheck::Good) << why.str();
    // What opening reads, and then half of the chunks.
    const std::size_t catalogue = ARCHIVE_HEADER_SIZE + header.directorySize +
                                  std::size_t{header.extentCount} * INDEX_ENTRY_SIZE;
    const std::size_t midChunks = catalogue + (header.directoryOffset - ARCHIVE_HEADER_SIZE) / 2;
    struct Case
    {
        std::string name;
        std::function<void(CMemoryFileSystem&)> fault;
        ArchiveOutcome outcome;
        const char* says;
    };
    std::vector<Case> cases = {
        {"a read error mid-unpack",
         [&](CMemoryFileSystem& fs)
         {
             fs.m_failReadSuffix = ".zorv";
             fs.m_failReadAfter = midChunks;
         },
         ArchiveOutcome::ReadFailed, "Input/output error"},
        {"the disk full mid-unpack",
         [](CMemoryFileSystem& fs)
         {
             fs.m_failWriteSuffix = "t2.bin.part";
             fs.m_failWriteAfter = 3 * SECTOR_SIZE;
         },
         ArchiveOutcome::WriteFailed, "\"t2.bin\": No space left on device"},
    };
    // Each rename of the commit in turn: one a member, or two where a file is stepped aside.
    for (int rename = 1; rename <= 8; ++rename)
        cases.push_back({"rename " + std::to_string(rename) + " of the commit fails",
                         [rename](CMemoryFileSystem& fs) { fs.m_failRenameAt = rename; },
                         ArchiveOutcome::WriteFailed, "Input/output error"});
    for (const bool force : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name + (force ? ", replacing" : ""));
            CMemoryFileSystem fs;
            fs.Put("x.zorv", archive);
            if (force)
                for (const auto& [name, bytes] : disc.files)
                    fs.Put(name, Text("older " + name));
            const auto start = Contents(fs);
            c.fault(fs);
            UnpackOptions options;
            options.force = force;
            std::vector<CString> written;
            const ArchiveResult result = Unpack(fs, "x.zorv", options, {}, written);
            if (fs.m_failRenameAt > fs.m_renames)
            {
                // Fewer renames than that: the commit went through.
                EXPECT_TRUE(result.Succeeded()) << result.message.str();
                EXPECT_EQ(written.size(), disc.files.size());
                continue;
            }
            EXPECT_EQ(result.outcome, c.outcome) << result.message.str();
            EXPECT_NE(result.message.str().find(c.says), std::string::npos) << result.message.str();
            EXPECT_TRUE(written.empty());
            EXPECT_EQ(Contents(fs), start);
        }
}

} // namespace
