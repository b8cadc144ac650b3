// Packing in memory: a pair is packed only as its checksum file says it is, --delete removes
// only the files that were packed, nothing of a pack stays behind on any exit (a full disk, an
// exception, no thread to hash on), names that some system cannot create are refused, the jobs
// of one command never write over each other, and what a cue sheet's unusual tracks become.

#include "archive/archive_ops.h"
#include "cli/command_outputs.h"
#include "jobs/hash_thread.h"
#include "split/image_checksum.h"
#include "support/no_hash_threads.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace
{
/// `count` Mode 1 sectors from the first frame on, each filled with its own byte.
Bytes Mode1Image(int count, std::uint8_t seed = 0)
{
    std::vector<Bytes> sectors;
    for (int i = 0; i < count; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, FIRST_FRAME + static_cast<std::uint32_t>(i),
                                     Bytes(2048, static_cast<std::uint8_t>(seed + i))));
    return Concat(sectors);
}

std::string Sha1Hex(const Bytes& bytes)
{
    CImageHashes hashes(HashSet::Sha1Only);
    hashes.Update(bytes.data(), bytes.size());
    return hashes.Finish().sha1.str();
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

/// The pair of `image` as "p.bin.mode" and "p.bin.data" in `fs`.
void PutPair(CMemoryFileSystem& fs, const Bytes& image)
{
    Pair pair;
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
    fs.Put("p.bin.mode", pair.mode);
    fs.Put("p.bin.data", pair.data);
}

/// The members of the archive `path` in `fs`, unpacked in a file system of their own.
std::vector<std::pair<std::string, Bytes>> Unpacked(const CMemoryFileSystem& fs,
                                                    const std::string& path)
{
    CMemoryFileSystem out;
    Bytes archive;
    EXPECT_TRUE(fs.Get(path, archive)) << path;
    out.Put("a.zorv", archive);
    std::vector<CString> written;
    const ArchiveResult result = Unpack(out, "a.zorv", {}, {}, written);
    EXPECT_TRUE(result.Succeeded()) << result.message.str();
    std::vector<std::pair<std::string, Bytes>> members;
    for (const std::string& name : out.Names())
        if (name != "a.zorv")
        {
            Bytes bytes;
            out.Get(name, bytes);
            members.push_back({name, bytes});
        }
    return members;
}

// ---- A pair is packed only as its checksum file says it is -------------------------------------

TEST(PackPair, TheChecksumFileBesideAPairIsCheckedAndAMismatchWritesAndRemovesNothing)
{
    const Bytes image = Mode1Image(12);
    Bytes other = image;
    other[5 * SECTOR_SIZE + 100] ^= 0x20; // one byte of a payload: another image, the same pair
    struct Case
    {
        const char* name;
        const char* sha1File; ///< nullptr: none
        bool damaged;         ///< the data file changed after the split
        bool folder;          ///< PAIR.sha1 is a folder
        const char* says;     ///< nullptr: it packs
    };
    const std::string good = Sha1Hex(image) + "  p.bin\n";
    const std::string wrong = Sha1Hex(other) + "  p.bin\n";
    const Case cases[] = {
        {"matches", good.c_str(), false, false, nullptr},
        {"no checksum file", nullptr, false, false, nullptr},
        {"a byte of the data file flipped", good.c_str(), true, false, "has SHA-1 "},
        {"a wrong checksum file", wrong.c_str(), false, false, "has SHA-1 "},
        {"not a checksum file", "hello\n", false, false, "cannot be used"},
        {"a folder", nullptr, false, true, "checksum file"},
    };
    for (const Case& c : cases)
        for (const bool verify : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (verify ? ", --verify" : ""));
            CMemoryFileSystem fs;
            PutPair(fs, image);
            if (c.damaged)
            {
                Pair pair;
                ASSERT_EQ(SplitBytes(other, pair), JobOutcome::Succeeded);
                fs.Put("p.bin.data", pair.data);
            }
            if (c.sha1File)
                fs.Put("p.bin.sha1", Text(c.sha1File));
            if (c.folder)
                fs.PutFolder("p.bin.sha1");
            const std::vector<std::string> before = fs.Names();
            PackOptions options;
            options.del = true;
            options.verify = verify;
            PackReport report;
            const ArchiveResult result = Pack(fs, "p.bin.mode", options, {}, report);
            if (!c.says)
            {
                ASSERT_TRUE(result.Succeeded()) << result.message.str();
                EXPECT_TRUE(report.inputsRemoved) << report.keptReason.str();
                EXPECT_EQ(Unpacked(fs, "p.zorv"),
                          (std::vector<std::pair<std::string, Bytes>>{{"p.bin", image}}));
                continue;
            }
            EXPECT_EQ(result.outcome, ArchiveOutcome::BadInput) << result.message.str();
            EXPECT_NE(result.message.str().find(c.says), std::string::npos) << result.message.str();
            EXPECT_NE(result.message.str().find("p.bin.sha1"), std::string::npos)
                << result.message.str();
            EXPECT_FALSE(report.inputsRemoved);
            EXPECT_EQ(fs.Names(), before) << "an archive, a temporary or a removal";
        }
}

// --delete removes the pair's files only as the handles the pack read them through found them:
// a data file put in the pair's place once the pack had opened it is another file, and stays.
TEST(PackPair, DeleteRemovesOnlyTheFilesThePackRead)
{
    const Bytes image = Mode1Image(10);
    Bytes swapped = image;
    swapped[3 * SECTOR_SIZE + 200] ^= 0x01;
    Pair other;
    ASSERT_EQ(SplitBytes(swapped, other), JobOutcome::Succeeded);
    CMemoryFileSystem fs;
    PutPair(fs, image);
    bool swappedIn = false;
    fs.m_opened = [&](const std::string& path)
    {
        if (path == "p.bin.data" && !swappedIn)
        {
            swappedIn = true;
            fs.Put("p.bin.data", other.data);
        }
    };
    PackOptions options;
    options.del = true;
    PackReport report;
    const ArchiveResult result = Pack(fs, "p.bin.mode", options, {}, report);
    fs.m_opened = {};
    ASSERT_TRUE(result.Succeeded()) << result.message.str();
    ASSERT_TRUE(swappedIn);
    EXPECT_EQ(Unpacked(fs, "p.zorv"),
              (std::vector<std::pair<std::string, Bytes>>{{"p.bin", image}}));
    // The file swapped in was never packed: it stays, and so does its other half.
    EXPECT_FALSE(report.inputsRemoved);
    EXPECT_EQ(report.keptReason.str(), "\"p.bin.data\": it changed after it was packed");
    Bytes data;
    ASSERT_TRUE(fs.Get("p.bin.data", data));
    EXPECT_TRUE(data == other.data);
    EXPECT_TRUE(fs.Exists("p.bin.mode"));
}

// ---- Nothing of a pack stays behind ------------------------------------------------------------

// A member of 16 MiB or more is hashed on a thread of its own when it is read back; without one,
// the pack hashes on its own thread and succeeds all the same.
TEST(PackLeavesNothing, WithoutAThreadToHashOnThePackHashesOnItsOwn)
{
    CMemoryFileSystem fs;
    const Bytes image = Mode1Image(16 * 1024 * 1024 / SECTOR_SIZE + 1);
    fs.Put("big.bin", image);
    const CNoHashThreads noThreads;
    {
        CImageHashes hashes;
        EXPECT_THROW(CHashThread thread(hashes), std::system_error) << "the seam is linked";
    }
    PackOptions options;
    options.verify = true;
    options.del = true;
    PackReport report;
    ArchiveResult result;
    EXPECT_NO_THROW(result = Pack(fs, "big.bin", options, {}, report));
    ASSERT_TRUE(result.Succeeded()) << result.message.str();
    EXPECT_TRUE(report.inputsRemoved) << report.keptReason.str();
    EXPECT_EQ(fs.Names(), std::vector<std::string>{"big.zorv"});
}

TEST(PackLeavesNothing, AFailedWriteOrAnExceptionLeavesOnlyTheInputs)
{
    // Payloads that do not compress: the archive is about as large as the image.
    std::mt19937 rng(21);
    std::vector<Bytes> sectors;
    for (std::uint32_t i = 0; i < 40; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, FIRST_FRAME + i, RandomBytes(rng, 2048)));
    const Bytes image = Concat(sectors);
    struct Case
    {
        const char* name;
        std::size_t failWriteAfter; ///< 0: no write fails
        bool throws;                ///< the progress throws when first called
        bool verify;
    };
    const Case cases[] = {
        {"the disk full after 1 KiB", 1024, false, false},
        {"the disk full after 40 KiB, with --verify", 40 * 1024, false, true},
        {"an exception mid-pack", 0, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.Put("img.bin", image);
        if (c.failWriteAfter)
        {
            fs.m_failWriteSuffix = ".part";
            fs.m_failWriteAfter = c.failWriteAfter;
        }
        PackOptions options;
        options.verify = c.verify;
        options.tuning.engineSectors = 4; // several extents, so that the pack progresses
        const ArchiveProgress progress = [&](ULONGLONG, ULONGLONG)
        {
            if (c.throws)
                throw std::runtime_error("out of memory, say");
            return true;
        };
        PackReport report;
        if (c.throws)
        {
            EXPECT_THROW(Pack(fs, "img.bin", options, progress, report), std::runtime_error);
        }
        else
        {
            const ArchiveResult result = Pack(fs, "img.bin", options, progress, report);
            EXPECT_EQ(result.outcome, ArchiveOutcome::WriteFailed) << result.message.str();
            EXPECT_NE(result.message.str().find("No space left on device"), std::string::npos)
                << result.message.str();
        }
        EXPECT_EQ(fs.Names(), std::vector<std::string>{"img.bin"});
    }
}

// ---- Names every system can create -------------------------------------------------------------

TEST(PackNames, NamesSomeSystemCannotCreateOrThatDisguiseThemselvesAreRefused)
{
    struct Case
    {
        const char* name;
        const char* says; ///< nullptr: accepted
    };
    const Case cases[] = {
        {"Game (Track 01).bin", nullptr},
        {"Spiel \xC3\x84 \xE2\x82\xAC.bin", nullptr}, // UTF-8 of Ä and €
        {"\xF0\x9F\x92\xBF disc.bin", nullptr},       // a four-byte character
        {"COM10.bin", nullptr},
        {"CONSOLE.bin", nullptr},
        {"a*b.bin", "Windows does not allow"},
        {"what?.bin", "Windows does not allow"},
        {"<disc>.bin", "Windows does not allow"},
        {"a|b.bin", "Windows does not allow"},
        {"say \"hi\".bin", "Windows does not allow"},
        {"COM\xC2\xB9", "device name"}, // COM¹
        {"com\xC2\xB2.txt", "device name"},
        {"COM\xC2\xB3", "device name"},
        {"LPT\xC2\xB9.bin", "device name"},
        {"lpt\xC2\xB2", "device name"},
        {"LPT\xC2\xB3", "device name"},
        {"CON .bin", "device name"},
        {"\xFF.bin", "not valid UTF-8"},
        {"\xC3.bin", "not valid UTF-8"},             // a character cut short
        {"\xC0\xAE.bin", "not valid UTF-8"},         // an overlong '.'
        {"\xED\xA0\x80.bin", "not valid UTF-8"},     // a surrogate
        {"\xF4\x90\x80\x80.bin", "not valid UTF-8"}, // past U+10FFFF
        {"\x80.bin", "not valid UTF-8"},             // a continuation byte alone
        {"evil\xE2\x80\xAEnib.exe", "direction"},    // U+202E, shows as "evilexe.bin"
        {"a\xE2\x80\xAA.bin", "direction"},          // U+202A
        {"a\xE2\x81\xA6.bin", "direction"},          // U+2066
        {"a\xE2\x81\xA9.bin", "direction"},          // U+2069
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string why = CheckNewMemberName(c.name).str();
        if (!c.says)
        {
            EXPECT_EQ(why, "");
            continue;
        }
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        // The packer refuses it, as an image's own name and as a file a cue sheet names.
        CMemoryFileSystem fs;
        fs.Put(c.name, Mode1Image(2));
        PackReport report;
        ArchiveResult result = Pack(fs, c.name, {}, {}, report);
        EXPECT_EQ(result.outcome, ArchiveOutcome::BadName) << result.message.str();
        EXPECT_EQ(fs.FileCount(), 1u) << "an archive or a temporary was left";
        if (std::string_view(c.name).find('"') != std::string_view::npos)
            continue; // a cue sheet cannot name it
        fs.Put("x.cue", Text(std::string("FILE \"") + c.name +
                             "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"));
        result = Pack(fs, "x.cue", {}, {}, report);
        EXPECT_EQ(result.outcome, ArchiveOutcome::BadName) << result.message.str();
        EXPECT_NE(result.message.str().find(c.says), std::string::npos) << result.message.str();
        EXPECT_EQ(fs.FileCount(), 2u) << "an archive or a temporary was left";
    }
}

// ---- The jobs of one command -------------------------------------------------------------------

TEST(CommandOutputs, TwoInputsThatWouldWriteOneFileStopTheCommand)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<CString>> outputs; ///< each input's
        std::size_t clashes;
    };
    const Case cases[] = {
        {"apart", {{"a.zorv"}, {"b.zorv"}, {"d/a.zorv"}}, 0},
        {"one name", {{"a.bin.data", "a.bin.mode"}, {"b.zorv"}, {"a.bin.mode"}}, 1},
        {"equal but for case", {{"Game.zorv"}, {"GAME.ZORV"}}, 1},
        {"one input naming a file twice", {{"x.bin", "x.bin"}}, 0},
        {"three on one", {{"a.zorv"}, {"a.zorv"}, {"A.zorv"}}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        std::vector<CString> inputs;
        for (std::size_t k = 0; k < c.outputs.size(); ++k)
            inputs.push_back(CString("in") + CString(std::to_string(k)));
        CCommandOutputs outputs(fs, {});
        std::vector<CCommandOutputs::Clash> clashes;
        const bool planned = outputs.Plan(
            inputs,
            [&](const CString& input) { return c.outputs[std::stoul(input.str().substr(2))]; },
            clashes);
        EXPECT_EQ(planned, c.clashes == 0);
        ASSERT_EQ(clashes.size(), c.clashes);
        if (c.clashes)
        {
            EXPECT_EQ(clashes[0].other, "in0");
        }
    }
}

// A file a job wrote is never written by a later job of the command, even under another name
// (a second link to it); a file that was there and that the job left alone stays writable.
TEST(CommandOutputs, NoJobWritesAFileAnEarlierOneWrote)
{
    CMemoryFileSystem fs;
    fs.Put("kept.bin", Bytes(3, 1));
    fs.Put("read.bin", Bytes(3, 2));
    FileStatus read;
    ASSERT_TRUE(fs.Stat("read.bin", read));
    CCommandOutputs outputs(fs, {read.id});
    std::vector<CCommandOutputs::Clash> clashes;
    ASSERT_TRUE(outputs.Plan(
        {"first", "second"},
        [](const CString& input)
        {
            return input == "first" ? std::vector<CString>{"new.bin", "kept.bin"}
                                    : std::vector<CString>{"link.bin"};
        },
        clashes));
    CString reason;
    ASSERT_TRUE(outputs.BeforeJob(0, reason)) << reason.str();
    fs.Put("new.bin", Bytes(4, 3)); // the first job writes new.bin and leaves kept.bin
    outputs.AfterJob(0);
    FileStatus written;
    ASSERT_TRUE(fs.Stat("new.bin", written));
    EXPECT_EQ(outputs.Protected(), (std::vector<FileId>{read.id, written.id}));

    fs.Link("new.bin", "link.bin");
    EXPECT_FALSE(outputs.BeforeJob(1, reason));
    EXPECT_EQ(reason.str(), "\"link.bin\" was written by this command, for \"first\"; it is not "
                            "replaced");
}

// ---- Cue sheets --------------------------------------------------------------------------------

// Only a BINARY file whose tracks all hold 2352-byte sectors is packed as sectors; a WAVE file
// or a track of 2048-byte sectors is packed as the bytes it is, and comes back the same; a
// TRACK without an INDEX says nothing of where it starts, and the sheet is refused.
TEST(PackCueSheets, WhatUnusualTracksArePackedAs)
{
    const Bytes sectors = Mode1Image(6);
    Bytes cooked;
    for (int i = 0; i < 5; ++i)
    {
        const Bytes user(2048, static_cast<std::uint8_t>(0x40 + i));
        cooked.insert(cooked.end(), user.begin(), user.end());
    }
    const Bytes wave = Concat({Text("RIFF\x24\x10\x01\x01WAVEfmt "), Bytes(4096, 0x11)});
    struct Case
    {
        const char* name;
        std::string cue;
        std::vector<std::pair<std::string, Bytes>> files;
        std::vector<MemberKind> kinds; ///< the members after the sheet's own; empty: refused
        const char* says;              ///< the refusal
    };
    const Case cases[] = {
        {"a WAVE file",
         "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
         "FILE \"b.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
         {{"a.bin", sectors}, {"b.wav", wave}},
         {MemberKind::Sectors, MemberKind::Bytes},
         nullptr},
        {"a MODE1/2048 track",
         "FILE \"d.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
         {{"d.iso", cooked}},
         {MemberKind::Bytes},
         nullptr},
        {"a MODE1/2048 track beside a 2352-byte one in one file",
         "FILE \"m.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:00:03\n",
         {{"m.bin", sectors}},
         {MemberKind::Bytes},
         nullptr},
        {"a TRACK without INDEX",
         "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n",
         {{"a.bin", sectors}},
         {},
         "line 4: TRACK 02 has no INDEX"},
        {"the only TRACK without INDEX",
         "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n",
         {{"a.bin", sectors}},
         {},
         "line 2: TRACK 01 has no INDEX"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.Put("x.cue", Text(c.cue));
        for (const auto& [name, bytes] : c.files)
            fs.Put(name, bytes);
        PackReport report;
        const ArchiveResult result = Pack(fs, "x.cue", {}, {}, report);
        if (c.kinds.empty())
        {
            EXPECT_EQ(result.outcome, ArchiveOutcome::BadInput) << result.message.str();
            EXPECT_NE(result.message.str().find(c.says), std::string::npos) << result.message.str();
            EXPECT_FALSE(fs.Exists("x.zorv"));
            EXPECT_EQ(fs.FileCount(), c.files.size() + 1) << "a temporary was left";
            continue;
        }
        ASSERT_TRUE(result.Succeeded()) << result.message.str();
        ASSERT_EQ(report.members.size(), c.kinds.size() + 1);
        for (std::size_t m = 0; m < c.kinds.size(); ++m)
            EXPECT_EQ(report.members[m + 1].kind, c.kinds[m]) << report.members[m + 1].name.str();
        auto expected = c.files;
        expected.push_back({"x.cue", Text(c.cue)});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Unpacked(fs, "x.zorv"), expected);
    }
}
} // namespace
