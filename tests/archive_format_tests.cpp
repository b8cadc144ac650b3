// The single-file form as docs/FORMAT.md lays it out from format 1.1: versions and feature flags
// read as the document says, every rebuilt byte checked, a damaged header, directory or index read
// from its copy, every index and directory that breaks a rule refused with its checksums made to
// fit, the index read in blocks, and --best never larger than the default.

#include "archive/archive_ops.h"
#include "support/archive_bytes.h"
#include "support/test_support.h"
#include "zorv_version.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>

namespace
{
using Files = std::vector<std::pair<std::string, Bytes>>;
using archive_bytes::Parts;

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

/// Sectors of a tone with a little noise: audio as a CD holds it.
Bytes Audio(std::mt19937& rng, int sectors, double hertz)
{
    // The result holds 588 stereo frames of four bytes for every sector of 2352 bytes, so nine
    // sectors come to 5292 frames or 21168 bytes, a whole number of sectors.
    Bytes out;
    for (std::size_t i = 0; i < static_cast<std::size_t>(sectors) * SECTOR_SIZE / 4; ++i)
        for (int channel = 0; channel < 2; ++channel)
        {
            // The channel number is added to the phase in radians, so the two channels carry the
            // same tone but different samples. The noise runs from -32 to 31 and the sum stays
            // within about 9032 either way, which fits 16 bits. Going through the signed type
            // keeps negative samples well defined before they are viewed as unsigned for the
            // shift.
            const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(
                9000 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 44100 +
                                channel) +
                static_cast<int>(rng() % 64) - 32));
            // Samples go out low byte first, channel 0 before channel 1.
            out.push_back(static_cast<std::uint8_t>(sample));
            out.push_back(static_cast<std::uint8_t>(sample >> 8));
        }
    return out;
}

/// Mode 1 sectors of text-like data from `frame` on, then Mode 2 sectors of both forms.
Bytes Data(std::mt19937& rng, std::uint32_t frame, int sectors)
{
    std::vector<Bytes> out;
    for (int i = 0; i < sectors; ++i)
    {
        // For 12 sectors, 0 to 5 are Mode 1, then the odd and even numbers alternate: 6, 8 and 10
        // are Form 1, while 7, 9 and 11 are Form 2.
        const int sectorClass = i < sectors / 2 ? SECTOR_MODE1
                                : i % 2         ? SECTOR_MODE2_FORM2
                                                : SECTOR_MODE2_FORM1;
        // The payload length has to follow the class: Form 2 sectors carry 2324 user bytes, the
        // other two classes used here 2048.
        Bytes data(sectorClass == SECTOR_MODE2_FORM2 ? 2324 : 2048);
        // Eleven different letters, 'a' to 'k', leave the payload well compressible without making
        // it constant.
        for (auto& b : data)
            b = static_cast<std::uint8_t>('a' + rng() % 11);
        // Addresses run on from the given frame without a gap, so a member's sectors can be
        // rebuilt from its first frame and their position.
        out.push_back(MakeSector(sectorClass, frame + static_cast<std::uint32_t>(i), data));
    }
    return Concat(out);
}

/// A cue sheet, and one file of a data track then an audio track.
Files CueDisc()
{
    // The seed is fixed because this function is called again wherever the disc is needed, for
    // example as the default argument of Read. Every call must give the same bytes, or an archive
    // packed from one call would not match the files of another.
    std::mt19937 rng(21);
    // The second track starts at 00:00:12, which is frame 12, and so matches the 12 data sectors
    // that disc.bin begins with. Changing one number means changing the other, and also the offset
    // that Find looks for.
    const std::string cue =
        "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 00:00:12\n";
    // Order matters twice. The cue sheet comes first because the tests take it as member 0 and
    // disc.bin as member 1. Inside the braces the generator is used from left to right, data
    // before audio, so the bytes do not depend on the compiler's choice of evaluation order.
    return {{"disc.cue", Text(cue)},
            {"disc.bin", Concat({Data(rng, FIRST_FRAME, 12), Audio(rng, 9, 330)})}};
}

/// Extents of a few sectors, so that every member spans several.
PackOptions Small(bool copy = true)
{
    // With these sizes the first data extent covers sectors 0 to 3, and the cue sheet, 106 bytes
    // long, is more than twice the raw size of 50. The expected messages and the mutations that
    // touch a neighbouring extent depend on such small extents.
    PackOptions options;
    options.tuning.engineSectors = 4;
    options.tuning.audioSectors = 3;
    options.tuning.rawBytes = 50;
    // Without the copy the archive ends with its index, which some cases need so that damage
    // cannot be made good from elsewhere.
    options.tuning.catalogueCopy = copy;
    return options;
}

// Packs in a memory file system of its own, where `input` has to be one of the names in `files`. A
// failed pack is recorded as a test failure but does not stop the caller, since the fatal
// assertions cannot be used in a function that returns a value.
Bytes Packed(const Files& files, const std::string& input, const PackOptions& options)
{
    CMemoryFileSystem fs;
    for (const auto& [name, bytes] : files)
        fs.Put(name, bytes);
    PackReport report;
    const ArchiveResult result = Pack(fs, input.c_str(), options, {}, report);
    EXPECT_TRUE(result.Succeeded()) << result.message;
    Bytes archive;
    // The name is taken from the report, as the packer decides where the archive goes.
    fs.Get(report.archivePath.str(), archive);
    return archive;
}

/// What opening and unpacking an archive gives.
struct Reading
{
    ArchiveOutcome outcome = ArchiveOutcome::Succeeded;
    std::string text;    ///< the refusal
    std::string repairs; ///< what was read from a copy
};

/// Opens and unpacks `archive`: a refusal leaves nothing behind, verify agrees with unpack, and
/// an unpack that succeeds gives the disc's files.
Reading Read(const Bytes& archive, const Files& expected = CueDisc())
{
    // The archive is read three ways, by a plain open, by unpacking and by verifying, and the
    // results are compared with each other before one of them is returned. The name d.zorv is part
    // of the contract, because expected messages quote it.
    CMemoryFileSystem fs;
    fs.Put("d.zorv", archive);
    Reading reading;
    {
        CArchiveReader reader(fs);
        // The result of opening is not looked at here, as a refusal shows again in the unpack
        // below. The inner block ends the reader's life before the same file is unpacked.
        reader.Open("d.zorv");
        for (const CString& repair : reader.GetRepairs())
            reading.repairs += repair.str() + "\n";
    }
    std::vector<CString> written;
    const ArchiveResult unpacked = Unpack(fs, "d.zorv", {}, {}, written);
    std::vector<MemberEntry> members;
    // Verify runs in the same file system after the unpack, so it must reach the same outcome
    // whether or not outputs now lie beside the archive.
    const ArchiveResult verified = Verify(fs, "d.zorv", {}, members);
    EXPECT_EQ(verified.outcome, unpacked.outcome) << verified.message.str();
    // A success on a copy still says what was damaged.
    const auto joined = [](const ArchiveResult& result)
    {
        // Notes are joined exactly as the repairs were above, one per line, so that comparing two
        // strings checks their number, order and wording at once.
        std::string text;
        for (const CString& note : result.notes)
            text += note.str() + "\n";
        return text;
    };
    // Compared on success only: a refusal puts its reason in the message, which the caller checks
    // instead.
    if (unpacked.Succeeded())
    {
        EXPECT_EQ(joined(unpacked), reading.repairs);
        EXPECT_EQ(joined(verified), reading.repairs);
    }
    reading.outcome = unpacked.outcome;
    reading.text = unpacked.message.str();
    if (!unpacked.Succeeded())
    {
        // The listing must hold the archive and nothing else, which catches temporary files as
        // well as finished outputs. Verify has also run by now, so it is held to the same rule.
        EXPECT_EQ(fs.Names(), std::vector<std::string>{"d.zorv"}) << "outputs left behind";
        return reading;
    }
    // Content is compared for the expected names only; an additional output would not be noticed
    // here.
    for (const auto& [name, bytes] : expected)
    {
        Bytes back;
        EXPECT_TRUE(fs.Get(name, back) && back == bytes) << name;
    }
    return reading;
}

// One archive and what reading it must give. The text is matched as a part of the whole message,
// so a case can name the telling words and leave out the rest.
struct Case
{
    const char* name;
    Bytes archive;
    ArchiveOutcome outcome;
    const char* says; ///< in the refusal, or in the repairs when it reads
};

// Runs one case through Read. The trace puts the case's name on every failure below it, including
// those raised inside Read, which would otherwise not tell which entry of a long table failed.
void Expect(const Case& c, const Files& expected = CueDisc())
{
    SCOPED_TRACE(c.name);
    const Reading reading = Read(c.archive, expected);
    EXPECT_EQ(reading.outcome, c.outcome) << reading.text;
    const std::string& text =
        c.outcome == ArchiveOutcome::Succeeded ? reading.repairs : reading.text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
}

/// The archive's bytes with `change` made to them and the checksums `what` made to fit.
Bytes Changed(Bytes archive, const std::function<void(Bytes&)>& change,
              unsigned what = archive_bytes::RESEAL_ALL)
{
    // The archive is passed by value, so the caller's bytes stay intact for the next case.
    // Resealing comes after the change, otherwise the checksums would cover the old bytes; with 0
    // for `what` the change is left for a checksum to catch.
    change(archive);
    archive_bytes::Reseal(archive, what);
    return archive;
}

/// The archive taken apart, changed and put together with every checksum fitting.
Bytes Rebuilt(const Bytes& archive, const std::function<void(Parts&)>& change)
{
    // Unlike Changed, which edits bytes where they lie, this works on decoded entries and lays the
    // archive out again, so a change may also make a part longer, as the case that appends a byte
    // to the chunks does.
    Parts parts;
    EXPECT_TRUE(archive_bytes::TakeApart(archive, parts));
    change(parts);
    return archive_bytes::PutTogether(parts);
}

using archive_bytes::WithMembers;

/// Where each kind of extent of the cue disc lies in its index.
struct Landmarks
{
    std::size_t cue = 0;     ///< the cue sheet's first (raw, bytes member)
    std::size_t sectors = 0; ///< disc.bin's first (a sectors extent, followed by another)
    std::size_t audio = 0;   ///< disc.bin's first raw extent (audio)
};

Landmarks Find(const Bytes& archive)
{
    Parts parts;
    EXPECT_TRUE(archive_bytes::TakeApart(archive, parts));
    Landmarks at;
    bool audio = false;
    // Walking backwards lets each match overwrite the one before, so the lowest index is what
    // remains. The decrement inside the condition visits entry 0 and still ends cleanly with an
    // unsigned counter.
    for (std::size_t k = parts.extents.size(); k-- > 0;)
    {
        const ExtentEntry& e = parts.extents[k];
        if (e.member == 1 && e.kind == ExtentKind::Sectors)
            at.sectors = k;
        // The flag is set by the raw extent that begins at 12 * 2352 = 28224, where the audio
        // track starts. From then on no earlier raw extent can replace it, so a raw extent within
        // the data track would not be mistaken for audio.
        if (e.member == 1 && e.kind == ExtentKind::Raw && !audio)
            at.audio = k, audio = e.memberOffset == 12 * SECTOR_SIZE;
    }
    // These checks guard the assumptions of the callers: the cue sheet's first extent is entry 0,
    // which the loop never sets, audio was found at the expected offset, and a second sectors
    // extent follows the first, which the swapping case needs.
    EXPECT_EQ(parts.extents[at.cue].member, 0u);
    EXPECT_TRUE(audio);
    EXPECT_EQ(parts.extents[at.sectors + 1].kind, ExtentKind::Sectors);
    return at;
}

std::size_t IndexEntry(const Bytes& archive, std::size_t k)
{
    // Byte 32 of the header holds the index's offset as 64 bits. Within an entry the two chunks
    // begin at bytes 24 and 48, which is what the callers add to this result.
    return static_cast<std::size_t>(archive_bytes::Get64(archive, 32)) + k * INDEX_ENTRY_SIZE;
}

// ---- Versions and features ---------------------------------------------------------------------

TEST(ArchiveVersions, VersionsFeaturesAndReservedBytesReadAsTheDocumentSays)
{
    const Files disc = CueDisc();
    // The two archives differ in the catalogue copy alone. The same damaged header is refused in
    // the first and read from the copy in the second, so a case has to pick the right one.
    const Bytes plain = Packed(disc, "disc.cue", Small(false));
    const Bytes copied = Packed(disc, "disc.cue", Small(true));
    const Landmarks at = Find(plain);
    using namespace archive_bytes;
    // Writes 16 bits, low byte first. The parameter `at` hides the landmarks of that name inside
    // the lambda. The header offsets used with it are 10 for the minor version, 56 for required
    // features and 58 for optional ones.
    const auto put16 = [](Bytes& b, std::size_t at, unsigned v)
    {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // The case on a directory entry's reserved byte counts from here: two bytes of name length,
    // the eight characters of disc.cue, then one more byte.
    const std::size_t directory = static_cast<std::size_t>(Get64(plain, 16));
    // The first three cases set the same byte. With a fitting checksum the version is believed and
    // reported as newer; with a wrong one the reader cannot tell damage from a newer format and
    // says both; with a copy at hand it is known to be damage and the archive reads.
    const Case cases[] = {
        {"a newer major version", Changed(plain, [&](Bytes& b) { b[8] = 2; }),
         ArchiveOutcome::NewerVersion,
         "cannot be read: it was made by a newer version of ZORV (archive format 2.1; this "
         "version reads format 1)"},
        {"a newer major version whose header does not match its checksum",
         Changed(
             plain, [&](Bytes& b) { b[8] = 2; }, 0),
         ArchiveOutcome::Damaged,
         "cannot be read: it is damaged or was made by a newer version of ZORV (its header says "
         "archive format 2.1 but does not match its checksum; this version reads format 1)"},
        {"the same, with the catalogue copy: the header was damaged",
         Changed(
             copied, [&](Bytes& b) { b[8] = 2; }, 0),
         ArchiveOutcome::Succeeded, "its header is damaged (checksum mismatch); its copy was read"},
        {"a required feature this version does not know",
         Changed(plain, [&](Bytes& b) { put16(b, 56, 0x0004); }), ArchiveOutcome::NewerVersion,
         "cannot be read: it was made by a newer version of ZORV (archive format 1.1, with "
         "features this version does not know: 0x0004; this version reads format 1.1)"},
        {"an optional feature this version does not know",
         Changed(plain, [&](Bytes& b) { put16(b, 58, 0x8001); }), ArchiveOutcome::Succeeded, ""},
        {"a newer minor version", Changed(plain, [&](Bytes& b) { put16(b, 10, 0x7FFF); }),
         ArchiveOutcome::Succeeded, ""},
        {"format 1.0: bytes 56-59 are reserved, whatever they hold",
         Changed(plain,
                 [&](Bytes& b)
                 {
                     // Lowering the minor version is what makes the next two writes harmless.
                     // Under format 1.1 the same bits in bytes 56-57 would be unknown required
                     // features and the archive would be refused.
                     put16(b, 10, 0);
                     put16(b, 56, 0xFFFF);
                     put16(b, 58, 0xFFFF);
                 }),
         ArchiveOutcome::Succeeded, ""},
        {"format 1.0: index bytes 20-23 are reserved, whatever they hold",
         Changed(plain,
                 [&](Bytes& b)
                 {
                     // The feature bytes stay as the writer left them, so the version alone has to
                     // decide that index bytes 20-23 carry no meaning.
                     put16(b, 10, 0);
                     Put32(b, IndexEntry(b, at.sectors) + 20, 0xDEADBEEF);
                     Put32(b, IndexEntry(b, at.audio) + 20, 0xDEADBEEF);
                 }),
         ArchiveOutcome::Succeeded, ""},
        {"a codec this version does not know",
         Changed(plain, [&](Bytes& b) { b[IndexEntry(b, at.sectors) + 48 + 20] = 9; }),
         ArchiveOutcome::NewerVersion,
         "cannot be read: it was made by a newer version of ZORV (member \"disc.bin\" is stored "
         "with codec 9, which this version does not know)"},
        {"the reserved byte of a directory entry",
         Changed(plain, [&](Bytes& b) { b[directory + 2 + 8 + 1] = 0xA5; }),
         ArchiveOutcome::Succeeded, ""},
        {"the reserved bytes of index entries and chunks",
         Changed(plain,
                 [&](Bytes& b)
                 {
                     // Offsets 5 to 7 lie in the entry itself, 24 + 21 and 24 + 23 in its first
                     // chunk and 48 + 22 in its second. Byte 20 of a chunk is its codec and must
                     // not be touched here. The three landmarks cover a bytes member, a sectors
                     // extent and audio.
                     for (const std::size_t k : {at.cue, at.sectors, at.audio})
                         for (const std::size_t r : {5, 6, 7, 24 + 21, 24 + 23, 48 + 22})
                             b[IndexEntry(b, k) + r] = 0x5A;
                 }),
         ArchiveOutcome::Succeeded, ""},
    };
    for (const Case& c : cases)
        Expect(c, disc);

    // What the writer says of itself, and where the copies lie.
    CMemoryFileSystem fs;
    fs.Put("c.zorv", copied);
    CArchiveReader reader(fs);
    ASSERT_EQ(reader.Open("c.zorv"), ArchiveOutcome::Succeeded) << reader.GetErrorText();
    EXPECT_EQ(reader.GetHeader().minor, 1);
    EXPECT_EQ(reader.GetHeader().optionalFeatures, FEATURE_EXTENT_CRC | FEATURE_CATALOGUE_COPY);
    EXPECT_EQ(reader.GetWriter().major, ZORV_VERSION_MAJOR);
    EXPECT_EQ(reader.GetWriter().minor, ZORV_VERSION_MINOR);
    EXPECT_EQ(reader.GetWriter().patch, ZORV_VERSION_PATCH);
    EXPECT_TRUE(reader.GetRepairs().empty());
    // The closing block is the last 128 bytes, and its byte 64 holds the offset of the directory's
    // copy.
    const std::size_t copy = static_cast<std::size_t>(Get64(copied, copied.size() - 128 + 64));
    EXPECT_EQ(copy % CATALOGUE_COPY_ALIGNMENT, 0u);
    // The padding before the copy must be shorter than one alignment step. Both values are
    // unsigned, so a copy placed before the index's end would wrap to a huge number and fail as
    // well.
    EXPECT_LT(copy - reader.GetHeader().indexEnd, CATALOGUE_COPY_ALIGNMENT);
    // Directory and index are copied as one run, followed directly by the closing block. The
    // directory's offset was measured in the archive without a copy, so this also requires that
    // adding the copy moves nothing in front of it.
    EXPECT_EQ(copied.size(), copy + (reader.GetHeader().indexEnd - directory) + 128);
}

// ---- Every byte given back is checked ----------------------------------------------------------

TEST(ArchiveChecks, RebuiltBytesThatDoNotMatchTheirChecksumAreNeverGiven)
{
    const Files disc = CueDisc();
    const Bytes good = Packed(disc, "disc.cue", Small());
    // The landmarks are taken from the intact archive and stay valid for the changed ones, because
    // the changes below alter values and not the number or order of extents. Moving the first
    // frame by 75 shifts every address by one second.
    const Landmarks at = Find(good);
    // Chunks intact, but the sectors rebuilt at other addresses: every chunk's checksum holds.
    const Bytes moved =
        WithMembers(good, [](std::vector<MemberEntry>& m) { m[1].firstFrame += 75; });
    // Four sectors of 2352 bytes are 9408 bytes, hence 0 to 9407. The whole sentence is given
    // because the random access below compares it for equality.
    const char* const rebuilt = "The archive \"d.zorv\" is damaged: member \"disc.bin\", sectors 0 "
                                "to 3 (bytes 0 to 9407): its rebuilt bytes do not match their "
                                "checksum.";
    // The first two changes can be found only once the sectors are rebuilt, so the message names
    // the extent. The third contradicts the index itself, where a raw extent and its chunk must
    // carry the same checksum, and is refused as index damage.
    const Case cases[] = {
        {"a member's first frame changed", moved, ArchiveOutcome::Damaged, rebuilt},
        {"a sectors extent's checksum changed",
         Rebuilt(good, [&](Parts& p) { p.extents[at.sectors].crc ^= 1; }), ArchiveOutcome::Damaged,
         rebuilt},
        {"a raw extent's checksum that is not its chunk's",
         Rebuilt(good, [&](Parts& p) { p.extents[at.audio].crc ^= 1; }), ArchiveOutcome::Damaged,
         "its index is damaged (an extent of member \"disc.bin\" out of place or out of bounds)"},
    };
    for (const Case& c : cases)
        Expect(c, disc);

    // Random access gives no byte of it either.
    CMemoryFileSystem fs;
    fs.Put("d.zorv", moved);
    CArchiveReader reader(fs);
    // Opening has to succeed, as header, directory and index agree with each other; the wrong
    // first frame shows only when sectors are rebuilt.
    ASSERT_EQ(reader.Open("d.zorv"), ArchiveOutcome::Succeeded) << reader.GetErrorText();
    Bytes out(100);
    // Starts at 1 so that the check for 0 proves that the failed read sets the count.
    UINT got = 1;
    // Bytes 5000 to 5099 lie in sector 2, inside the first extent. The checksum covers the extent
    // as a whole, so even this small part of it must be withheld.
    EXPECT_FALSE(reader.ReadAt(1, 5000, out.data(), 100, got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(reader.GetErrorText().str(), rebuilt);
    EXPECT_EQ(reader.GetErrorOutcome(), ArchiveOutcome::Damaged);
}

// ---- One damaged sector does not lose the disc -------------------------------------------------

TEST(ArchiveCopy, ADamagedHeaderDirectoryOrIndexIsReadFromItsCopy)
{
    const Files disc = CueDisc();
    const Bytes good = Packed(disc, "disc.cue", Small());
    using archive_bytes::Get32;
    using archive_bytes::Get64;
    // Header offsets 16, 32 and 48 give the start of the directory, the start of the index and the
    // end of the index; the closing block gives the two copies at its bytes 64 and 72. All are
    // read from the intact archive, before a case scrambles them.
    const std::size_t directory = static_cast<std::size_t>(Get64(good, 16));
    const std::size_t index = static_cast<std::size_t>(Get64(good, 32));
    const std::size_t end = static_cast<std::size_t>(Get64(good, 48));
    const std::size_t closing = good.size() - CLOSING_BLOCK_SIZE;
    const std::size_t directoryCopy = static_cast<std::size_t>(Get64(good, closing + 64));
    const std::size_t indexCopy = static_cast<std::size_t>(Get64(good, closing + 72));
    // Bytes from..to scrambled, as an unreadable sector leaves them.
    const auto lost = [&](std::vector<std::pair<std::size_t, std::size_t>> ranges)
    {
        Bytes b = good;
        // Inverting the bits changes every byte in the range for certain, whereas a fixed filler
        // might happen to equal what was there. The end of a range is not included.
        for (const auto& [from, to] : ranges)
            for (std::size_t k = from; k < to; ++k)
                b[k] ^= 0xFF;
        return b;
    };
    // Keeps the first `length` bytes, like a file whose copying was interrupted.
    const auto cut = [&](std::size_t length)
    { return Bytes(good.begin(), good.begin() + static_cast<long>(length)); };
    // The archive must survive the loss of either the originals or the copies, and be refused when
    // both instances of the same part are gone. A cut inside the copy loses only spare data, while
    // a cut inside the index loses the index and everything after it, including its copy. Where
    // directory and index are lost together, the case looks for the index's note only.
    const Case cases[] = {
        {"header", lost({{8, 60}}), ArchiveOutcome::Succeeded,
         "its header is damaged (checksum mismatch); its copy was read"},
        {"directory", lost({{directory, index}}), ArchiveOutcome::Succeeded,
         "its directory is damaged (checksum mismatch); its copy was read"},
        {"index", lost({{index, end}}), ArchiveOutcome::Succeeded,
         "its index is damaged (checksum mismatch); its copy was read"},
        {"the sector after the chunks", lost({{directory, end}}), ArchiveOutcome::Succeeded,
         "its index is damaged (checksum mismatch); its copy was read"},
        {"closing block", lost({{closing, good.size()}}), ArchiveOutcome::Succeeded,
         "its closing block is missing or damaged"},
        {"cut in the copy", cut(indexCopy + 5), ArchiveOutcome::Succeeded,
         "its closing block is missing or damaged"},
        {"the copies (not needed)", lost({{directoryCopy, closing}}), ArchiveOutcome::Succeeded,
         ""},
        {"directory and its copy", lost({{directory, index}, {directoryCopy, indexCopy}}),
         ArchiveOutcome::Damaged,
         "is damaged: its directory is damaged (checksum mismatch), and so is its copy."},
        {"index and its copy", lost({{index, end}, {indexCopy, closing}}), ArchiveOutcome::Damaged,
         "is damaged: its index is damaged (checksum mismatch), and so is its copy."},
        {"header and closing block", lost({{20, 30}, {closing + 20, closing + 30}}),
         ArchiveOutcome::Damaged, "is damaged: its header is damaged (checksum mismatch)."},
        {"cut in the index", cut(index + 10), ArchiveOutcome::Damaged, "cut short"},
    };
    for (const Case& c : cases)
        Expect(c, disc);
    // Byte 24 of the header is the directory's size. Equality shows that the index follows the
    // directory directly, which the ranges above take for granted.
    EXPECT_EQ(Get32(good, 24), index - directory);
}

// ---- Every index and directory that breaks a rule --------------------------------------------

TEST(ArchiveDamage, IndexAndDirectoryMutationsWithTheirChecksumsMadeToFitAreRefused)
{
    const Files disc = CueDisc();
    const Bytes good = Packed(disc, "disc.cue", Small());
    const Bytes plain = Packed(disc, "disc.cue", Small(false)); // ends with the index
    // Index entries are picked from the archive with the copy, which the entry and member
    // mutations below start from.
    const Landmarks at = Find(good);
    const char* const extent =
        "its index is damaged (an extent of member \"disc.bin\" out of place or out of bounds)";
    const char* const cueExtent =
        "its index is damaged (an extent of member \"disc.cue\" out of place or out of bounds)";
    const char* const chunk = "its index is damaged (a chunk out of place or out of bounds)";
    // These helpers reseal everything, so no checksum can be the reason for a refusal; it has to
    // come from the rule that the case breaks.
    const auto index = [&](const std::function<void(std::vector<ExtentEntry>&)>& change)
    { return Rebuilt(good, [&](Parts& p) { change(p.extents); }); };
    const auto members = [&](const std::function<void(std::vector<MemberEntry>&)>& change)
    { return WithMembers(good, change); };
    // Short names for the first sectors extent, the first audio extent and the cue sheet's first
    // extent. The table's lambdas use them as indices; the loop at the end reuses `c` for the case
    // itself.
    const std::size_t s = at.sectors, r = at.audio, c = at.cue;
    // Most cases break one rule and expect the message of the check that finds it. For example,
    // the first sectors extent is 9408 bytes long: adding 2352 makes it run into the next one,
    // taking 2352 away leaves a gap, and taking 1 away leaves a partial sector that only a last
    // extent may have. The record bound counts four sectors for the same extent.
    const Case cases[] = {
        {"extent of another member", index([&](auto& e) { e[s].member = 0; }),
         ArchiveOutcome::Damaged, extent},
        {"extent of a member past the last", index([&](auto& e) { e[s].member = 0xFFFFFFFF; }),
         ArchiveOutcome::Damaged, extent},
        {"unknown extent kind", index([&](auto& e) { e[s].kind = static_cast<ExtentKind>(2); }),
         ArchiveOutcome::Damaged, extent},
        {"sectors extent read as raw", index([&](auto& e) { e[s].kind = ExtentKind::Raw; }),
         ArchiveOutcome::Damaged, extent},
        {"sectors extent in a bytes member",
         index([&](auto& e) { e[c].kind = ExtentKind::Sectors; }), ArchiveOutcome::Damaged,
         cueExtent},
        {"extent shifted by a byte", index([&](auto& e) { e[s].memberOffset += 1; }),
         ArchiveOutcome::Damaged, extent},
        {"extent of no bytes", index([&](auto& e) { e[s].length = 0; }), ArchiveOutcome::Damaged,
         extent},
        {"overlapping extents", index([&](auto& e) { e[s].length += SECTOR_SIZE; }),
         ArchiveOutcome::Damaged, extent},
        {"a gap between extents", index([&](auto& e) { e[s].length -= SECTOR_SIZE; }),
         ArchiveOutcome::Damaged, extent},
        {"a partial sector before the last extent", index([&](auto& e) { e[s].length -= 1; }),
         ArchiveOutcome::Damaged, extent},
        {"extents in the wrong order", index([&](auto& e) { std::swap(e[s], e[s + 1]); }),
         ArchiveOutcome::Damaged, extent},
        {"extent past its member's end", index([&](auto& e) { e.back().length += 1; }),
         ArchiveOutcome::Damaged, extent},
        {"sectors extent of more than 1024 sectors",
         index([&](auto& e) { e[s].length = 1025 * SECTOR_SIZE; }), ArchiveOutcome::Damaged,
         extent},
        {"raw extent's chunk of another size", index([&](auto& e) { e[r].a.size -= 4; }),
         ArchiveOutcome::Damaged, extent},
        {"raw audio extent of part of a sector", index([&](auto& e) { e[r].length -= 4; }),
         ArchiveOutcome::Damaged, extent},
        {"unused chunk B not empty",
         index(
             [&](auto& e)
             {
                 // Raw extents keep their bytes in chunk A alone, so a size or checksum in chunk B
                 // is a contradiction even though nothing would ever read it.
                 e[r].b.size = 1;
                 e[r].b.crc = 7;
             }),
         ArchiveOutcome::Damaged, extent},
        {"unused chunk B with a codec", index([&](auto& e) { e[r].b.codec = Codec::Zstd; }),
         ArchiveOutcome::Damaged, extent},
        {"records larger than a sector's record can be",
         index([&](auto& e) { e[s].a.size = 4 * MAX_RECORD_SIZE + 1; }), ArchiveOutcome::Damaged,
         extent},
        {"payloads larger than the extent", index([&](auto& e) { e[s].b.size = e[s].length + 1; }),
         ArchiveOutcome::Damaged, extent},
        {"chunk offset wrapping around", index([&](auto& e) { e[s].a.offset = ~0ull - 7; }),
         ArchiveOutcome::Damaged, chunk},
        {"chunk out of order", index([&](auto& e) { std::swap(e[s].a.offset, e[s].b.offset); }),
         ArchiveOutcome::Damaged, chunk},
        {"chunk stored in more bytes than it holds",
         index([&](auto& e) { e[s].b.stored = e[s].b.size + 1; }), ArchiveOutcome::Damaged, chunk},
        {"stored chunk shorter than its size",
         index(
             [&](auto& e)
             {
                 // The codec is set as well, so the case does not depend on how the packer stored
                 // the cue sheet. Stored without compression, a chunk must take exactly as many
                 // bytes as it holds.
                 e[c].a.codec = Codec::Store;
                 e[c].a.stored = e[c].a.size - 1;
             }),
         ArchiveOutcome::Damaged, chunk},
        {"a byte between the chunks and the directory",
         Rebuilt(good, [](Parts& p) { p.chunks.push_back(0); }), ArchiveOutcome::Damaged,
         "its index does not match its chunks"},
        {"a member's first extent moved", members([](auto& m) { m[1].firstExtent += 1; }),
         ArchiveOutcome::Damaged, "its directory does not match its index (member \"disc.bin\")"},
        {"a member of 2^32-1 extents", members([](auto& m) { m[1].extentCount = 0xFFFFFFFF; }),
         ArchiveOutcome::Damaged, "its directory does not match its index (member \"disc.bin\")"},
        {"fewer extents than the index holds", members([](auto& m) { m[1].extentCount -= 1; }),
         ArchiveOutcome::Damaged, "its index does not match its chunks"},
        {"a member of more than 1 TiB", members([](auto& m) { m[1].size = 1ull << 41; }),
         ArchiveOutcome::Damaged, "its directory is damaged (member \"disc.bin\")"},
        {"a member a byte longer than its extents", members([](auto& m) { m[1].size += 1; }),
         ArchiveOutcome::Damaged, "its index does not cover member \"disc.bin\""},
        {"unknown member kind", members([](auto& m) { m[1].kind = static_cast<MemberKind>(2); }),
         ArchiveOutcome::Damaged, "its directory is damaged (member \"disc.bin\")"},
        {"sectors in a bytes member", members([](auto& m) { m[1].kind = MemberKind::Bytes; }),
         ArchiveOutcome::Damaged, extent},
        {"more members than the directory holds",
         Rebuilt(good, [](Parts& p) { p.header.memberCount += 1; }), ArchiveOutcome::Damaged,
         "its directory is damaged (entry 3 is cut)"},
        {"fewer members than the directory holds",
         Rebuilt(good, [](Parts& p) { p.header.memberCount -= 1; }), ArchiveOutcome::Damaged,
         "its directory is damaged (bytes after the last entry)"},
        {"a name longer than its entry", Rebuilt(good, [](Parts& p) { p.directory[0] = 0xFF; }),
         ArchiveOutcome::Damaged, "its directory is damaged (entry 1 has a name of 255 bytes)"},
        {"directory offset wrapping around to the index",
         Changed(plain,
                 [](Bytes& b)
                 {
                     // The offset becomes 2^64 - 100 and the size the index's offset + 100. Added
                     // in 64 bits they wrap around to exactly the index's offset, so a check that
                     // compares only the sum would accept them.
                     const std::uint64_t index = archive_bytes::Get64(b, 32);
                     archive_bytes::Put32(b, 24, static_cast<std::uint32_t>(index + 100));
                     archive_bytes::Put64(b, 16, ~0ull - 99);
                 }),
         ArchiveOutcome::Damaged, "its header is damaged (sizes out of bounds)"},
        {"index wrapping around to its end",
         Changed(plain,
                 [](Bytes& b)
                 {
                     // Counting 1000 entries back from the real end goes below zero and wraps, yet
                     // index plus entries still gives the right end. The directory's offset is
                     // moved along with it, so that the directory still seems to end where the
                     // index begins.
                     const std::uint64_t end = archive_bytes::Get64(b, 48);
                     const std::uint64_t index = end - 1000 * INDEX_ENTRY_SIZE;
                     archive_bytes::Put32(b, 40, 1000);
                     archive_bytes::Put64(b, 32, index);
                     archive_bytes::Put64(b, 16, index - archive_bytes::Get32(b, 24));
                 }),
         ArchiveOutcome::Damaged, "its header is damaged (sizes out of bounds)"},
        {"as many extents as the bound allows, in a short file",
         Changed(good,
                 [](Bytes& b)
                 {
                     // Count and end of the index agree and the count is just within the bound, so
                     // the header passes its own checks and the file's length has to give the
                     // refusal. The product is formed in 64 bits to keep it from overflowing.
                     archive_bytes::Put32(b, 40, MAX_EXTENTS);
                     archive_bytes::Put64(b, 48,
                                          archive_bytes::Get64(b, 32) +
                                              std::uint64_t{MAX_EXTENTS} * INDEX_ENTRY_SIZE);
                 }),
         ArchiveOutcome::Damaged, "it is cut short"},
        {"more extents than the bound",
         Changed(good, [](Bytes& b) { archive_bytes::Put32(b, 40, MAX_EXTENTS + 1); }),
         ArchiveOutcome::Damaged, "its header is damaged (sizes out of bounds)"},
    };
    for (const Case& c : cases)
        Expect(c, disc);
}

// ---- The index in blocks -----------------------------------------------------------------------

TEST(ArchiveReading, AnIndexReadAgainInBlocksGivesTheSameBytesOrNone)
{
    const Files disc = CueDisc();
    const Bytes archive = Packed(disc, "disc.cue", Small());
    CMemoryFileSystem fs;
    fs.Put("d.zorv", archive);
    CArchiveReader reader(fs);
    // Set before opening, so that the small blocks are in use from the first read.
    reader.SetIndexBlocks(2, 2); // blocks of two extents, two kept: most reads read one again
    ASSERT_EQ(reader.Open("d.zorv"), ArchiveOutcome::Succeeded) << reader.GetErrorText();
    // At most four extents are kept at a time. With no more than four in the archive nothing would
    // be read again and the test would prove nothing.
    ASSERT_GT(reader.GetExtentCount(), 2u * 2);
    std::mt19937 rng(4);
    for (int read = 0; read < 200; ++read)
    {
        // The number picks both the member and the expected file, which works because the disc
        // lists its files in member order.
        const UINT m = rng() % 2;
        const Bytes& bytes = disc[m].second;
        const ULONGLONG offset = rng() % bytes.size();
        // Lengths run from 0 to 4703 bytes, so a read may be empty, lie within a sector or cross
        // an extent's border.
        const UINT count = static_cast<UINT>(rng() % (2 * SECTOR_SIZE));
        Bytes out(count);
        UINT got = 0;
        ASSERT_TRUE(reader.ReadAt(m, offset, out.data(), count, got)) << reader.GetErrorText();
        // A read over the member's end is shortened and still succeeds: 50 bytes asked for at
        // offset 100 of the 106-byte cue sheet give 6.
        ASSERT_EQ(got, std::min<ULONGLONG>(count, bytes.size() - offset));
        ASSERT_TRUE(
            std::equal(out.begin(), out.begin() + got, bytes.begin() + static_cast<long>(offset)));
    }
    // The index changed on the disk since it was opened: a block read again no longer matches.
    {
        // The reader stays open while a second handle overwrites every index entry with zeros. The
        // enclosing block closes that handle before the reader is asked again.
        auto writer = fs.NewFile();
        ASSERT_TRUE(writer->Open("d.zorv", CFile::modeReadWrite));
        const BYTE zero[INDEX_ENTRY_SIZE] = {};
        for (UINT k = 0; k < reader.GetExtentCount(); ++k)
        {
            ASSERT_TRUE(writer->Seek(archive_bytes::Get64(archive, 32) + k * INDEX_ENTRY_SIZE));
            ASSERT_TRUE(writer->Write(zero, sizeof zero));
        }
    }
    bool refused = false;
    // Blocks still held in memory may go on answering correctly, so one query proves nothing.
    // Asking for every extent, more than can be kept, forces at least one block to be read again.
    // The loop stops at the first refusal, whose message is then checked.
    for (UINT k = 0; k < reader.GetExtentCount() && !refused; ++k)
    {
        ExtentEntry e;
        refused = !reader.GetExtent(k, e);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(reader.GetErrorText().str(), "The archive \"d.zorv\" is damaged: its index no "
                                           "longer reads as when it was opened.");
}

// ---- --best ------------------------------------------------------------------------------------

TEST(ArchivePacking, BestIsNeverLargerThanTheDefaultAndWorkersChangeNoByte)
{
    struct Input
    {
        std::string name;
        Files files;
    };
    std::vector<Input> inputs = {{"disc.cue", CueDisc()}};
    // The real images are added only when the test data is present; without it the test still runs
    // on the made-up disc.
    if (const auto dir = TestDataDir())
        for (const char* name : REAL_IMAGES)
            inputs.push_back({name, {{name, ReadAll(*dir / name)}}});
    for (const Input& input : inputs)
    {
        SCOPED_TRACE(input.name);
        std::vector<Bytes> archives;
        // The nesting fixes the positions used below: 0 and 1 are the default with two workers and
        // with one, 2 and 3 the same for --best.
        for (const bool best : {false, true})
            for (const int workers : {2, 1})
            {
                // Default tuning is kept here, apart from the number of workers, since the promise
                // about size concerns the settings people use.
                PackOptions options;
                options.best = best;
                options.tuning.workers = workers;
                archives.push_back(Packed(input.files, input.name, options));
            }
        // Equal size is allowed, as --best may find nothing to gain.
        EXPECT_LE(archives[2].size(), archives[0].size()) << "--best against the default";
        // Compared inside a truth check so that a failure prints the short note and not two whole
        // archives.
        EXPECT_TRUE(archives[1] == archives[0]) << "the default with one worker";
        EXPECT_TRUE(archives[3] == archives[2]) << "--best with one worker";
    }
}
} // namespace
