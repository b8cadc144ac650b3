// The disc layouts besides a cue sheet of BINARY files: a .gdi sheet, a CloneCD set, a cdrdao
// .toc, a cue sheet of WAVE files, cooked sectors, and several inputs in one archive. Each sheet
// parser reads what dumping tools write and refuses the rest naming the line; every set packs
// and unpacks byte for byte, with each file the member kind that suits it.

#include "archive/archive_ops.h"
#include "archive/clone_cd_sheet.h"
#include "archive/gdi_sheet.h"
#include "archive/toc_sheet.h"
#include "archive/wave_file.h"
#include "support/test_support.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace
{
using Files = std::vector<std::pair<std::string, Bytes>>;

// Going through std::string, a literal passed here ends at its first zero byte. Text with embedded
// zeros has to use Literal instead.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

/// A literal's bytes, zero bytes included.
template <std::size_t N> Bytes Literal(const char (&text)[N])
{
    // N counts the zero the compiler adds at the end of a literal, so N - 1 drops that one and
    // keeps the zeros written out in the text.
    return Bytes(text, text + N - 1);
}

/// `count` Mode 1 sectors from `frame` on, of random user data.
Bytes Mode1Sectors(std::mt19937& rng, std::uint32_t frame, int count)
{
    std::vector<Bytes> sectors;
    // The frame rises by one per sector, so the run is addressed without gaps: from frame f, three
    // sectors carry f, f + 1 and f + 2.
    for (int i = 0; i < count; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, frame + static_cast<std::uint32_t>(i),
                                     RandomBytes(rng, 2048)));
    return Concat(sectors);
}

/// `bytes` bytes of a stereo tone with a little noise (whole samples of 4 bytes).
Bytes Tone(std::mt19937& rng, std::size_t bytes)
{
    // A length that is not a multiple of 4 is rounded down, since a step of the outer loop writes
    // one 16-bit sample for each of the two channels. Callers that compare against the length they
    // asked for must pass a multiple of 4.
    Bytes out;
    for (std::size_t i = 0; i < bytes / 4; ++i)
        for (int channel = 0; channel < 2; ++channel)
        {
            // Adding the channel number to the phase puts the second channel one radian ahead, so
            // the two are alike but not equal. The noise runs from -32 to 31, so the peak stays
            // near 12032, well inside 16 bits. Such a smooth signal is what lets a later test
            // demand that FLAC at least halves it.
            const auto sample = static_cast<std::int16_t>(
                12000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 44100.0 +
                                 channel) +
                static_cast<int>(rng() % 64) - 32);
            out.push_back(static_cast<std::uint8_t>(sample));
            // The low byte goes first, then the high byte, taken through an unsigned 16-bit value
            // so that a negative sample gives its plain bit pattern: -2 is stored as FE FF.
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
        }
    return out;
}

// Appends `value` in little-endian order, as RIFF stores its numbers: 44100 in 4 bytes becomes 44
// AC 00 00. `bytes` may be 4 at most, because a larger count would shift a 32-bit value by 32 bits
// or more, which is undefined.
void Le(Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

/// A RIFF WAVE file: a "fmt " chunk (`channels`, `bits`), a LIST chunk, then `samples` in a
/// "data" chunk, and `trailer` after it.
Bytes Wave(const Bytes& samples, unsigned channels = 2, unsigned bits = 16,
           const Bytes& trailer = {})
{
    // The layout is fixed up to the samples: 28 bytes of "WAVE" and the fmt chunk, 14 of LIST and
    // 8 of data header make 50, and the 8 bytes of "RIFF" and its size put the first sample at
    // offset 58. The WAVE parser test expects that number, so a change here must be carried over
    // there.
    Bytes body = Text("WAVEfmt ");
    Le(body, 16, 4);
    Le(body, 1, 2);
    Le(body, channels, 2);
    Le(body, 44100, 4);
    Le(body, 44100 * channels * bits / 8, 4);
    Le(body, channels * bits / 8, 2);
    Le(body, bits, 2);
    // The size field says 5, for "INFOx", and the last zero is the pad byte it does not count. A
    // reader that stepped by the size alone would land one byte short of the data chunk.
    const Bytes list = Literal("LIST\x05\0\0\0INFOx\0");
    body.insert(body.end(), list.begin(), list.end()); // odd length: a pad byte follows
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    Le(body, static_cast<std::uint32_t>(samples.size()), 4);
    body.insert(body.end(), samples.begin(), samples.end());
    body.insert(body.end(), trailer.begin(), trailer.end());
    Bytes out = Text("RIFF");
    // The RIFF size covers what follows it, trailer included, so it can only be written once the
    // body is complete. The data chunk's own size leaves the trailer out.
    Le(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// When packing fails, only `result` is filled and the two lists stay empty, so a test has to check
// it before it looks at members or files.
struct Packed
{
    ArchiveResult result;
    std::vector<MemberDescription> members; ///< as `info` describes them
    Files unpacked;                         ///< sorted by name
};

/// Packs `inputs` from `files` into "out.zorv" (or, for one input, its own archive), then
/// unpacks it in a file system of its own.
Packed PackAndUnpack(const Files& files, const std::vector<std::string>& inputs,
                     PackTuning tuning = {})
{
    CMemoryFileSystem fs;
    for (const auto& [name, bytes] : files)
        fs.Put(name, bytes);
    std::vector<CString> given(inputs.begin(), inputs.end());
    PackOptions options;
    options.tuning = tuning;
    // The flag is set even for the default tuning, so the tests with and without a tuning of their
    // own go through the same options.
    options.tuned = true;
    PackReport report;
    Packed packed;
    // One input uses the overload that picks the archive's name itself, which is why the code
    // below asks the report for the path. Several inputs need a name given to them.
    packed.result = inputs.size() == 1 ? Pack(fs, given[0], options, {}, report)
                                       : Pack(fs, given, "out.zorv", options, {}, report);
    if (!packed.result.Succeeded())
        return packed;
    ArchiveDescription description;
    EXPECT_TRUE(Describe(fs, report.archivePath, description).Succeeded());
    packed.members = description.members;
    // Only the archive is carried into the second file system. A file found there afterwards must
    // have come out of the archive and cannot be an input left over from packing.
    CMemoryFileSystem out;
    Bytes archive;
    EXPECT_TRUE(fs.Get(report.archivePath.str(), archive));
    out.Put("a.zorv", archive);
    std::vector<CString> written;
    const ArchiveResult unpacked = Unpack(out, "a.zorv", {}, {}, written);
    EXPECT_TRUE(unpacked.Succeeded()) << unpacked.message.str();
    // The archive itself is skipped, so the list can be compared whole with the files that went
    // in, and a file too many shows up as well as one missing.
    for (const std::string& name : out.Names())
        if (name != "a.zorv")
        {
            Bytes bytes;
            out.Get(name, bytes);
            packed.unpacked.push_back({name, bytes});
        }
    return packed;
}

// The pointer leads into `packed.members`, so it is good only as long as that Packed is. It is
// null when no member has the name, which callers assert before using it.
const MemberDescription* Member(const Packed& packed, const std::string& name)
{
    for (const MemberDescription& m : packed.members)
        if (m.entry.name.str() == name)
            return &m;
    return nullptr;
}

// Works on its own copy, so the caller's list keeps the order in which it was written. The tables
// list files in packing order, while the unpacked ones come sorted by name, and the two can only
// be compared once both are sorted.
Files Sorted(Files files)
{
    std::sort(files.begin(), files.end());
    return files;
}

// ---- The sheets' parsers ---------------------------------------------------------------------

TEST(PackLayoutSheets, GdiSheetsReadAsDumpersWriteThemAndAnythingElseIsRefusedByLine)
{
    std::vector<CueFile> files;
    CString why;
    // A track line holds number, first sector, type, sector size, file name and offset. Type 4 is
    // read as data and type 0 as audio. Quotes let a name contain a space, and the blank line
    // before track 3 is passed over.
    ASSERT_TRUE(ParseGdiSheet("3\n1 0 4 2352 track01.bin 0\n"
                              "2 756 0 2352 \"track 02.raw\" 0\n"
                              "\n3 45000 4 2048 track03.iso 0\n",
                              files, why))
        << why.str();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].name.str(), "track 02.raw");
    EXPECT_TRUE(files[0].HoldsRawSectors());
    EXPECT_FALSE(files[0].IsAudio(0));
    EXPECT_TRUE(files[1].HoldsRawSectors());
    EXPECT_TRUE(files[1].IsAudio(0));
    EXPECT_FALSE(files[2].HoldsRawSectors()); // cooked 2048-byte sectors: bytes

    // The literal is broken after the byte order mark because a hex escape swallows the hex digits
    // that follow it: unbroken, the 1 would become part of \xBF. `files` still holds the first
    // sheet's tracks, so finding the new name at index 0 also shows that parsing replaces the old
    // contents.
    ASSERT_TRUE(ParseGdiSheet("\xEF\xBB\xBF"
                              "1\r\n1 0 4 2352 \"a b.bin\" 0\r\n",
                              files, why))
        << why.str();
    EXPECT_EQ(files[0].name.str(), "a b.bin");

    const struct
    {
        const char* text;
        const char* says;
    } bad[] = {
        {"", "it holds no track count"},
        {"\n\n", "it holds no track count"},
        {"three\n", "line 1: not a track count"},
        {"0\n", "line 1: not a track count"},
        {"100\n", "line 1: not a track count"},
        {"2\n1 0 4 2352 a.bin 0\n", "line 1: 2 tracks, but 1 follow"},
        {"1\n1 0 4 2352 a.bin 0\n2 0 4 2352 b.bin 0\n", "line 3: a track more"},
        {"1\n1 0 4 2352 a.bin\n", "line 2: not a track"},
        {"1\n1 0 4 2352 a b.bin 0\n", "line 2: not a track"},
        {"2\n1 0 4 2352 a.bin 0\n3 0 4 2352 b.bin 0\n", "line 3: a track number out of order"},
        {"1\n1 x 4 2352 a.bin 0\n", "line 2: a first sector"},
        {"1\n1 0 1 2352 a.bin 0\n", "line 2: a track type other than 0"},
        {"1\n1 0 4 -5 a.bin 0\n", "line 2: a sector size"},
        {"1\n1 0 4 2352 a.bin 0x\n", "line 2: an offset"},
        {"1\n1 0 4 2352 \"a.bin 0\n", "line 2: not a track"},
    };
    for (const auto& c : bad)
    {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(ParseGdiSheet(c.text, files, why));
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: the message must open with the expected text and may go on after it.
        EXPECT_EQ(why.str().rfind(c.says, 0), 0u) << why.str();
    }
}

TEST(PackLayoutSheets, CloneCdSheetsGiveTheImagesTracksFromTrackSectionsOrTheTableOfContents)
{
    std::vector<CueTrack> tracks;
    CString why;
    const std::string head = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\n";
    // The sections stand in reverse, so the checks below also show that tracks come back in order
    // of number. Track 2 begins at its INDEX 0, 1000, although INDEX 1 says 1150.
    ASSERT_TRUE(ParseCloneCdSheet(head + "[TRACK 2]\r\nMODE=0\r\nINDEX 0=1000\r\nINDEX 1=1150\r\n"
                                         "[TRACK 1]\r\nMODE=2\r\nINDEX 1=0\r\n",
                                  tracks, why))
        << why.str();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].firstSector, 0u);
    EXPECT_FALSE(tracks[0].audio);
    EXPECT_EQ(tracks[1].firstSector, 1000u); // its pregap is its own
    EXPECT_TRUE(tracks[1].audio);
    EXPECT_TRUE(tracks[0].rawSectors && tracks[1].rawSectors);

    // Without TRACK sections, the entries of points 1 to 99 (0xa0 and the like are not tracks).
    ASSERT_TRUE(ParseCloneCdSheet(head + "[Entry 0]\nPoint=0xa0\nControl=0x04\nPLBA=6750\n"
                                         "[Entry 1]\nPoint=0x01\nControl=0x04\nPLBA=0\n"
                                         "[Entry 2]\nPoint=0x02\nControl=0x00\nPLBA=300\n",
                                  tracks, why))
        << why.str();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_FALSE(tracks[0].audio);
    EXPECT_EQ(tracks[1].firstSector, 300u);
    EXPECT_TRUE(tracks[1].audio);

    const struct
    {
        std::string text;
        const char* says;
    } bad[] = {
        {"[Disc]\nTocEntries=1\n", "it has no [CloneCD] section"},
        {"Version=3\n[CloneCD]\n", "line 1: a key=value line before any [section]"},
        {"[CloneCD\n", "line 1: a section name without its ']'"},
        {"[CloneCD]\nVersion 3\n", "line 2: neither a [section] nor a key=value line"},
        {head + "[TRACK x]\nMODE=0\n", "line 5: a TRACK section without a track number"},
        {head + "[TRACK 1]\nMODE=0\nINDEX 1=0\n[TRACK 1]\n", "line 8: a TRACK section given twice"},
        {head + "[TRACK 1]\nMODE=7\n", "line 6: a MODE other than 0, 1 or 2"},
        {head + "[TRACK 1]\nMODE=1\nINDEX 1=zero\n", "line 7: an INDEX that is not"},
        {head + "[TRACK 1]\nMODE=1\n", "line 5: a TRACK section without its MODE and INDEX 1"},
        {head + "[Entry 1]\nPoint=0xZZ\n", "line 6: an Entry's value that is not a number"},
    };
    for (const auto& c : bad)
    {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(ParseCloneCdSheet(c.text, tracks, why));
        EXPECT_EQ(why.str().rfind(c.says, 0), 0u) << why.str();
    }
}

TEST(PackLayoutSheets, TocSheetsNameTheirFilesWithWhereEachTrackStartsAndRefuseByLine)
{
    std::vector<CueFile> files;
    CString why;
    // The braces, the string with a '}' in it and the comment naming a FILE are traps: if strings
    // or comments were read as syntax, the CD_TEXT block would end early or "no.bin" would be
    // listed. Times are minutes, seconds and frames at 75 frames a second, so 00:04:00 is 300
    // sectors.
    const std::string toc = "CD_ROM\n"
                            "CD_TEXT {\n  LANGUAGE_MAP { 0 : EN }\n  LANGUAGE 0 {\n"
                            "    TITLE \"a } in a string\"\n  }\n}\n"
                            "// a comment naming FILE \"no.bin\" 0\n"
                            "TRACK MODE1_RAW\nNO COPY\nDATAFILE \"disc.bin\" 00:04:00 // 705600\n"
                            "TRACK AUDIO\nTWO_CHANNEL_AUDIO\nISRC \"XX0000000000\"\n"
                            "FILE \"disc.bin\" #705600 0:3:0\nSTART 00:02:00\n"
                            "TRACK MODE1\nDATAFILE \"cooked.iso\"\n"
                            "TRACK AUDIO\nAUDIOFILE \"song.wav\" 0\n"
                            "TRACK MODE2_RAW RW_RAW\nDATAFILE \"sub.bin\" 10\n";
    ASSERT_TRUE(ParseTocSheet(toc, files, why)) << why.str();
    // Five tracks give four files, because the first two both name disc.bin and are gathered under
    // it.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name.str(), "disc.bin");
    ASSERT_EQ(files[0].tracks.size(), 2u);
    EXPECT_TRUE(files[0].HoldsRawSectors());
    // The audio track's #705600 is an offset in bytes, and 705600 / 2352 = 300. Sector 299 is thus
    // the last of the data and sector 300 the first of the audio.
    EXPECT_FALSE(files[0].IsAudio(299));
    EXPECT_TRUE(files[0].IsAudio(300));
    EXPECT_EQ(files[1].name.str(), "cooked.iso");
    EXPECT_FALSE(files[1].HoldsRawSectors());
    EXPECT_EQ(files[2].name.str(), "song.wav");
    EXPECT_TRUE(files[2].IsWave());
    EXPECT_FALSE(files[3].HoldsRawSectors()); // each sector with its subchannel

    // A data file may leave out its position, as cooked.iso does above, but an audio file may not.
    // 1:99:0 is refused because seconds stop at 59. An unclosed '{' is reported at the line that
    // opened it, not at the end of the text where it is noticed.
    const struct
    {
        const char* text;
        const char* says;
    } bad[] = {
        {"CD_DA\n", "it names no file"},
        {"CD_DA\nFILE \"a.bin\" 0\n", "line 2: a file before any TRACK"},
        {"TRACK\n", "line 1: a TRACK without its mode"},
        {"TRACK MODE3\nDATAFILE \"a.bin\"\n", "line 1: a TRACK of a mode not known"},
        {"TRACK AUDIO\nFILE a.bin 0\n", "line 2: a file without its name in quotes"},
        {"TRACK AUDIO\nFILE \"a.bin\"\n", "line 2: an audio file without where"},
        {"TRACK AUDIO\nFILE \"a.bin\" 1:99:0\n", "line 2: an audio file without where"},
        {"TRACK MODE1\nDATAFILE \"a.bin\" #x\n", "line 2: a data file's offset"},
        {"TRACK AUDIO\nFILE \"a.bin 0\n", "line 2: a string without its closing quote"},
        {"CD_TEXT {\nTRACK AUDIO\n", "line 1: a '{' without its '}'"},
        {"}\nTRACK AUDIO\n", "line 1: a '}' without its '{'"},
    };
    for (const auto& c : bad)
    {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(ParseTocSheet(c.text, files, why));
        EXPECT_EQ(why.str().rfind(c.says, 0), 0u) << why.str();
    }
}

TEST(PackLayoutSheets, WaveSamplesAreFoundOnlyIn16BitStereoPcm)
{
    std::mt19937 rng(5);
    const Bytes samples = Tone(rng, 4000);
    // The good file is 4058 bytes long, with its samples from 58 on. Cutting 6 bytes leaves 3994
    // of samples, which is rounded down to whole 4-byte samples: 3992. Cutting the file to 50
    // bytes ends it exactly where the data chunk would begin.
    const Bytes whole = Wave(samples);
    const struct
    {
        const char* name;
        Bytes file;
        bool found;
        ULONGLONG from, size;
    } cases[] = {
        {"16-bit stereo", whole, true, 58, 4000},
        {"mono", Wave(samples, 1), false, 0, 0},
        {"8-bit", Wave(samples, 2, 8), false, 0, 0},
        {"a data chunk longer than the file", Bytes(whole.begin(), whole.end() - 6), true, 58,
         3992},
        {"not RIFF", Text("RIFX....WAVEfmt "), false, 0, 0},
        {"too short", Text("RIFF"), false, 0, 0},
        {"no data chunk", Bytes(whole.begin(), whole.begin() + 50), false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ULONGLONG from = 0, size = 0;
        EXPECT_EQ(FindWaveSamples(c.file.data(), c.file.size(), c.file.size(), from, size),
                  c.found);
        // The position and size are compared only for a file in which samples were found, so the
        // zeros in the other rows are mere fillers.
        if (c.found)
        {
            EXPECT_EQ(from, c.from);
            EXPECT_EQ(size, c.size);
        }
    }
}

// ---- Each layout packs as the disc it describes ------------------------------------------------

/// A disc of a data track and an audio track as three files of a .gdi set.
Files GdiSet(std::mt19937& rng)
{
    // The items of a braced list are evaluated left to right, so the random draws fall in a fixed
    // order and a given seed yields the same set. The first sectors 600 and 45000 are positions on
    // the disc and need not agree with the lengths of these short files.
    return {{"disc.gdi", Text("3\r\n1 0 4 2352 track01.bin 0\r\n"
                              "2 600 0 2352 \"track 02.raw\" 0\r\n"
                              "3 45000 4 2048 track03.iso 0\r\n")},
            {"track01.bin", Mode1Sectors(rng, FIRST_FRAME, 6)},
            {"track 02.raw", Tone(rng, 7 * SECTOR_SIZE)},
            {"track03.iso", RandomBytes(rng, 5 * 2048)}};
}

Files CloneCdSet(std::mt19937& rng)
{
    // The parts agree with each other: six data sectors come first, so track 2 starts at INDEX
    // 1=6, and the subchannel file has 96 bytes for each of the 6 + 5 = 11 sectors. Changing one
    // sector count means changing all three.
    return {{"game.ccd", Text("[CloneCD]\nVersion=3\n[TRACK 1]\nMODE=1\nINDEX 1=0\n"
                              "[TRACK 2]\nMODE=0\nINDEX 1=6\n")},
            {"game.img", Concat({Mode1Sectors(rng, FIRST_FRAME, 6), Tone(rng, 5 * SECTOR_SIZE)})},
            {"game.sub", RandomBytes(rng, 11 * 96)}};
}

Files TocSet(std::mt19937& rng)
{
    // The numbers follow from the image: 00:00:06 is six frames of data, #14112 is 6 * 2352, the
    // byte at which the audio starts, and 00:00:05 is its five sectors.
    return {{"disc.toc", Text("CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:06\n"
                              "TRACK AUDIO\nFILE \"disc.bin\" #14112 00:00:05\n")},
            {"disc.bin", Concat({Mode1Sectors(rng, FIRST_FRAME, 6), Tone(rng, 5 * SECTOR_SIZE)})}};
}

TEST(PackLayouts, EverySetPacksWholeAndUnpacksByteForByteWithEachFileOfTheRightKind)
{
    std::mt19937 rng(23);
    // The samples are 9 * 2352 + 8 = 21176 bytes, whole samples but not whole sectors, and a
    // trailer of 7 bytes follows. The file's length thus fits neither unit, and it must still come
    // back unchanged.
    const Bytes wave = Wave(Tone(rng, 9 * SECTOR_SIZE + 8), 2, 16, Text("trailer"));
    const Bytes cooked = RandomBytes(rng, 4 * 2048);
    const Bytes form2 = RandomBytes(rng, 3 * 2336);
    // The set is the same whichever of its files is the input: sheet, image and subchannel file
    // each bring in all three, sheet first. two.wav is not a WAVE file in spite of its name and is
    // expected to pack as plain bytes rather than be refused.
    const struct Case
    {
        const char* name;
        Files files;
        std::vector<std::string> inputs;
        std::vector<std::pair<std::string, MemberKind>> kinds; ///< of every member, in order
    } cases[] = {
        {"a .gdi set",
         GdiSet(rng),
         {"disc.gdi"},
         {{"disc.gdi", MemberKind::Bytes},
          {"track01.bin", MemberKind::Sectors},
          {"track 02.raw", MemberKind::Sectors},
          {"track03.iso", MemberKind::Bytes}}},
        {"a CloneCD set by its sheet",
         CloneCdSet(rng),
         {"game.ccd"},
         {{"game.ccd", MemberKind::Bytes},
          {"game.img", MemberKind::Sectors},
          {"game.sub", MemberKind::Bytes}}},
        {"a CloneCD set by its image",
         CloneCdSet(rng),
         {"game.img"},
         {{"game.ccd", MemberKind::Bytes},
          {"game.img", MemberKind::Sectors},
          {"game.sub", MemberKind::Bytes}}},
        {"a CloneCD set by its subchannel file",
         CloneCdSet(rng),
         {"game.sub"},
         {{"game.ccd", MemberKind::Bytes},
          {"game.img", MemberKind::Sectors},
          {"game.sub", MemberKind::Bytes}}},
        {"a CloneCD set without subchannel, in upper case",
         {{"GAME.CCD", Text("[CloneCD]\n[TRACK 1]\nMODE=1\nINDEX 1=0\n")},
          {"GAME.IMG", Mode1Sectors(rng, FIRST_FRAME, 4)}},
         {"GAME.IMG"},
         {{"GAME.CCD", MemberKind::Bytes}, {"GAME.IMG", MemberKind::Sectors}}},
        {"a .toc with its .bin",
         TocSet(rng),
         {"disc.toc"},
         {{"disc.toc", MemberKind::Bytes}, {"disc.bin", MemberKind::Sectors}}},
        {"a .toc naming a WAVE file",
         {{"a.toc", Text("CD_DA\nTRACK AUDIO\nAUDIOFILE \"a.wav\" 0\n")}, {"a.wav", wave}},
         {"a.toc"},
         {{"a.toc", MemberKind::Bytes}, {"a.wav", MemberKind::Bytes}}},
        {"a cue sheet of WAVE files",
         {{"w.cue", Text("FILE \"one.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                         "FILE \"two.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n")},
          {"one.wav", wave},
          {"two.wav", Text("not a RIFF file at all")}},
         {"w.cue"},
         {{"w.cue", MemberKind::Bytes},
          {"one.wav", MemberKind::Bytes},
          {"two.wav", MemberKind::Bytes}}},
        {"cooked sectors",
         {{"c.cue", Text("FILE \"m1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                         "FILE \"m2.bin\" BINARY\n  TRACK 02 MODE2/2336\n    INDEX 01 00:00:00\n")},
          {"m1.iso", cooked},
          {"m2.bin", form2}},
         {"c.cue"},
         {{"c.cue", MemberKind::Bytes},
          {"m1.iso", MemberKind::Bytes},
          {"m2.bin", MemberKind::Bytes}}},
        {"a cue sheet and its LibCrypt file in one archive",
         {{"g.cue", Text("FILE \"g.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n")},
          {"g.bin", Mode1Sectors(rng, FIRST_FRAME, 5)},
          {"g.sbi", Literal("SBI\0\x01\x02\x03\x01"
                            "0123456789")}},
         {"g.cue", "g.sbi"},
         {{"g.cue", MemberKind::Bytes},
          {"g.bin", MemberKind::Sectors},
          {"g.sbi", MemberKind::Bytes}}},
        {"a CloneCD set and a .gdi set in one archive",
         [&]
         {
             // The sets are joined in the order of the inputs, which is also the order expected of
             // the members. They can share an archive because no file name occurs in both.
             Files files = CloneCdSet(rng);
             const Files gdi = GdiSet(rng);
             files.insert(files.end(), gdi.begin(), gdi.end());
             return files;
         }(),
         {"game.ccd", "disc.gdi"},
         {{"game.ccd", MemberKind::Bytes},
          {"game.img", MemberKind::Sectors},
          {"game.sub", MemberKind::Bytes},
          {"disc.gdi", MemberKind::Bytes},
          {"track01.bin", MemberKind::Sectors},
          {"track 02.raw", MemberKind::Sectors},
          {"track03.iso", MemberKind::Bytes}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Packed packed = PackAndUnpack(c.files, c.inputs);
        ASSERT_TRUE(packed.result.Succeeded()) << packed.result.message.str();
        // This has to stop the test, because the loop below indexes the members by the expected
        // list and would run past the end of a shorter one.
        ASSERT_EQ(packed.members.size(), c.kinds.size());
        for (std::size_t m = 0; m < c.kinds.size(); ++m)
        {
            EXPECT_EQ(packed.members[m].entry.name.str(), c.kinds[m].first);
            EXPECT_EQ(packed.members[m].entry.kind, c.kinds[m].second) << c.kinds[m].first;
        }
        EXPECT_EQ(packed.unpacked, Sorted(c.files));
    }
}

TEST(PackLayouts, TracksOfSamplesGoThroughFlacAndDataThroughTheSectorEngine)
{
    std::mt19937 rng(7);
    PackTuning small;
    // The samples are 11 * 2352 + 12 = 25884 bytes and an extent takes up to 4 * 2352 = 9408, so
    // they split into 9408, 9408 and 7068. The header's 58 bytes fit in one extent of 3000, and
    // the trailer's 5000 need two, 3000 and 2000. That makes the six extents checked below.
    small.audioSectors = 4; // several audio extents, each a multiple of 4 bytes
    small.rawBytes = 3000;  // and several of the header and trailer
    const Bytes samples = Tone(rng, 11 * SECTOR_SIZE + 12);
    const Bytes wave = Wave(samples, 2, 16, RandomBytes(rng, 5000));
    const Packed cue = PackAndUnpack(
        {{"w.cue", Text("FILE \"w.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n")},
         {"w.wav", wave}},
        {"w.cue"}, small);
    ASSERT_TRUE(cue.result.Succeeded()) << cue.result.message.str();
    const MemberDescription* w = Member(cue, "w.wav");
    ASSERT_TRUE(w);
    // Equality matters here, not just a lower bound: a larger sum would mean that header or
    // trailer bytes had gone through FLAC, a smaller one that samples had missed it.
    EXPECT_EQ(w->bytesByCodec[static_cast<std::size_t>(Codec::Flac)], samples.size());
    EXPECT_EQ(w->extents, 3u /* samples */ + 1 /* header */ + 2 /* trailer */);
    EXPECT_LT(w->storedByCodec[static_cast<std::size_t>(Codec::Flac)], samples.size() / 2);
    // Index 1 is the WAVE file because the unpacked files are sorted by name and w.cue comes
    // before w.wav.
    EXPECT_EQ(cue.unpacked[1].second, wave);

    // A .gdi's audio track (no sync) and the CloneCD image's audio track are FLAC; their data
    // sectors rebuild from the engine's records.
    for (const auto& [files, input, member, audioBytes] :
         {std::tuple{GdiSet(rng), "disc.gdi", "track 02.raw", 7 * SECTOR_SIZE},
          std::tuple{CloneCdSet(rng), "game.ccd", "game.img", 5 * SECTOR_SIZE}})
    {
        SCOPED_TRACE(input);
        const Packed packed = PackAndUnpack(files, {input});
        ASSERT_TRUE(packed.result.Succeeded()) << packed.result.message.str();
        const MemberDescription* m = Member(packed, member);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->bytesByCodec[static_cast<std::size_t>(Codec::Flac)], audioBytes);
    }
}

TEST(PackLayouts, DeleteRemovesEveryFileOfEveryInputOnceTheArchiveReadsBack)
{
    std::mt19937 rng(11);
    Files files = CloneCdSet(rng);
    // This file belongs to no set. With game.sub as the only input it must survive the deletion,
    // and with both inputs it must go too.
    files.push_back({"g.sbi", Literal("SBI\0\x01")});
    for (const bool several : {false, true})
    {
        SCOPED_TRACE(several ? "two inputs" : "one set");
        // Each round starts from a fresh file system, since the round before has removed its
        // inputs.
        CMemoryFileSystem fs;
        for (const auto& [name, bytes] : files)
            fs.Put(name, bytes);
        PackOptions options;
        options.del = true;
        PackReport report;
        const ArchiveResult result = several ? Pack(fs, {CString("game.sub"), CString("g.sbi")},
                                                    "out.zorv", options, {}, report)
                                             : Pack(fs, "game.sub", options, {}, report);
        ASSERT_TRUE(result.Succeeded()) << result.message.str();
        EXPECT_TRUE(report.inputsRemoved) << report.keptReason.str();
        // Packing the set alone names the archive after it and leaves g.sbi in place. The names
        // are listed in sorted order, where '.' comes before 'a', so g.sbi precedes game.zorv.
        const std::vector<std::string> expected =
            several ? std::vector<std::string>{"out.zorv"}
                    : std::vector<std::string>{"g.sbi", "game.zorv"};
        EXPECT_EQ(fs.Names(), expected);
    }
}

TEST(PackLayouts, ASetThatIsNotWholeOrNamesClashIsRefusedAndNothingIsWritten)
{
    std::mt19937 rng(3);
    // Some cases depend on an input drawing in more than itself: g.sub leads to g.ccd and so to
    // the absent image, and g.cue already brings g.bin, which makes the second input a duplicate.
    // t.bin and T.BIN are two files in the memory file system, yet they clash inside an archive.
    const struct Case
    {
        const char* name;
        Files files;
        std::vector<std::string> inputs;
        const char* says;
    } cases[] = {
        {"a .gdi naming a file that is missing",
         {{"d.gdi", Text("1\n1 0 4 2352 t1.bin 0\n")}},
         {"d.gdi"},
         "The .gdi sheet \"d.gdi\" names \"t1.bin\", which is missing."},
        {"a .gdi that cannot be read",
         {{"d.gdi", Text("1\n1 0 5 2352 t1.bin 0\n")}, {"t1.bin", Bytes(2352)}},
         {"d.gdi"},
         "The .gdi sheet \"d.gdi\" cannot be read: line 2: a track type other than 0"},
        {"a CloneCD sheet without its image",
         {{"g.ccd", Text("[CloneCD]\n")}, {"g.sub", Bytes(96)}},
         {"g.sub"},
         "The CloneCD sheet \"g.ccd\" has no image beside it: \"g.img\" is missing."},
        {"a .toc naming a file outside its folder",
         {{"t.toc", Text("TRACK AUDIO\nFILE \"../t.bin\" 0\n")}},
         {"t.toc"},
         "The .toc sheet \"t.toc\" names \"../t.bin\""},
        {"the same file twice",
         {{"g.cue", Text("FILE \"g.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n")},
          {"g.bin", Mode1Sectors(rng, FIRST_FRAME, 2)}},
         {"g.cue", "g.bin"},
         "names \"g.bin\" twice"},
        {"two sheets naming one file",
         {{"a.gdi", Text("1\n1 0 4 2352 t.bin 0\n")},
          {"b.gdi", Text("1\n1 0 4 2352 T.BIN 0\n")},
          {"t.bin", Mode1Sectors(rng, FIRST_FRAME, 2)},
          {"T.BIN", Mode1Sectors(rng, FIRST_FRAME, 2)}},
         {"a.gdi", "b.gdi"},
         "The .gdi sheet \"b.gdi\" names \"T.BIN\" twice (or beside a name equal but for case)."},
        {"an archive among the inputs",
         {{"x.zorv", Bytes(10)}, {"a.bin", Mode1Sectors(rng, FIRST_FRAME, 2)}},
         {"a.bin", "x.zorv"},
         "is an archive already"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        for (const auto& [name, bytes] : c.files)
            fs.Put(name, bytes);
        std::vector<CString> given(c.inputs.begin(), c.inputs.end());
        PackReport report;
        const ArchiveResult result = c.inputs.size() == 1
                                         ? Pack(fs, given[0], {}, {}, report)
                                         : Pack(fs, given, "out.zorv", {}, {}, report);
        EXPECT_FALSE(result.Succeeded());
        // The text may stand anywhere in the message, unlike in the parser tests, because some
        // cases give only the middle of a sentence.
        EXPECT_NE(result.message.str().find(c.says), std::string::npos) << result.message.str();
        // The number of files is compared, not their contents, so this catches an archive or a
        // partial file left behind by a refused pack.
        EXPECT_EQ(fs.FileCount(), c.files.size()) << "something was written";
    }
    // The archive of several inputs is named as one.
    CMemoryFileSystem fs;
    fs.Put("a.bin", Mode1Sectors(rng, FIRST_FRAME, 2));
    PackReport report;
    // A list of one input still goes to the overload that is given an archive name, so the refusal
    // here is due to "out.bin" and not to the input.
    const ArchiveResult result = Pack(fs, {CString("a.bin")}, "out.bin", {}, {}, report);
    EXPECT_EQ(result.outcome, ArchiveOutcome::BadInput);
    EXPECT_EQ(fs.FileCount(), 1u);
}
} // namespace
