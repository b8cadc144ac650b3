/*
 * Tests the hashing of disc images from the digest code up to whole split and rejoin jobs.
 * CImageHashes is fed bytes directly or through CHashThread, and its SHA-1 is what a checksum file
 * stores as a line of text. CImageChecksum ties this to a CSplitJob: it is told to write or expect
 * a checksum file, then attached, and only then does the job begin. The files live in memory,
 * where reads and writes can be made to fail on demand. Most expectations on jobs compare against
 * a SHA-1 taken straight from the image bytes, outside the job.
 */
#include "jobs/file_hash.h"
#include "jobs/hash_thread.h"
#include "split/image_checksum.h"
#include "support/lying_file_system.h"
#include "support/no_hash_threads.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <system_error>

namespace
{
struct HashVector
{
    const char* name;
    std::string input;
    ImageDigests expected;
};

// Published check values: RFC 1321's and FIPS 180's test messages, and CRC-32's check value
// for "123456789" (cbf43926).
const HashVector HASH_VECTORS[] = {
    {"empty",
     "",
     {"00000000", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
    {"abc",
     "abc",
     {"352441c2", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"}},
    {"check string",
     "123456789",
     {"cbf43926", "25f9e794323b453885f5181f1b624d0b", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"}},
    {"quick brown fox",
     "The quick brown fox jumps over the lazy dog",
     {"414fa339", "9e107d9d372bb6826bd81d3542a419d6", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"}},
    {"a million a",
     std::string(1000000, 'a'),
     {"dc25bfbc", "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}},
};

// Compares field by field so that a failure names the digest that is wrong. An empty expected
// field demands an empty result, which is how the tests check that a digest not asked for is not
// filled in.
void ExpectDigests(const ImageDigests& actual, const ImageDigests& expected)
{
    EXPECT_EQ(actual.crc32, expected.crc32);
    EXPECT_EQ(actual.md5, expected.md5);
    EXPECT_EQ(actual.sha1, expected.sha1);
}

Bytes FromText(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string Text(const CString& text)
{
    return text.str();
}
} // namespace

// Each vector must give the same digests whole, in pieces, after a Reset and with a single
// algorithm selected.
TEST(ImageHashes, KnownVectorsWholeAndInPieces)
{
    for (const HashVector& v : HASH_VECTORS)
    {
        SCOPED_TRACE(v.name);
        CImageHashes whole;
        ASSERT_TRUE(whole.IsReady()) << whole.GetErrorText().c_str();
        whole.Update(v.input.data(), v.input.size());
        ExpectDigests(whole.Finish(), v.expected);
        EXPECT_EQ(whole.GetSize(), v.input.size());

        // Pieces of awkward sizes, as a job's steps hand them over; then the same object again.
        CImageHashes pieces;
        // The second round shows that Reset makes a finished object usable again with nothing
        // carried over from the first.
        for (int round = 0; round < 2; ++round)
        {
            pieces.Reset();
            // Piece sizes run 1, 4, 13, 40 and so on, and the last is cut to what remains:
            // "123456789" goes in as 1, 4 and 4 bytes. The step adds the old size to the position
            // before it computes the next one, so the order of the two expressions matters. For
            // the empty vector the loop never calls Update, and Finish must still give the digests
            // of no bytes.
            for (std::size_t at = 0, piece = 1; at < v.input.size();
                 at += piece, piece = piece * 3 + 1)
                pieces.Update(v.input.data() + at, std::min(piece, v.input.size() - at));
            ExpectDigests(pieces.Finish(), v.expected);
            pieces.Update("late", 4); // ignored once finished
            ExpectDigests(pieces.Finish(), v.expected);
        }

        CImageHashes sha1Only(HashSet::Sha1Only);
        sha1Only.Update(v.input.data(), v.input.size());
        ExpectDigests(sha1Only.Finish(), {"", "", v.expected.sha1});

        // The CRC alone, streamed and of one buffer, as the archive's checksums take it.
        CImageHashes crcOnly(HashSet::Crc32Only);
        ASSERT_TRUE(crcOnly.IsReady()) << crcOnly.GetErrorText().c_str();
        crcOnly.Update(v.input.data(), v.input.size());
        ExpectDigests(crcOnly.Finish(), {v.expected.crc32, "", ""});
        // The free function takes one buffer and returns the CRC as a number, so the expected text
        // is converted from hex before the comparison.
        std::uint32_t crc = 0;
        ASSERT_TRUE(Crc32(v.input.data(), v.input.size(), crc));
        EXPECT_EQ(crc, std::stoul(Text(v.expected.crc32), nullptr, 16));
    }
}

// Hashes the same bytes directly and through CHashThread, and expects equal digests and an equal
// byte count.
TEST(ImageHashes, OnASecondThreadTheDigestsAreTheSame)
{
    // Several of the thread's blocks, in pieces that straddle them.
    Bytes input(5 * 1024 * 1024 + 12345);
    // Repeatable bytes that vary, because pieces hashed in the wrong order would go unnoticed if
    // the input were one repeated value.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<BYTE>(i * 2654435761u >> 13);
    CImageHashes direct;
    direct.Update(input.data(), input.size());
    const ImageDigests expected = direct.Finish();

    CImageHashes hashes;
    for (int round = 0; round < 2; ++round)
    {
        hashes.Reset();
        // Created after the Reset and destroyed at the end of the round, so no thread is using the
        // hashes when the next round resets them.
        CHashThread thread(hashes);
        // Sizes run 1, 2359, 18865, 134407, then 943201 wrapped to 243201, and stay below 700000.
        // This mixes tiny pieces with large ones at uneven offsets.
        for (std::size_t at = 0, piece = 1; at < input.size();
             at += piece, piece = (piece * 7 + 2352) % 700000)
            thread.Update(input.data() + at, std::min(piece, input.size() - at));
        // Update may return with bytes still queued. Drain has to come before the size and digests
        // are read, or they could cover only part of the input.
        thread.Drain();
        EXPECT_EQ(hashes.GetSize(), input.size());
        ExpectDigests(hashes.Finish(), expected);
    }
    {
        // A job abandoned with bytes still queued: the thread ends without them.
        CImageHashes dropped;
        // Declared after the hashes it works on, so it is destroyed first and the hashes outlive
        // it. There is no Drain here on purpose: the destructor alone must end the thread.
        CHashThread thread(dropped);
        thread.Update(input.data(), input.size());
    }
}

// Formats a line, parses it back to the same digest and checks the name of the checksum file, all
// for the same image path.
TEST(ChecksumFile, WrittenAsSha1sumWritesIt)
{
    const CString sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    // Only the last part of the path goes into the line. A name with a backslash or line break is
    // escaped and the whole line then starts with a backslash, so a line feed in the name becomes
    // a backslash and an n and the entry still takes one line.
    const struct
    {
        const char* image;
        const char* expected;
    } cases[] = {
        {"/some/folder/game.bin", "a9993e364706816aba3e25717850c26c9cd0d89d  game.bin\n"},
        {"game.bin", "a9993e364706816aba3e25717850c26c9cd0d89d  game.bin\n"},
        {"dir/two words.img", "a9993e364706816aba3e25717850c26c9cd0d89d  two words.img\n"},
#ifdef _WIN32
        // A backslash separates folders there, as a drive's colon does.
        {"dir/a\\b", "a9993e364706816aba3e25717850c26c9cd0d89d  b\n"},
        {"C:game.bin", "a9993e364706816aba3e25717850c26c9cd0d89d  game.bin\n"},
#else
        {"dir/a\\b", "\\a9993e364706816aba3e25717850c26c9cd0d89d  a\\\\b\n"},
#endif
        {"dir/new\nline\r", "\\a9993e364706816aba3e25717850c26c9cd0d89d  new\\nline\\r\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.image);
        EXPECT_EQ(Text(FormatChecksumFile(sha1, c.image)), c.expected);
        CString parsed, reason;
        // Reading back the expected text, not the formatted one, keeps the parser's check
        // independent of the formatter. For escaped names it also shows that the leading backslash
        // is not taken as part of the digest.
        ASSERT_TRUE(ParseChecksumFile(c.expected, c.image, parsed, reason)) << reason.c_str();
        EXPECT_EQ(parsed, sha1);
        // Unlike the name inside the file, this path keeps its folders and is not escaped: the
        // suffix is simply appended.
        EXPECT_EQ(Text(ChecksumPathForImage(c.image)), std::string(c.image) + ".sha1");
    }
}

TEST(ChecksumFile, ParsesWhatSha1sumAcceptsAndRefusesTheRest)
{
    const std::string a = "a9993e364706816aba3e25717850c26c9cd0d89d";
    const std::string b = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    // The expected digest is given as the letter of one of the two strings above, which the end of
    // the loop turns into the full text. A lone line is accepted whatever name it carries, so a
    // renamed image can still be checked. With several lines one must name the image, or the file
    // is refused. A malformed line spoils the file even when a good line for the image comes
    // before it.
    const struct
    {
        const char* name;
        std::string text;
        const char* expectedSha1; ///< nullptr: refused
        const char* expectedReason;
    } cases[] = {
        {"plain", a + "  x.bin\n", "a", ""},
        {"no final line break", a + "  x.bin", "a", ""},
        {"binary-mode marker", a + " *x.bin\n", "a", ""},
        {"upper case, CRLF", "A9993E364706816ABA3E25717850C26C9CD0D89D  x.bin\r\n", "a", ""},
        {"blank lines around", "\n  \n" + a + "  x.bin\n\n", "a", ""},
        {"the image's line among others", b + "  other.bin\n" + a + "  x.bin\n", "a", ""},
        {"one line, renamed image", b + "  old-name.bin\n", "b", ""},
        {"empty", "", nullptr, "it holds no SHA-1"},
        {"only blank lines", "\n \n", nullptr, "it holds no SHA-1"},
        {"short digest", a.substr(1) + "  x.bin\n", nullptr, "line 1 is not"},
        {"not hex", "g" + a.substr(1) + "  x.bin\n", nullptr, "line 1 is not"},
        {"one space", a + " x.bin\n", nullptr, "line 1 is not"},
        {"no name", a + "  \n", nullptr, "line 1 is not"},
        {"other tool's form", "SHA1 (x.bin) = " + a + "\n", nullptr, "line 1 is not"},
        {"bad escape", "\\" + a + "  x\\q\n", nullptr, "line 1 is not"},
        {"garbage on a later line", a + "  x.bin\nhello\n", nullptr, "line 2 is not"},
        {"several lines, none for the image", a + "  y.bin\n" + b + "  z.bin\n", nullptr,
         "it has no line for \"x.bin\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CString sha1, reason;
        // The image is passed with a folder while the lines hold bare names, so the lookup has to
        // use the last part of the path, "x.bin".
        const bool parsed = ParseChecksumFile(c.text, "/dir/x.bin", sha1, reason);
        if (!c.expectedSha1)
        {
            EXPECT_FALSE(parsed);
            EXPECT_NE(Text(reason).find(c.expectedReason), std::string::npos) << reason.c_str();
            continue;
        }
        ASSERT_TRUE(parsed) << reason.c_str();
        EXPECT_EQ(Text(sha1), std::string(c.expectedSha1) == "a" ? a : b);
    }
}

// Separates four results: no file, a usable file, a file that cannot be read and a file whose
// content is wrong. A caller can then go on without a checksum only when there really is none.
TEST(ChecksumFile, ReadThroughTheFileSystemReportsEveryProblem)
{
    const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    // The setup functions are lambdas without captures, as a plain function pointer requires, so
    // the digest is passed to them as an argument. The oversized file is 2 MiB of spaces, which as
    // text would merely hold no SHA-1. Expecting "too large" shows that the size is judged first.
    const struct
    {
        const char* name;
        void (*setUp)(CMemoryFileSystem&, const std::string&);
        const char* linkTo; ///< img.sha1 is a symbolic link to this name; nullptr: no link
        ChecksumFileState expected;
        const char* expectedReason;
    } cases[] = {
        {"absent", [](CMemoryFileSystem&, const std::string&) {}, nullptr,
         ChecksumFileState::Absent, ""},
        {"good",
         [](CMemoryFileSystem& fs, const std::string& s)
         { fs.Put("img.sha1", FromText(s + "  img\n")); },
         nullptr, ChecksumFileState::Read, ""},
        {"a folder", [](CMemoryFileSystem& fs, const std::string&) { fs.PutFolder("img.sha1"); },
         nullptr, ChecksumFileState::Unreadable,
         "Couldn't read the checksum file \"img.sha1\": it is a folder"},
        {"a read error",
         [](CMemoryFileSystem& fs, const std::string& s)
         {
             fs.Put("img.sha1", FromText(s + "  img\n"));
             // The suffix aims the failure at the checksum file. A read that breaks off must be
             // reported as unreadable, not parsed as a short and malformed line.
             fs.m_failReadSuffix = ".sha1";
             fs.m_failReadAfter = 10;
         },
         nullptr, ChecksumFileState::Unreadable, "\"img.sha1\": Input/output error"},
        {"garbage",
         [](CMemoryFileSystem& fs, const std::string&)
         { fs.Put("img.sha1", FromText("not a checksum\n")); },
         nullptr, ChecksumFileState::Malformed,
         "The checksum file \"img.sha1\" cannot be used: line 1 is not"},
        {"too large",
         [](CMemoryFileSystem& fs, const std::string&) { fs.Put("img.sha1", Bytes(2 << 20, ' ')); },
         nullptr, ChecksumFileState::Malformed, "is too large to be one"},
        {"a symbolic link that leads nowhere", [](CMemoryFileSystem&, const std::string&) {},
         "gone.sha1", ChecksumFileState::Unreadable,
         "The checksum file \"img.sha1\" cannot be used: it is a symbolic link to a file that "
         "does not exist."},
        {"a symbolic link to a checksum file",
         [](CMemoryFileSystem& fs, const std::string& s)
         { fs.Put("elsewhere.sha1", FromText(s + "  img\n")); },
         "elsewhere.sha1", ChecksumFileState::Read, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem files;
        // Wraps the memory file system to add symbolic links. The setup fills the inner one, while
        // the code under test reads through the wrapper and sees both.
        CLyingFileSystem fs(files);
        c.setUp(files, sha1);
        // "gone.sha1" is never created, so that link leads nowhere. It must count as unreadable
        // and not as absent, because something does occupy the checksum file's name.
        if (c.linkTo)
            fs.Symlink(c.linkTo, "img.sha1");
        CString read, reason;
        EXPECT_EQ(ReadChecksumFile(fs, "img", read, reason), c.expected);
        EXPECT_NE(Text(reason).find(c.expectedReason), std::string::npos) << reason.c_str();
        if (c.expected == ChecksumFileState::Read)
        {
            EXPECT_EQ(Text(read), sha1);
        }
    }
}

namespace
{
/// An image of a few real-shaped sectors and a partial one.
Bytes SmallImage()
{
    // A fixed seed gives the same image on every call. The elements of a braced list are evaluated
    // from left to right, so the draws from the generator also keep their order.
    std::mt19937 rng(7);
    return Concat({MakeSector(SECTOR_MODE1, 150, RandomBytes(rng, 2048)),
                   MakeSector(SECTOR_MODE2_FORM2, 151, RandomBytes(rng, 2324)),
                   Bytes(SECTOR_SIZE, 0), RandomBytes(rng, 1000)});
}

// The reference digest for the job tests, computed in one call with neither a job nor a second
// thread involved.
CString Sha1Of(const Bytes& bytes)
{
    CImageHashes hashes(HashSet::Sha1Only);
    hashes.Update(bytes.data(), bytes.size());
    return hashes.Finish().sha1;
}

/// Rejoins "img.mode" in `fs`, checked by `checksum` against the pair's checksum file, which
/// must be there; the job's outcome and its text.
JobOutcome RejoinChecked(CMemoryFileSystem& fs, CImageChecksum& checksum, CString& text)
{
    CSplitJob job(fs);
    CString reason;
    // An EXPECT and not an ASSERT, because the fatal form returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(checksum.ExpectChecksumFile(fs, "img", reason), ChecksumFileState::Read)
        << reason.c_str();
    // The order matters: the expected digest is loaded first, then the checksum is attached, and
    // both happen before the job begins. The checksum belongs to the caller, so its digests can
    // still be read after the job is gone.
    checksum.Attach(job);
    // Idle stands for a job that could not begin. No test expects it, so a failed setup shows up
    // as a wrong outcome.
    if (job.BeginRejoin("img.mode") != JobSetup::Ok)
        return JobOutcome::Idle;
    RunToEnd(job);
    text = job.GetOutcomeText();
    return job.GetOutcome();
}

/// Splits "img" in `fs` with its checksum file; the job's outcome.
JobOutcome SplitWithChecksum(CMemoryFileSystem& fs, bool verify = false, bool background = false)
{
    CSplitJob job(fs);
    job.SetVerify(verify);
    CImageChecksum checksum;
    checksum.SetBackground(background);
    // The checksum file is announced to the job before it begins, so that setup can refuse a name
    // already taken and the file can be committed or dropped along with the pair.
    checksum.WriteChecksumFile(job, "img");
    checksum.Attach(job);
    if (job.BeginSplit("img") != JobSetup::Ok)
        return JobOutcome::Idle;
    RunToEnd(job);
    return job.GetOutcome();
}
} // namespace

// The checksum file must come out the same in all four combinations of verifying and background
// hashing, holding the digest of the whole image and its bare name.
TEST(ImageChecksum, ASplitCommitsTheChecksumFileWithThePair)
{
    const Bytes image = SmallImage();
    for (bool verify : {false, true})
        for (bool background : {false, true})
        {
            SCOPED_TRACE(testing::Message()
                         << "verify " << verify << ", background " << background);
            CMemoryFileSystem fs;
            fs.Put("img", image);
            ASSERT_EQ(SplitWithChecksum(fs, verify, background), JobOutcome::Succeeded);
            Bytes sidecar;
            ASSERT_TRUE(fs.Get("img.sha1", sidecar));
            EXPECT_EQ(std::string(sidecar.begin(), sidecar.end()), Text(Sha1Of(image)) + "  img\n");
        }
}

// Background hashing is only a wish: when no thread can be started, split and rejoin must still
// succeed with the right digests.
TEST(ImageChecksum, WithoutAThreadTheJobsOwnStepsHash)
{
    const Bytes image = SmallImage();
    // Prevents hash threads from starting for as long as it lives, so it is held for the whole
    // test.
    const CNoHashThreads noThreads;
    {
        // Proves first that starting a thread really fails here. Otherwise the jobs below could
        // run on a real thread and pass without touching the fallback.
        CImageHashes hashes;
        EXPECT_THROW(CHashThread thread(hashes), std::system_error) << "the seam is linked";
    }
    CMemoryFileSystem fs;
    fs.Put("img", image);
    ASSERT_EQ(SplitWithChecksum(fs, true, true), JobOutcome::Succeeded);
    Bytes sidecar;
    ASSERT_TRUE(fs.Get("img.sha1", sidecar));
    EXPECT_EQ(std::string(sidecar.begin(), sidecar.end()), Text(Sha1Of(image)) + "  img\n");

    // The rejoin creates "img" again, so the original is taken away and only the pair and its
    // checksum file remain.
    fs.Remove("img");
    CImageChecksum checksum(HashSet::All);
    checksum.SetBackground(true);
    CString text;
    ASSERT_EQ(RejoinChecked(fs, checksum, text), JobOutcome::Succeeded) << text.c_str();
    EXPECT_EQ(checksum.GetDigests().sha1, Sha1Of(image));
}

// The checksum file shares the fate of the pair, whether the trouble comes at setup or while
// writing.
TEST(ImageChecksum, TheChecksumFileFailsWithThePairAllOrNone)
{
    const Bytes image = SmallImage();
    {
        SCOPED_TRACE("the checksum file exists");
        CMemoryFileSystem fs;
        fs.Put("img", image);
        // The existing file must stop the split before it starts. The count of two below, the
        // image and this old file, shows that no part of the pair was created.
        fs.Put("img.sha1", FromText("old"));
        CSplitJob job(fs);
        CImageChecksum checksum;
        checksum.WriteChecksumFile(job, "img");
        checksum.Attach(job);
        EXPECT_EQ(job.BeginSplit("img"), JobSetup::ExtraFailed);
        EXPECT_EQ(Text(job.GetSetupPath()), "img.sha1");
        EXPECT_EQ(fs.FileCount(), 2u);
    }
    {
        SCOPED_TRACE("writing the checksum file fails");
        CMemoryFileSystem fs;
        fs.Put("img", image);
        // The file is written under a temporary name ending in ".part", so that is the name the
        // failure is aimed at. Afterwards only the image may be left, which means the pair's files
        // are gone too.
        fs.m_failWriteSuffix = ".sha1.part";
        EXPECT_EQ(SplitWithChecksum(fs), JobOutcome::WriteFailed);
        EXPECT_EQ(fs.Names(), std::vector<std::string>{"img"});
    }
}

// Splits an image, damages something, and rejoins with the checksum file as the judge, with and
// without background hashing.
TEST(ImageChecksum, ARejoinIsCheckedAgainstTheChecksumFile)
{
    const Bytes image = SmallImage();
    // The damaged rows change the data file, while the last leaves the pair intact and replaces
    // the digest. There the rebuilt image is right and must still be refused, since the job cannot
    // tell which side is wrong.
    const struct
    {
        const char* name;
        void (*damage)(CMemoryFileSystem&);
        JobOutcome expected;
    } cases[] = {
        {"intact", [](CMemoryFileSystem&) {}, JobOutcome::Succeeded},
        {"one byte of the data file changed",
         [](CMemoryFileSystem& fs) { fs.FlipBits("img.data", 100, 0x40); },
         JobOutcome::CheckFailed},
        {"one byte of a stored field changed",
         [](CMemoryFileSystem& fs)
         { fs.FlipBits("img.data", -1, 0x01); }, // inside the partial sector, kept raw
         JobOutcome::CheckFailed},
        {"the checksum file names another image",
         [](CMemoryFileSystem& fs)
         { fs.Put("img.sha1", FromText("da39a3ee5e6b4b0d3255bfef95601890afd80709  img\n")); },
         JobOutcome::CheckFailed},
    };
    for (const auto& c : cases)
        for (bool background : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", background " << background);
            CMemoryFileSystem fs;
            fs.Put("img", image);
            ASSERT_EQ(SplitWithChecksum(fs), JobOutcome::Succeeded);
            fs.Remove("img");
            // Comes after the split, so the checksum file describes the undamaged image, and
            // before the rejoin, which has to notice the change.
            c.damage(fs);

            CImageChecksum checksum(HashSet::All);
            checksum.SetBackground(background);
            CString text;
            EXPECT_EQ(RejoinChecked(fs, checksum, text), c.expected) << text.c_str();
            Bytes rebuilt;
            if (c.expected == JobOutcome::Succeeded)
            {
                ASSERT_TRUE(fs.Get("img", rebuilt));
                EXPECT_TRUE(rebuilt == image);
                EXPECT_EQ(checksum.GetDigests().sha1, Sha1Of(image));
                // Checking needs only the SHA-1, but with HashSet::All the same pass also yields
                // the MD5, 32 hex digits long.
                EXPECT_EQ(checksum.GetDigests().md5.GetLength(), 32);
                continue;
            }
            EXPECT_FALSE(fs.Get("img", rebuilt)) << "no image takes its name";
            // The three are img.mode, img.data and img.sha1. A failed check must leave the pair in
            // place so that it can be examined or tried again.
            EXPECT_EQ(fs.FileCount(), 3u) << "nor is a temporary left";
            EXPECT_NE(Text(text).find("says"), std::string::npos) << text.c_str();
            EXPECT_NE(Text(text).find("img.sha1"), std::string::npos);
        }
}

// One checksum object used for two pairs: what the first pair's file said never applies to a
// second pair that has no checksum file (or one that cannot be used).
TEST(ImageChecksum, ACheckingForgetsWhatAnEarlierChecksumFileSaid)
{
    CMemoryFileSystem fs;
    fs.Put("img", SmallImage());
    ASSERT_EQ(SplitWithChecksum(fs), JobOutcome::Succeeded);
    fs.Remove("img");
    // A well-formed checksum file whose digest does not belong to "img". If it were remembered,
    // the rejoin below would fail its check.
    fs.Put("other.sha1", FromText("da39a3ee5e6b4b0d3255bfef95601890afd80709  other\n"));
    fs.Put("broken.sha1", FromText("not a checksum\n"));

    for (const char* earlier : {"other", "broken"})
    {
        SCOPED_TRACE(earlier);
        CImageChecksum checksum;
        CString reason;
        // Leaves the object with a digest in the first pass and with a refused file in the second.
        // Neither may affect the next call.
        checksum.ExpectChecksumFile(fs, earlier, reason);
        fs.Remove("img.sha1");
        // Absent has to clear the earlier expectation, so the rejoin that follows runs unchecked
        // and succeeds.
        EXPECT_EQ(checksum.ExpectChecksumFile(fs, "img", reason), ChecksumFileState::Absent);
        CSplitJob job(fs);
        checksum.Attach(job);
        ASSERT_EQ(job.BeginRejoin("img.mode"), JobSetup::Ok);
        RunToEnd(job);
        EXPECT_EQ(job.GetOutcome(), JobOutcome::Succeeded) << job.GetOutcomeText().c_str();
        // Clears the rebuilt image so that the next pass can rejoin to the same name.
        fs.Remove("img");
    }
}

// HashFile must not report success for a file it read only in part or whose length changed on the
// way, because the digest would describe no real file.
TEST(ImageChecksum, HashFileReadsAllOfTheFileOrSaysWhy)
{
    const Bytes image = SmallImage();
    const struct
    {
        const char* name;
        void (*setUp)(CMemoryFileSystem&);
        const char* expectedReason; ///< nullptr: succeeds
    } cases[] = {
        {"whole", [](CMemoryFileSystem&) {}, nullptr},
        {"missing", [](CMemoryFileSystem& fs) { fs.Remove("img"); }, "No such file"},
        {"a folder",
         [](CMemoryFileSystem& fs)
         {
             fs.Remove("img");
             fs.PutFolder("img");
         },
         "it is a folder"},
        {"read error",
         [](CMemoryFileSystem& fs)
         {
             fs.m_failReadSuffix = "img";
             fs.m_failReadAfter = 3000;
         },
         "Input/output error"},
        {"grows while read", [](CMemoryFileSystem& fs) { fs.m_growSuffix = "img"; },
         "changed length"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.Put("img", image);
        c.setUp(fs);
        CImageHashes hashes;
        CString reason;
        ULONGLONG lastSeen = 0;
        // The callback receives the number of bytes done and returns whether to go on. Its last
        // value is compared with the image size below, so progress has to reach the end.
        const bool ok = HashFile(fs, "img", hashes, reason,
                                 [&](ULONGLONG done, ULONGLONG)
                                 {
                                     lastSeen = done;
                                     return true;
                                 });
        if (!c.expectedReason)
        {
            ASSERT_TRUE(ok) << reason.c_str();
            EXPECT_EQ(hashes.Finish().sha1, Sha1Of(image));
            EXPECT_EQ(lastSeen, image.size());
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(Text(reason).find(c.expectedReason), std::string::npos) << reason.c_str();
    }
    // Stopping early is a failure too, never a checksum of part of the file.
    CMemoryFileSystem fs;
    // The callback says stop whenever it is asked, and the 3 MiB file gives HashFile enough to
    // read for the refusal to matter.
    fs.Put("img", Bytes(3 << 20, 1));
    CImageHashes hashes;
    CString reason;
    EXPECT_FALSE(HashFile(fs, "img", hashes, reason, [](ULONGLONG, ULONGLONG) { return false; }));
}
