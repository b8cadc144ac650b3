// The operations the command line runs (compress, decompress, verify, hash, describe), in memory
// with faults on demand: what each writes, what it refuses, what it reports, and that an
// interrupt leaves nothing behind.

#include "split/image_checksum.h"
#include "split/operations.h"
#include "support/lying_file_system.h"
#include "support/test_support.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace
{
/// Watches an operation: records which files it worked on, runs a test's events as it goes,
/// and says stop after a number of polls.
class CScriptedObserver final : public IOperationObserver
{
public:
    /// Called with each progress report.
    std::function<void(const std::string& file, double fraction)> onProgress;
    /// Polls answered "go on" before the first "stop"; -1: never stop.
    int stopAfterPolls = -1;
    /// Says stop once it returns true.
    std::function<bool()> stopWhen;
    /// The files progress was reported for, each run of reports once.
    std::vector<std::string> files;

    void Progress(const CString& file, double fraction, ULONGLONG) override
    {
        EXPECT_GE(fraction, 0.0);
        EXPECT_LE(fraction, 1.0);
        // A new entry is made only when the file differs from the last one, so a file that comes
        // back after another is listed again: img, img, img.mode, img gives {img, img.mode, img}.
        // Tests read the phases of an operation from this list.
        if (files.empty() || files.back() != file.str())
            files.push_back(file.str());
        // Called inside the report, after the list is brought up to date, so what it changes is
        // changed while the operation is under way.
        if (onProgress)
            onProgress(file.str(), fraction);
    }
    bool KeepGoing() override
    {
        // A scripted stop comes before the count and does not use up a poll.
        if (stopWhen && stopWhen())
            return false;
        // With stopAfterPolls 3 the first three polls see 0, 1 and 2 and go on, and the fourth
        // sees 3 and stops; with 0 the first one stops. Below zero the counter is not touched.
        return stopAfterPolls < 0 || m_polls++ < stopAfterPolls;
    }

private:
    // Never set back, so a test that counts polls needs a new observer for each operation.
    int m_polls = 0;
};

std::string Text(const CString& text)
{
    return text.str();
}

Bytes FromText(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string TextOf(const CMemoryFileSystem& files, const std::string& name)
{
    Bytes bytes;
    files.Get(name, bytes);
    return std::string(bytes.begin(), bytes.end());
}

/// Forty sectors of every kind a pair stores, and a partial last one.
Bytes TestImage()
{
    std::mt19937 rng(15);
    std::vector<Bytes> sectors;
    // Eight of the 40 sectors are zero (i = 0, 5, up to 35). The other 32 get the kinds 1 to 4 by
    // i % 4, eight of each, because the zero ones take two from each kind. The describe test
    // counts on these numbers.
    for (std::uint32_t i = 0; i < 40; ++i)
        sectors.push_back(i % 5 == 0 ? Bytes(SECTOR_SIZE, 0)
                                     : MakeSector(1 + static_cast<int>(i % 4), FIRST_FRAME + i,
                                                  RandomBytes(rng, 2336),
                                                  static_cast<std::uint32_t>(rng())));
    // Shorter than a sector, so the image ends in a tail, which counts as a 41st record when the
    // pair is described.
    sectors.push_back(RandomBytes(rng, 700));
    return Concat(sectors);
}

CString Sha1Of(const Bytes& bytes)
{
    CImageHashes hashes(HashSet::Sha1Only);
    hashes.Update(bytes.data(), bytes.size());
    return hashes.Finish().sha1;
}

ImageDigests DigestsOf(const Bytes& bytes)
{
    CImageHashes hashes;
    hashes.Update(bytes.data(), bytes.size());
    return hashes.Finish();
}

/// Small steps, so that there are many of them to watch and to stop between.
RunSettings Steps(bool background = false)
{
    // `background` is the second setting; the verify test runs each case with it on and off and
    // expects the same results.
    return {7, background};
}

/// "img" compressed in `files` with its checksum file; the image stays.
void Compressed(CMemoryFileSystem& files, const Bytes& image)
{
    // Done on the plain memory file system before a test sets its faults, so they strike only the
    // operation under test. Callers wrap this in ASSERT_NO_FATAL_FAILURE, since a failed ASSERT
    // here ends only this function and the test would go on without a pair.
    files.Put("img", image);
    CScriptedObserver observer;
    // The checksum file comes from the option's default; the decompress and verify tests depend on
    // "img.sha1" being there.
    CompressOptions options;
    options.run = Steps();
    const CompressResult result = CompressImage(files, "img", options, observer);
    ASSERT_TRUE(result.Succeeded()) << result.reason.c_str();
}
} // namespace

TEST(Compress, WritesThePairAndItsChecksumFileAllOrNothing)
{
    const Bytes image = TestImage();
    const struct
    {
        const char* name;
        bool verify;
        bool checksumFile;
        // Sets the fault on the file system before the operation starts. No case captures
        // anything, so a plain function pointer is enough.
        void (*arm)(CMemoryFileSystem&);
        OperationOutcome expected;
        JobOutcome job;
        // A part of the expected reason; the empty text is found in any reason, so it checks
        // nothing.
        const char* reason;
    } cases[] = {
        {"plain", false, true, [](CMemoryFileSystem&) {}, OperationOutcome::Succeeded,
         JobOutcome::Succeeded, ""},
        {"verified, no checksum file", true, false, [](CMemoryFileSystem&) {},
         OperationOutcome::Succeeded, JobOutcome::Succeeded, ""},
        {"the data file cannot be written", false, true,
         [](CMemoryFileSystem& fs)
         {
             // Outputs are written under their name with ".part" added, and a fault is tied to the
             // end of a name, so this one strikes the data file alone, after 5000 bytes.
             fs.m_failWriteSuffix = "img.data.part";
             fs.m_failWriteAfter = 5000;
         },
         OperationOutcome::Failed, JobOutcome::WriteFailed,
         "Couldn't write the data file \"img.data\": No space left on device"},
        {"the checksum file cannot be written", true, true,
         [](CMemoryFileSystem& fs) { fs.m_failWriteSuffix = "img.sha1.part"; },
         OperationOutcome::Failed, JobOutcome::WriteFailed, "\"img.sha1\""},
        {"the last rename fails", false, true, [](CMemoryFileSystem& fs) { fs.m_failRenameAt = 3; },
         OperationOutcome::Failed, JobOutcome::WriteFailed, "Couldn't give"},
        {"the written pair does not rebuild the image", true, true,
         [](CMemoryFileSystem& fs) { fs.m_corruptWriteSuffix = "img.mode.part"; },
         OperationOutcome::Failed, JobOutcome::VerifyFailed, "img"},
        {"the image cannot be read", false, true,
         [](CMemoryFileSystem& fs)
         {
             // The image is a good deal longer than 10000 bytes, so the failure comes before all
             // of it is read.
             fs.m_failReadSuffix = "img";
             fs.m_failReadAfter = 10000;
         },
         OperationOutcome::Failed, JobOutcome::ReadFailed,
         "Couldn't read the image file \"img\": Input/output error"},
        {"an output exists", false, true,
         [](CMemoryFileSystem& fs) { fs.Put("img.mode", Bytes(3, 3)); },
         OperationOutcome::SetupFailed, JobOutcome::Idle, "it exists already"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem files;
        files.Put("img", image);
        c.arm(files);
        // Taken after the fault is set, since the last case puts an "img.mode" of its own there,
        // which has to be there still at the end.
        const auto before = files.Names();
        CScriptedObserver observer;
        CompressOptions options;
        options.verify = c.verify;
        options.checksumFile = c.checksumFile;
        options.run = Steps();
        const CompressResult result = CompressImage(files, "img", options, observer);
        EXPECT_EQ(result.outcome, c.expected) << result.reason.c_str();
        EXPECT_EQ(result.job, c.job);
        EXPECT_NE(Text(result.reason).find(c.reason), std::string::npos) << result.reason.c_str();
        // The options do not ask for the image to be removed, so it stays even after a success.
        EXPECT_FALSE(result.removed);
        if (c.expected != OperationOutcome::Succeeded)
        {
            // This holds for the third rename too: the three outputs are renamed one after the
            // other, and when the last rename fails the two already in place have to go again.
            EXPECT_EQ(files.Names(), before) << "nothing written stays";
            continue;
        }
        // With verify on the list is the same: no report names a file of the pair.
        EXPECT_EQ(observer.files, std::vector<std::string>{"img"});
        EXPECT_EQ(result.imageBytes, image.size());
        Pair pair;
        ASSERT_TRUE(files.Get("img.data", pair.data));
        ASSERT_TRUE(files.Get("img.mode", pair.mode));
        EXPECT_EQ(result.counts.dataBytes, pair.data.size());
        EXPECT_EQ(result.counts.modeBytes, pair.mode.size());
        Bytes back;
        // Rebuilt from the two files themselves, not taken from what the operation reports.
        ASSERT_EQ(RejoinBytes(pair, back), JobOutcome::Succeeded);
        EXPECT_TRUE(back == image);
        EXPECT_EQ(files.Exists("img.sha1"), c.checksumFile);
        if (c.checksumFile)
        {
            // The file holds one line: 40 hexadecimal digits, two spaces, the image's name.
            EXPECT_EQ(TextOf(files, "img.sha1"), Text(Sha1Of(image)) + "  img\n");
        }
    }
}

namespace
{
/// A fault of the removal's: `before` the compress, or `during` it, at each progress report (of
/// the split, the read-back of the pair, the image read again).
struct RemovalCase
{
    const char* name;
    bool checksumFile;
    // Gets both file systems: `files` holds the bytes, and `lies` sits in front of it and can show
    // the operation something else.
    std::function<void(CMemoryFileSystem&, CLyingFileSystem&)> before;
    // `reports` starts at 0 for each case and is the case's own memory between calls: the helpers
    // below use it to act once, and one case uses it as a phase number.
    std::function<void(CMemoryFileSystem&, CLyingFileSystem&, const std::string& file,
                       double fraction, int& reports)>
        during;
    OperationOutcome expected;
    const char* reason;
    /// What is at "img" afterwards: "image", "other" (another file took the name), or "".
    const char* atImage;
    /// Where the image is when it could not be given its name back; nullptr: nowhere else.
    const char* aside;
    /// The committed pair is changed afterwards, and rebuilds the image no more.
    bool pairChanged = false;
};

const auto NOTHING = [](CMemoryFileSystem&, CLyingFileSystem&) {};
const auto NOTHING_DURING = [](CMemoryFileSystem&, CLyingFileSystem&, const std::string&, double,
                               int&) {};

using During =
    std::function<void(CMemoryFileSystem&, CLyingFileSystem&, const std::string&, double, int&)>;

/// `change` once, at the split's first progress report.
During DuringTheSplit(std::function<void(CMemoryFileSystem&, CLyingFileSystem&)> change)
{
    // `change` is captured by copy, because the parameter is gone by the time the observer calls
    // the function.
    return [change](CMemoryFileSystem& files, CLyingFileSystem& lies, const std::string& file,
                    double, int& reports)
    {
        // The order of the two conditions matters: only reports on "img" count, and the first of
        // them acts. The image is read again later under the same name, and by then `reports` is
        // past 0.
        if (file == "img" && reports++ == 0)
            change(files, lies);
    };
}

/// `change` once, at the split's last progress report: the pair is committed, nothing of the
/// removal has begun.
During AfterTheCommit(std::function<void(CMemoryFileSystem&, CLyingFileSystem&)> change)
{
    return [change](CMemoryFileSystem& files, CLyingFileSystem& lies, const std::string& file,
                    double fraction, int& reports)
    {
        // Reports short of 1.0 leave the counter alone, so the first full one acts. When the image
        // is read again it may reach 1.0 too, but the counter is 1 by then and nothing happens.
        if (file == "img" && fraction == 1.0 && reports++ == 0)
            change(files, lies);
    };
}

Bytes Other(const Bytes& image)
{
    Bytes other = image;
    // One bit differs and the length is the same, so the size cannot give the other file away; it
    // takes the bytes.
    other[12345] ^= 0x10;
    return other;
}
} // namespace

TEST(Compress, RemovesTheImageOnlyWhenThePairRebuildsTheVeryBytesOfTheVeryFile)
{
    const Bytes image = TestImage();
    // NotRemoved is for what is found after the pair was committed: the pair stays and the
    // operation does not delete the image. Refused is for what is there before the start: nothing
    // is written at all.
    const RemovalCase cases[] = {
        {"all well", true, NOTHING, NOTHING_DURING, OperationOutcome::Succeeded, "", "", nullptr},
        {"all well, verified without a checksum file", false, NOTHING, NOTHING_DURING,
         OperationOutcome::Succeeded, "", "", nullptr},
        {"the image's bytes change, nothing else about it does", true, NOTHING,
         DuringTheSplit([](CMemoryFileSystem&, CLyingFileSystem& lies)
                        { lies.ChangeUnseen("img"); }),
         OperationOutcome::NotRemoved,
         "its bytes changed after it was compressed (its SHA-1 is now", "image", nullptr},
        {"another file of the same length gets the image's inode number", true, NOTHING,
         DuringTheSplit(
             [&image](CMemoryFileSystem& files, CLyingFileSystem& lies)
             {
                 FileStatus old;
                 // The inode number has to be read before the image is removed. The new file is
                 // then shown with it, so a comparison of inode numbers finds no change and only
                 // the bytes differ.
                 lies.Stat("img", old);
                 files.Remove("img");
                 files.Put("img", Other(image));
                 lies.Impersonate("img", old.id);
             }),
         OperationOutcome::NotRemoved, "its bytes changed after it was compressed", "other",
         nullptr},
        {"the image is written to after the commit", true, NOTHING,
         AfterTheCommit(
             [](CMemoryFileSystem& files, CLyingFileSystem&)
             {
                 // Overwrites the first byte in place. It was 0, since the first sector is all
                 // zeros, so the bytes do change while the length stays.
                 auto file = files.NewFile();
                 file->Open("img", CFile::modeReadWrite);
                 file->Write("x", 1);
             }),
         OperationOutcome::NotRemoved, "it changed after it was compressed", "changed", nullptr},
        {"another file takes the image's name", true, NOTHING,
         DuringTheSplit([&image](CMemoryFileSystem& files, CLyingFileSystem&)
                        { files.Put("img", Other(image)); }),
         OperationOutcome::NotRemoved, "it changed after it was compressed", "other", nullptr},
        {"the image is gone", true, NOTHING,
         DuringTheSplit([](CMemoryFileSystem& files, CLyingFileSystem&) { files.Remove("img"); }),
         OperationOutcome::NotRemoved, "it changed after it was compressed", "", nullptr},
        {"the image's name becomes a symbolic link to it", true, NOTHING,
         DuringTheSplit(
             [](CMemoryFileSystem& files, CLyingFileSystem& lies)
             {
                 // The image's bytes can still be read under its name, through the link; it is the
                 // kind of the entry that changed.
                 files.Rename("img", "real", false);
                 lies.Symlink("real", "img");
             }),
         OperationOutcome::NotRemoved, "it is a symbolic link now", "link", nullptr},
        {"the data file changes after the commit", true, NOTHING,
         AfterTheCommit([](CMemoryFileSystem& files, CLyingFileSystem&)
                        { files.FlipBits("img.data", 10, 0x08); }),
         OperationOutcome::NotRemoved, "The rebuilt image has SHA-1", "image", nullptr, true},
        {"the checksum file is replaced after the commit", true, NOTHING,
         AfterTheCommit([](CMemoryFileSystem& files, CLyingFileSystem&)
                        { files.Put("img.sha1", FromText(std::string(40, '0') + "  img\n")); }),
         OperationOutcome::NotRemoved,
         "the checksum file \"img.sha1\" does not hold the image's SHA-1", "image", nullptr},
        {"a checksum file appears though none is written", false, NOTHING,
         AfterTheCommit([](CMemoryFileSystem& files, CLyingFileSystem&)
                        { files.Put("img.sha1", FromText(std::string(40, '0') + "  img\n")); }),
         OperationOutcome::NotRemoved, "a checksum file \"img.sha1\" appeared", "image", nullptr},
        {"another file takes the name while the image is aside", true, NOTHING,
         [&image](CMemoryFileSystem& files, CLyingFileSystem& lies, const std::string& file, double,
                  int& reports)
         {
             // Three phases share `reports`. While it is 0 the image is being split and its bytes
             // are made to change unseen, so that the later check has to fail.
             if (file == "img" && reports == 0)
                 lies.ChangeUnseen("img");
             // The pair is being read back now; the next report on "img" belongs to the second
             // reading of the image.
             if (file == "img.mode")
                 reports = 1;
             else if (file == "img" && reports == 1)
             {
                 // The image is read again under its aside name now.
                 files.Put("img", Other(image));
                 // Keeps the other file from being put there twice. The image has failed its check
                 // and now finds its name taken.
                 reports = 2;
             }
         },
         OperationOutcome::NotRemoved,
         "; it was left as \"img.part\", since it could not be given its name back: File exists",
         "other", "img.part"},
        {"a symbolic link is refused before anything is written", true,
         [](CMemoryFileSystem& files, CLyingFileSystem& lies)
         {
             files.Rename("img", "real", false);
             lies.Symlink("real", "img");
         },
         NOTHING_DURING, OperationOutcome::Refused, "it is a symbolic link", "link", nullptr},
        {"an older checksum file without one written is refused before anything is written", false,
         [](CMemoryFileSystem& files, CLyingFileSystem&)
         { files.Put("img.sha1", FromText(std::string(40, '0') + "  img\n")); },
         NOTHING_DURING, OperationOutcome::Refused,
         "the checksum file \"img.sha1\" is there and would be left beside the new pair", "image",
         nullptr},
        {"a checksum file leading nowhere is there too", false,
         [](CMemoryFileSystem&, CLyingFileSystem& lies) { lies.Symlink("gone", "img.sha1"); },
         NOTHING_DURING, OperationOutcome::Refused, "the checksum file \"img.sha1\" is there",
         "image", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem files;
        // The operation runs on `lies`, and the checks read `files` beneath it. ChangeUnseen shows
        // only through `lies`: the bytes in `files` stay those of the image, which is why that
        // case expects "image".
        CLyingFileSystem lies(files);
        files.Put("img", image);
        c.before(files, lies);
        int reports = 0;
        CScriptedObserver observer;
        observer.onProgress = [&](const std::string& file, double fraction)
        { c.during(files, lies, file, fraction, reports); };
        CompressOptions options;
        options.verify = true;
        options.checksumFile = c.checksumFile;
        options.removeImage = true;
        options.run = Steps();
        const CompressResult result = CompressImage(lies, "img", options, observer);
        EXPECT_EQ(result.outcome, c.expected) << result.reason.c_str();
        EXPECT_NE(Text(result.reason).find(c.reason), std::string::npos) << result.reason.c_str();
        EXPECT_EQ(result.removed, c.expected == OperationOutcome::Succeeded);
        EXPECT_FALSE(result.interrupted);
        if (c.expected != OperationOutcome::Refused)
        {
            // The pair is committed whatever becomes of the image, and rebuilds it.
            Pair pair;
            ASSERT_TRUE(files.Get("img.data", pair.data));
            ASSERT_TRUE(files.Get("img.mode", pair.mode));
            Bytes back;
            // Both sides are truth values: the pair has to rebuild the image, except in the case
            // that changes the data file, where it must fail to.
            EXPECT_EQ(RejoinBytes(pair, back) == JobOutcome::Succeeded && back == image,
                      !c.pairChanged);
        }
        else
        {
            EXPECT_FALSE(files.Exists("img.data")) << "refused before anything was written";
        }
        Bytes at;
        // For "link" the name is a symbolic link and the bytes are under "real"; for the empty
        // text there is no entry at all; for "changed" the length is the same and the bytes are
        // not; "image" and "other" are compared byte for byte.
        const std::string atImage = c.atImage;
        if (atImage == "link")
            EXPECT_TRUE(lies.IsLink("img") && files.Get("real", at) && at == image);
        else if (atImage.empty())
            EXPECT_FALSE(files.Exists("img") || lies.IsLink("img"));
        else if (atImage == "changed")
            EXPECT_TRUE(files.Get("img", at) && at != image && at.size() == image.size());
        else
            EXPECT_TRUE(files.Get("img", at) && at == (atImage == "image" ? image : Other(image)));
        if (c.aside)
        {
            EXPECT_TRUE(files.Get(c.aside, at) && at == image) << "the image under its aside name";
        }
        // No temporary or aside name may be left over, but for the one the case expects.
        for (const std::string& name : files.Names())
        {
            if (!c.aside || name != c.aside)
            {
                EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            }
        }
        if (c.expected == OperationOutcome::Succeeded)
        {
            // The image is gone, and the pair stands alone or with its checksum file.
            EXPECT_EQ(files.Names(),
                      (c.checksumFile ? std::vector<std::string>{"img.data", "img.mode", "img.sha1"}
                                      : std::vector<std::string>{"img.data", "img.mode"}));
            EXPECT_EQ(observer.files, (std::vector<std::string>{"img", "img.mode", "img"}))
                << "split, pair read back, image read again";
        }
    }
}

TEST(Compress, AnInterruptDuringTheRemovalKeepsTheImage)
{
    const Bytes image = TestImage();
    const struct
    {
        std::size_t phases; ///< stop once this many have reported progress
        const char* reason;
    } cases[] = {
        {2, "interrupted while the pair was read back"},
        {3, "interrupted while it was read again"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reason);
        CMemoryFileSystem files;
        files.Put("img", image);
        CScriptedObserver observer;
        // The list grows by one entry at the first report of each phase: 2 is reached with
        // "img.mode", when the pair is read back, and 3 when "img" comes again. The next poll
        // after that stops.
        observer.stopWhen = [&] { return observer.files.size() == c.phases; };
        CompressOptions options;
        options.removeImage = true;
        options.run = Steps();
        const CompressResult result = CompressImage(files, "img", options, observer);
        // Not Interrupted: the pair was complete before the stop, so the result is a pair with its
        // image kept, and `interrupted` says why.
        ASSERT_EQ(result.outcome, OperationOutcome::NotRemoved) << result.reason.c_str();
        EXPECT_TRUE(result.interrupted);
        EXPECT_EQ(Text(result.reason), c.reason);
        // The image has its own name again, with no aside name left.
        EXPECT_EQ(files.Names(),
                  (std::vector<std::string>{"img", "img.data", "img.mode", "img.sha1"}));
        Bytes kept;
        ASSERT_TRUE(files.Get("img", kept));
        EXPECT_TRUE(kept == image);
    }
}

TEST(Decompress, ChecksTheImageAgainstThePairsChecksumFile)
{
    const Bytes image = TestImage();
    const std::string good = Text(Sha1Of(image)) + "  img\n";
    const struct
    {
        const char* name;
        // Runs after the pair was made and the image removed, so a fault set here meets the
        // decompress alone.
        std::function<void(CMemoryFileSystem&, CLyingFileSystem&)> setUp;
        bool check;
        OperationOutcome expected;
        const char* reason;
        // Whether the image was compared with a checksum file; looked at only for the cases that
        // succeed.
        bool checked;
    } cases[] = {
        {"matching", [](CMemoryFileSystem&, CLyingFileSystem&) {}, true,
         OperationOutcome::Succeeded, "", true},
        {"no checksum file",
         [](CMemoryFileSystem& files, CLyingFileSystem&) { files.Remove("img.sha1"); }, true,
         OperationOutcome::Succeeded, "", false},
        {"another image's checksum",
         [](CMemoryFileSystem& files, CLyingFileSystem&)
         { files.Put("img.sha1", FromText(std::string(40, 'a') + "  img\n")); },
         true, OperationOutcome::Failed,
         "says aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa; the pair is damaged", false},
        {"another image's checksum, not checked",
         [](CMemoryFileSystem& files, CLyingFileSystem&)
         { files.Put("img.sha1", FromText(std::string(40, 'a') + "  img\n")); },
         false, OperationOutcome::Succeeded, "", false},
        {"not a checksum file",
         [](CMemoryFileSystem& files, CLyingFileSystem&)
         { files.Put("img.sha1", FromText("hello\n")); },
         true, OperationOutcome::ChecksumUnusable,
         "The checksum file \"img.sha1\" cannot be used: line 1 is not", false},
        {"a symbolic link leading nowhere",
         [](CMemoryFileSystem& files, CLyingFileSystem& lies)
         {
             // The file has to go first to make room for the link. A link whose target is missing
             // is not taken for a missing checksum file, which would have let the decompress
             // succeed unchecked.
             files.Remove("img.sha1");
             lies.Symlink("gone.sha1", "img.sha1");
         },
         true, OperationOutcome::ChecksumUnusable, "it is a symbolic link to a file that does not",
         false},
        {"unreadable",
         [](CMemoryFileSystem& files, CLyingFileSystem&)
         {
             // The failure comes after 3 of the file's bytes. A checksum file that cannot be read
             // stops the decompress, unlike one that is absent.
             files.m_failReadSuffix = ".sha1";
             files.m_failReadAfter = 3;
         },
         true, OperationOutcome::ChecksumUnusable,
         "Couldn't read the checksum file \"img.sha1\": Input/output error", false},
        {"the image cannot be written",
         [](CMemoryFileSystem& files, CLyingFileSystem&)
         {
             // The image too is written under a ".part" name first; three sectors get through
             // before the fault, and the temporary has to be gone afterwards.
             files.m_failWriteSuffix = "img.part";
             files.m_failWriteAfter = 3 * SECTOR_SIZE;
         },
         true, OperationOutcome::Failed, "Couldn't write the image file \"img\"", false},
        {"the image exists",
         [](CMemoryFileSystem& files, CLyingFileSystem&) { files.Put("img", Bytes(1, 1)); }, true,
         OperationOutcome::SetupFailed, "it exists already", false},
        {"a damaged pair",
         [](CMemoryFileSystem& files, CLyingFileSystem&) { files.Truncate("img.data", 100); }, true,
         OperationOutcome::Failed, "The data file \"img.data\" is shorter", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem files;
        CLyingFileSystem lies(files);
        ASSERT_NO_FATAL_FAILURE(Compressed(files, image));
        // The image has to go, or the decompress would stop because it exists already.
        files.Remove("img");
        c.setUp(files, lies);
        const auto before = files.Names();
        CScriptedObserver observer;
        DecompressOptions options;
        options.checkChecksumFile = c.check;
        options.run = Steps(true);
        // The mode file's name stands for the whole pair; the data file, the checksum file and the
        // image are found from it.
        const DecompressResult result = DecompressPair(lies, "img.mode", options, observer);
        EXPECT_EQ(result.outcome, c.expected) << result.reason.c_str();
        EXPECT_NE(Text(result.reason).find(c.reason), std::string::npos) << result.reason.c_str();
        if (c.expected != OperationOutcome::Succeeded)
        {
            // The file named is the image when its name is already taken, and the mode file in the
            // other failures, even where the data file is the short one.
            EXPECT_EQ(Text(result.file),
                      c.expected == OperationOutcome::SetupFailed ? "img" : "img.mode");
            EXPECT_EQ(files.Names(), before) << "no image, no temporary";
            continue;
        }
        EXPECT_EQ(result.imagePath, "img");
        EXPECT_EQ(result.checked, c.checked);
        EXPECT_EQ(result.imageBytes, image.size());
        Bytes back;
        ASSERT_TRUE(files.Get("img", back));
        EXPECT_TRUE(back == image);
    }
}

TEST(DecompressAndVerify, ReadAPairOnReadOnlyMedia)
{
    const Bytes image = TestImage();
    CMemoryFileSystem files;
    CLyingFileSystem lies(files);
    ASSERT_NO_FATAL_FAILURE(Compressed(files, image));
    files.Remove("img");
    // The three files of the pair only: "img" is not marked, since the decompress at the end has
    // to create it.
    for (const char* name : {"img.mode", "img.data", "img.sha1"})
        lies.ReadOnlyMedia(name);
    CScriptedObserver observer;
    // With default options, `checked` below shows that the checksum file is used unless that is
    // turned off.
    const VerifyResult verified = VerifyPair(lies, "img.mode", {}, observer);
    EXPECT_TRUE(verified.Succeeded()) << verified.reason.c_str();
    EXPECT_TRUE(verified.checked);
    const DescribeResult described = DescribeFile(lies, "img.mode", {}, observer);
    EXPECT_TRUE(described.Succeeded()) << described.reason.c_str();
    const DecompressResult decompressed = DecompressPair(lies, "img.mode", {}, observer);
    ASSERT_TRUE(decompressed.Succeeded()) << decompressed.reason.c_str();
    Bytes back;
    ASSERT_TRUE(files.Get("img", back));
    EXPECT_TRUE(back == image);
}

TEST(DecompressAndVerify, TakeTheModeFileOfAPairOnly)
{
    // The last two end in .mode but have no name in front of it, which would leave the image
    // without a name.
    for (const char* name : {"game.bin", "game.zorv", ".mode", "dir/.mode"})
    {
        SCOPED_TRACE(name);
        CMemoryFileSystem files;
        files.Put(name, Bytes(10, 1));
        CScriptedObserver observer;
        const DecompressResult decompressed = DecompressPair(files, name, {}, observer);
        const VerifyResult verified = VerifyPair(files, name, {}, observer);
        // The two results have different types; the casts to their common base give the list a
        // single element type.
        for (const OperationResult* result : {static_cast<const OperationResult*>(&decompressed),
                                              static_cast<const OperationResult*>(&verified)})
        {
            EXPECT_EQ(result->outcome, OperationOutcome::NotAPair);
            EXPECT_EQ(Text(result->file), name);
            EXPECT_EQ(Text(result->reason), "not a .mode file");
        }
        EXPECT_EQ(files.FileCount(), 1u);
    }
}

TEST(Verify, GivesTheRebuiltImagesChecksumsAndWritesNothing)
{
    const Bytes image = TestImage();
    const ImageDigests expected = DigestsOf(image);
    const struct
    {
        const char* name;
        void (*damage)(CMemoryFileSystem&);
        OperationOutcome outcome;
        // Whether the image could be rebuilt to its end and so has checksums.
        bool hashed;
        // Whether they are those of the image that was compressed. With another image's checksum
        // file the rebuilt bytes are right and the verify fails all the same.
        bool sameDigests;
    } cases[] = {
        {"intact", [](CMemoryFileSystem&) {}, OperationOutcome::Succeeded, true, true},
        {"the checksum file of another image",
         [](CMemoryFileSystem& files)
         { files.Put("img.sha1", FromText(std::string(40, 'b') + "  img\n")); },
         OperationOutcome::Failed, true, true},
        {"one byte of the data file changed",
         [](CMemoryFileSystem& files) { files.FlipBits("img.data", 3000, 0x02); },
         OperationOutcome::Failed, true, false},
        {"a pair that cannot be rebuilt",
         [](CMemoryFileSystem& files) { files.Truncate("img.mode", 5); }, OperationOutcome::Failed,
         false, false},
    };
    for (const auto& c : cases)
    {
        // Both ways of running have to give the same results for each case.
        for (bool background : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", background " << background);
            CMemoryFileSystem files;
            ASSERT_NO_FATAL_FAILURE(Compressed(files, image));
            files.Remove("img");
            c.damage(files);
            const auto before = files.Names();
            CScriptedObserver observer;
            VerifyOptions options;
            options.run = Steps(background);
            const VerifyResult result = VerifyPair(files, "img.mode", options, observer);
            EXPECT_EQ(result.outcome, c.outcome) << result.reason.c_str();
            EXPECT_EQ(result.hashed, c.hashed);
            EXPECT_EQ(files.Names(), before) << "a verify writes nothing";
            if (!c.hashed)
                continue;
            EXPECT_EQ(result.imageBytes, image.size());
            // Comparing truth values tests both ways: a changed data file has to give three other
            // checksums, not only a failed outcome.
            EXPECT_EQ(result.digests.sha1 == expected.sha1, c.sameDigests);
            EXPECT_EQ(result.digests.md5 == expected.md5, c.sameDigests);
            EXPECT_EQ(result.digests.crc32 == expected.crc32, c.sameDigests);
            EXPECT_TRUE(result.checked) << "every case has its checksum file";
        }
    }
}

TEST(Hash, GivesTheFilesChecksumsOrSaysWhyNot)
{
    const Bytes image = TestImage();
    {
        CMemoryFileSystem files;
        files.Put("img", image);
        CScriptedObserver observer;
        const HashResult result = HashImage(files, "img", observer);
        ASSERT_TRUE(result.Succeeded()) << result.reason.c_str();
        EXPECT_EQ(result.bytes, image.size());
        EXPECT_EQ(result.digests.sha1, DigestsOf(image).sha1);
        EXPECT_EQ(result.digests.crc32, DigestsOf(image).crc32);
        EXPECT_EQ(observer.files, std::vector<std::string>{"img"});
    }
    {
        CMemoryFileSystem files;
        files.Put("img", image);
        files.m_failReadSuffix = "img";
        files.m_failReadAfter = 100;
        CScriptedObserver observer;
        const HashResult result = HashImage(files, "img", observer);
        EXPECT_EQ(result.outcome, OperationOutcome::Failed);
        EXPECT_EQ(Text(result.file), "img");
        // The reason is the system's text alone here, the file being named in `file`.
        EXPECT_EQ(Text(result.reason), "Input/output error");
    }
}

TEST(Describe, SaysWhatCompressWouldStoreAndWhatAPairHolds)
{
    const Bytes image = TestImage();
    CMemoryFileSystem files;
    ASSERT_NO_FATAL_FAILURE(Compressed(files, image));
    Pair pair;
    // The pair really written by the compress is the measure: describing the image has to foretell
    // its two sizes.
    files.Get("img.data", pair.data);
    files.Get("img.mode", pair.mode);
    const auto before = files.Names();
    CScriptedObserver observer;

    const DescribeResult described = DescribeFile(files, "img", Steps(), observer);
    ASSERT_TRUE(described.Succeeded()) << described.reason.c_str();
    EXPECT_EQ(described.kind, DescribedKind::Image);
    EXPECT_EQ(described.imageBytes, image.size());
    // Every fifth sector zero, the rest in turn Mode 1, formless Mode 2, Form 1, Form 2.
    const std::array<ULONGLONG, SECTOR_CLASS_COUNT> sectors = {8, 8, 8, 8, 8, 0};
    EXPECT_EQ(described.counts.sectors, sectors);
    EXPECT_EQ(described.counts.tailBytes, 700u);
    EXPECT_EQ(described.counts.dataBytes, pair.data.size());
    EXPECT_EQ(described.counts.modeBytes, pair.mode.size());

    const DescribeResult pairDescribed = DescribeFile(files, "img.mode", Steps(), observer);
    ASSERT_TRUE(pairDescribed.Succeeded()) << pairDescribed.reason.c_str();
    EXPECT_EQ(pairDescribed.kind, DescribedKind::Pair);
    EXPECT_EQ(pairDescribed.imagePath, "img");
    EXPECT_EQ(pairDescribed.records, 41u);
    EXPECT_EQ(pairDescribed.imageBytes, image.size());
    EXPECT_EQ(pairDescribed.counts.dataBytes, pair.data.size());
    EXPECT_EQ(pairDescribed.counts.modeBytes, pair.mode.size());
    EXPECT_EQ(files.Names(), before) << "describing writes nothing";

    // Half a pair cannot be described; the result names the missing data file and not the mode
    // file that was asked for.
    files.Remove("img.data");
    const DescribeResult lonely = DescribeFile(files, "img.mode", Steps(), observer);
    EXPECT_EQ(lonely.outcome, OperationOutcome::SetupFailed);
    EXPECT_EQ(Text(lonely.file), "img.data");
    EXPECT_EQ(Text(lonely.reason), "No such file or directory");
}

TEST(Operations, AnInterruptLeavesNothingBehind)
{
    const Bytes image = TestImage();
    const struct
    {
        const char* name;
        // The five operations give results of different types; each case cuts its own down to
        // OperationResult, so that one loop can check them.
        std::function<OperationResult(CFileSystem&, IOperationObserver&)> run;
        const char* reason;
    } cases[] = {
        {"compress",
         [](CFileSystem& fs, IOperationObserver& observer)
         {
             CompressOptions options;
             options.verify = true;
             options.run = Steps();
             return OperationResult(CompressImage(fs, "img", options, observer));
         },
         "interrupted; no output was written"},
        {"decompress",
         [](CFileSystem& fs, IOperationObserver& observer)
         {
             DecompressOptions options;
             // The image is still there, since Compressed leaves it. Without this the operation
             // would end as SetupFailed and not as an interrupt.
             options.replace = true;
             options.run = Steps(true);
             return OperationResult(DecompressPair(fs, "img.mode", options, observer));
         },
         "interrupted; no output was written"},
        {"verify",
         [](CFileSystem& fs, IOperationObserver& observer)
         {
             VerifyOptions options;
             options.run = Steps();
             return OperationResult(VerifyPair(fs, "img.mode", options, observer));
         },
         "interrupted; no output was written"},
        {"describe",
         [](CFileSystem& fs, IOperationObserver& observer)
         { return OperationResult(DescribeFile(fs, "img", Steps(), observer)); },
         "interrupted; no output was written"},
        {"hash",
         [](CFileSystem& fs, IOperationObserver& observer)
         { return OperationResult(HashImage(fs, "img", observer)); },
         "interrupted"},
    };
    for (const auto& c : cases)
    {
        // 0 stops at the first poll; 1 and 3 let the operation get on a little first.
        for (int polls : {0, 1, 3})
        {
            SCOPED_TRACE(testing::Message() << c.name << " stopped after " << polls << " polls");
            CMemoryFileSystem files;
            // The compress starts without a pair, because an output that exists already is
            // refused.
            if (std::string(c.name) != "compress")
                ASSERT_NO_FATAL_FAILURE(Compressed(files, image));
            else
                files.Put("img", image);
            const auto before = files.Names();
            CScriptedObserver observer;
            observer.stopAfterPolls = polls;
            const OperationResult result = c.run(files, observer);
            // Stopped at the first poll, the hash is interrupted like the others; with one poll
            // granted it is finished before another comes.
            if (std::string(c.name) == "hash" && polls > 0)
            {
                // The whole image is one block: read before the first poll.
                EXPECT_TRUE(result.Succeeded());
                continue;
            }
            EXPECT_EQ(result.outcome, OperationOutcome::Interrupted);
            EXPECT_TRUE(result.interrupted);
            EXPECT_EQ(Text(result.reason), c.reason);
            // No output, no temporary, and the files from before are still there; for the
            // decompress that includes the old image.
            EXPECT_EQ(files.Names(), before);
        }
    }
}
