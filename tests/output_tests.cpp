// The commit of a job's outputs: all take their final names or none, and a file is replaced only
// when it is the one that had the name when the job set up, whatever happens at the names
// meanwhile: another program's file, a second job, a fault at any call.

#include "jobs/job_outputs.h"
#include "support/test_support.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace
{
const std::string NAMES[] = {"a.data", "a.mode"};
constexpr std::size_t OUTPUTS = std::size(NAMES);

/// What had output `i`'s name before any job.
Bytes Earlier(std::size_t i)
{
    return {'E', static_cast<std::uint8_t>(i)};
}

/// What job `job` writes to output `i`.
Bytes Written(char job, std::size_t i)
{
    return {static_cast<std::uint8_t>(job), static_cast<std::uint8_t>(i)};
}

const Bytes STRANGER = {'S'};

/// The two ways a commit can replace a file: swapping two names at once (Linux), or stepping the
/// file aside first (Windows, and file systems that cannot swap).
const struct
{
    const char* name;
    bool exchange;
} FILE_SYSTEMS[] = {{"names swap", true}, {"files step aside", false}};

std::optional<Bytes> At(const CMemoryFileSystem& fs, const std::string& name)
{
    Bytes bytes;
    if (!fs.Get(name, bytes))
        return std::nullopt;
    return bytes;
}

void PutEarlier(CMemoryFileSystem& fs)
{
    for (std::size_t i = 0; i < OUTPUTS; ++i)
        fs.Put(NAMES[i], Earlier(i));
}

/// Sets up `set`'s outputs and writes job `job`'s bytes to them, as a job does up to its commit.
void WriteOutputs(CMemoryFileSystem& fs, COutputSet& set, char job)
{
    for (std::size_t i = 0; i < OUTPUTS; ++i)
    {
        const auto file = fs.NewFile();
        CString reason;
        ASSERT_TRUE(set.Create(*file, NAMES[i].c_str(), 0644, reason)) << reason.c_str();
        const Bytes bytes = Written(job, i);
        ASSERT_TRUE(file->Write(bytes.data(), static_cast<UINT>(bytes.size())));
        ASSERT_TRUE(file->Close());
    }
}

struct CommitResult
{
    bool ok = false;
    CString failedPath;
    CString reason;
};

/// Commits `set`, removing its temporaries when that fails, as a job does.
CommitResult Commit(COutputSet& set)
{
    CommitResult result;
    result.ok = set.Commit(result.failedPath, result.reason);
    if (!result.ok)
        set.RemoveTemporaries();
    return result;
}

bool IsFinalName(const std::string& name)
{
    return std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES);
}

/// Every file is at an output's name, or is one that could not get its name back, which
/// `reason` must name; those are returned.
std::vector<std::string> ExpectNamedLeftovers(const CMemoryFileSystem& fs, const CString& reason)
{
    std::vector<std::string> leftovers;
    for (const std::string& name : fs.Names())
    {
        if (IsFinalName(name))
            continue;
        EXPECT_NE(reason.Find(("\"" + name + "\"").c_str()), -1)
            << name << " is left behind unnamed; the reason: " << reason.c_str();
        leftovers.push_back(name);
    }
    return leftovers;
}

Bytes Sectors(int count)
{
    std::vector<Bytes> sectors;
    for (int i = 0; i < count; ++i)
        sectors.push_back(
            MakeSector(SECTOR_MODE1, 150 + i, Bytes(2048, static_cast<std::uint8_t>(i + 1))));
    return Concat(sectors);
}
} // namespace

TEST(Commit, ReplacesOnlyTheFileThatHadTheNameAtSetUp)
{
    const struct
    {
        const char* name;
        bool earlier; ///< the outputs' names hold files at set-up
        void (*change)(CMemoryFileSystem& fs, const std::string& name);
        const char* reason; ///< the start of the reason; nullptr: the commit succeeds
    } cases[] = {
        {"nothing changes", true, [](CMemoryFileSystem&, const std::string&) {}, nullptr},
        {"the file is rewritten in place", true,
         [](CMemoryFileSystem& fs, const std::string& name)
         {
             // Still the file that was agreed to be replaced.
             const auto file = fs.NewFile();
             ASSERT_TRUE(file->Open(name.c_str(), CFile::modeWrite));
             ASSERT_TRUE(file->Write("XYZ", 3));
         },
         nullptr},
        {"the file goes away", true,
         [](CMemoryFileSystem& fs, const std::string& name) { fs.Remove(name.c_str()); }, nullptr},
        {"another file takes the name", true,
         [](CMemoryFileSystem& fs, const std::string& name) { fs.Put(name, STRANGER); },
         OUTPUT_APPEARED},
        {"a file appears at a free name", false,
         [](CMemoryFileSystem& fs, const std::string& name) { fs.Put(name, STRANGER); },
         OUTPUT_APPEARED},
        {"a folder takes the name", true,
         [](CMemoryFileSystem& fs, const std::string& name)
         {
             fs.Remove(name.c_str());
             fs.PutFolder(name);
         },
         "it is a folder"},
    };
    for (const auto& system : FILE_SYSTEMS)
    {
        for (const auto& c : cases)
        {
            for (const std::string& target : NAMES)
            {
                SCOPED_TRACE(std::string(system.name) + ", " + c.name + " at " + target);
                CMemoryFileSystem fs;
                fs.m_exchange = system.exchange;
                if (c.earlier)
                    PutEarlier(fs);
                COutputSet set(fs);
                set.SetReplace(true);
                WriteOutputs(fs, set, 'N');
                c.change(fs, target);
                std::vector<std::optional<Bytes>> before;
                for (const std::string& name : NAMES)
                    before.push_back(At(fs, name));

                const CommitResult result = Commit(set);
                EXPECT_EQ(result.ok, c.reason == nullptr) << result.reason.c_str();
                ExpectNamedLeftovers(fs, "");
                for (std::size_t i = 0; i < OUTPUTS; ++i)
                {
                    SCOPED_TRACE(NAMES[i]);
                    EXPECT_EQ(At(fs, NAMES[i]), result.ok ? Written('N', i) : before[i]);
                }
                if (c.reason)
                {
                    EXPECT_EQ(result.failedPath, target.c_str());
                    EXPECT_EQ(result.reason.Find(c.reason), 0) << result.reason.c_str();
                }
            }
        }
    }
}

TEST(Commit, AFileThatTakesANameIsNeverReplacedAtAnyCall)
{
    // Another program puts its file at one output's name just before one of the commit's calls,
    // each call in turn, until the commit is over before the hook fires.
    for (const auto& system : FILE_SYSTEMS)
    {
        for (const bool earlier : {false, true})
        {
            for (const std::string& target : NAMES)
            {
                int failures = 0;
                for (int call = 1;; ++call)
                {
                    SCOPED_TRACE(std::string(system.name) + (earlier ? ", replacing" : "") +
                                 ", a file put at " + target + " before call " +
                                 std::to_string(call));
                    CMemoryFileSystem fs;
                    fs.m_exchange = system.exchange;
                    if (earlier)
                        PutEarlier(fs);
                    COutputSet set(fs);
                    set.SetReplace(true);
                    WriteOutputs(fs, set, 'N');
                    bool fired = false;
                    std::optional<Bytes> displaced; // what the other program's file pushed out
                    fs.m_calls = 0;
                    fs.m_hookAt = call;
                    fs.m_hook = [&]
                    {
                        fired = true;
                        displaced = At(fs, target);
                        fs.Put(target, STRANGER);
                    };
                    const CommitResult result = Commit(set);
                    fs.m_hook = nullptr; // unfired, it would run in the set's destructor
                    if (!fired)
                    {
                        EXPECT_TRUE(result.ok) << result.reason.c_str();
                        break;
                    }

                    EXPECT_EQ(At(fs, target), STRANGER);
                    const auto leftovers = ExpectNamedLeftovers(fs, result.reason);
                    const std::size_t t = &target - NAMES;
                    const std::size_t other = 1 - t;
                    if (result.ok)
                    {
                        // It came after the new file had the name, and took it by itself.
                        EXPECT_EQ(displaced, Written('N', t));
                        EXPECT_EQ(At(fs, NAMES[other]), Written('N', other));
                        EXPECT_TRUE(leftovers.empty());
                        continue;
                    }
                    ++failures;
                    EXPECT_EQ(result.failedPath, target.c_str());
                    EXPECT_EQ(result.reason.Find(OUTPUT_APPEARED), 0) << result.reason.c_str();
                    EXPECT_EQ(At(fs, NAMES[other]),
                              earlier ? std::optional(Earlier(other)) : std::nullopt);
                    // The earlier file at the taken name was pushed out by the other program,
                    // or waits under a name the reason gives.
                    if (earlier && displaced != Earlier(t))
                    {
                        ASSERT_EQ(leftovers.size(), 1u) << result.reason.c_str();
                        EXPECT_EQ(At(fs, leftovers[0]), Earlier(t));
                    }
                    else
                    {
                        EXPECT_TRUE(leftovers.empty()) << result.reason.c_str();
                    }
                }
                EXPECT_GT(failures, 0);
            }
        }
    }
}

TEST(Commit, OfTwoOverlappingJobsOneWinsAndTheOtherPutsBackAllItMoved)
{
    // Job B commits in full just before one of job A's calls, each call in turn.
    for (const auto& system : FILE_SYSTEMS)
    {
        for (const bool earlier : {false, true})
        {
            for (int call = 1;; ++call)
            {
                SCOPED_TRACE(std::string(system.name) + (earlier ? ", replacing" : "") +
                             ", job B before call " + std::to_string(call) + " of job A");
                CMemoryFileSystem fs;
                fs.m_exchange = system.exchange;
                if (earlier)
                    PutEarlier(fs);
                COutputSet a(fs), b(fs);
                a.SetReplace(true);
                b.SetReplace(true);
                WriteOutputs(fs, a, 'A');
                WriteOutputs(fs, b, 'B');
                CommitResult resultB;
                bool fired = false;
                fs.m_calls = 0;
                fs.m_hookAt = call;
                fs.m_hook = [&]
                {
                    fired = true;
                    resultB = Commit(b);
                };
                const CommitResult resultA = Commit(a);
                fs.m_hook = nullptr; // unfired, it would run job B in A's destructor, B gone
                if (!fired)
                {
                    EXPECT_TRUE(resultA.ok) << resultA.reason.c_str();
                    break;
                }

                ASSERT_NE(resultA.ok, resultB.ok)
                    << "A: " << resultA.reason.c_str() << "\nB: " << resultB.reason.c_str();
                const CommitResult& loser = resultA.ok ? resultB : resultA;
                EXPECT_EQ(loser.reason.Find(OUTPUT_APPEARED), 0) << loser.reason.c_str();
                // The winner's pair, whole, at the names.
                for (std::size_t i = 0; i < OUTPUTS; ++i)
                    EXPECT_EQ(At(fs, NAMES[i]), Written(resultA.ok ? 'A' : 'B', i));
                // Anything else is an earlier file the loser had moved aside and whose name the
                // winner took, named in the loser's reason.
                for (const std::string& name : ExpectNamedLeftovers(fs, loser.reason))
                {
                    EXPECT_TRUE(earlier);
                    const auto bytes = At(fs, name);
                    EXPECT_TRUE(bytes == Earlier(0) || bytes == Earlier(1)) << name;
                }
            }
        }
    }
}

TEST(Commit, ThatFailsPutsBackWhatItMovedUnlessTheNameIsTaken)
{
    // The second replace fails after the first output has its name; just then another program
    // puts its file at the first name, so the file that had it cannot go back.
    for (const auto& system : FILE_SYSTEMS)
    {
        SCOPED_TRACE(system.name);
        CMemoryFileSystem fs;
        fs.m_exchange = system.exchange;
        PutEarlier(fs);
        COutputSet set(fs);
        set.SetReplace(true);
        WriteOutputs(fs, set, 'N');
        fs.m_failReplaceAt = 2;
        std::function<void()> watch = [&]
        {
            if (fs.m_replaces < 2)
            {
                fs.m_hookAt = fs.m_calls + 1;
                fs.m_hook = watch;
                return;
            }
            EXPECT_EQ(At(fs, NAMES[0]), Written('N', 0));
            fs.Put(NAMES[0], STRANGER);
        };
        fs.m_calls = 0;
        fs.m_hookAt = 1;
        fs.m_hook = watch;

        const CommitResult result = Commit(set);
        ASSERT_FALSE(result.ok);
        EXPECT_EQ(result.failedPath, NAMES[1].c_str());
        EXPECT_EQ(result.reason.Find("Input/output error"), 0) << result.reason.c_str();
        EXPECT_EQ(At(fs, NAMES[0]), STRANGER);
        EXPECT_EQ(At(fs, NAMES[1]), Earlier(1));
        const auto leftovers = ExpectNamedLeftovers(fs, result.reason);
        ASSERT_EQ(leftovers.size(), 1u) << result.reason.c_str();
        EXPECT_EQ(At(fs, leftovers[0]), Earlier(0));
        EXPECT_NE(result.reason.Find(("\"" + NAMES[0] + "\" is now").c_str()), -1)
            << result.reason.c_str();
    }
}

TEST(CommitFaults, EveryFaultLeavesThePreviousFilesAtTheirNames)
{
    const Bytes image = Sectors(10);
    Pair pair;
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
    const struct
    {
        const char* name;
        void (*arm)(CMemoryFileSystem& fs, int n);
        /// How many calls of the kind were made, for a fault at the n-th; null for one fault.
        int (*count)(const CMemoryFileSystem& fs);
        bool replacingOnly; ///< only a commit that replaces files makes the call
        const char* text;
    } faults[] = {
        {"rename", [](CMemoryFileSystem& fs, int n) { fs.m_failRenameAt = n; },
         [](const CMemoryFileSystem& fs) { return fs.m_renames; }, false, "Input/output error"},
        {"replace", [](CMemoryFileSystem& fs, int n) { fs.m_failReplaceAt = n; },
         [](const CMemoryFileSystem& fs) { return fs.m_replaces; }, true, "Input/output error"},
        {"data file write",
         [](CMemoryFileSystem& fs, int)
         {
             fs.m_failWriteSuffix = "img.data.part";
             fs.m_failWriteAfter = 4096;
         },
         nullptr, false, "No space left on device"},
        {"mode file write",
         [](CMemoryFileSystem& fs, int)
         {
             fs.m_failWriteSuffix = "img.mode.part";
             fs.m_failWriteAfter = 4;
         },
         nullptr, false, "No space left on device"},
        {"flush", [](CMemoryFileSystem& fs, int) { fs.m_failFlush = true; }, nullptr, false,
         "Input/output error"},
        {"folder sync", [](CMemoryFileSystem& fs, int) { fs.m_failSync = true; }, nullptr, true,
         "Input/output error"},
    };
    const Bytes earlierData = {1, 2, 3};
    const Bytes earlierMode = {4, 5};
    for (const auto& system : FILE_SYSTEMS)
    {
        for (const bool earlier : {false, true})
        {
            for (const auto& fault : faults)
            {
                for (int n = 1;; ++n)
                {
                    SCOPED_TRACE(std::string(system.name) + (earlier ? ", replacing" : "") +
                                 ", fault in " + fault.name + " " + std::to_string(n));
                    CMemoryFileSystem fs;
                    fs.m_exchange = system.exchange;
                    fs.Put("img", image);
                    if (earlier)
                    {
                        fs.Put("img.data", earlierData);
                        fs.Put("img.mode", earlierMode);
                    }
                    fault.arm(fs, n);
                    CSplitJob job(fs);
                    job.SetReplace(true);
                    ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok) << job.GetSetupError().c_str();
                    RunToEnd(job);
                    if (job.GetOutcome() == JobOutcome::Succeeded)
                    {
                        // Only once every call of the kind has been made without the fault.
                        ASSERT_TRUE((fault.count && fault.count(fs) < n) ||
                                    (fault.replacingOnly && !earlier))
                            << "the fault did not fail the job";
                        EXPECT_EQ(At(fs, "img.data"), pair.data);
                        EXPECT_EQ(At(fs, "img.mode"), pair.mode);
                        EXPECT_EQ(fs.Names(),
                                  (std::vector<std::string>{"img", "img.data", "img.mode"}));
                        break;
                    }
                    EXPECT_EQ(job.GetOutcome(), JobOutcome::WriteFailed)
                        << job.GetOutcomeText().c_str();
                    EXPECT_NE(job.GetOutcomeText().Find(fault.text), -1)
                        << job.GetOutcomeText().c_str();
                    EXPECT_EQ(fs.Names(),
                              earlier ? (std::vector<std::string>{"img", "img.data", "img.mode"})
                                      : std::vector<std::string>{"img"});
                    EXPECT_EQ(At(fs, "img"), image);
                    if (earlier)
                    {
                        EXPECT_EQ(At(fs, "img.data"), earlierData);
                        EXPECT_EQ(At(fs, "img.mode"), earlierMode);
                    }
                    if (!fault.count)
                        break;
                }
            }
        }
    }
}

namespace
{
namespace fs = std::filesystem;

std::vector<std::string> Listing(const ScratchDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FileId IdOf(const fs::path& path)
{
    FileStatus status;
    EXPECT_TRUE(CFileSystem::Disk().Stat(Utf8(path), status))
        << CFileSystem::Disk().GetErrorText().c_str();
    return status.id;
}
} // namespace

TEST(DiskReplaceOnly, ReplacesTheExpectedFileAndNoOther)
{
    const struct
    {
        const char* name;
        const char* atName; ///< what has the name: "expected", "other" or nullptr for nothing
        ReplaceResult result;
    } cases[] = {
        {"the expected file has the name", "expected", ReplaceResult::Replaced},
        {"another file has the name", "other", ReplaceResult::Other},
        {"nothing has the name", nullptr, ReplaceResult::Failed},
    };
    CFileSystem& disk = CFileSystem::Disk();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path from = dir / "new", to = dir / "name", expected = dir / "expected";
        WriteAll(from, Bytes{'N'});
        WriteAll(expected, Bytes{'E'});
        const FileId expectedId = IdOf(expected);
        if (c.atName)
        {
            if (std::string(c.atName) == "other")
                WriteAll(dir / "other", Bytes{'O'});
            ASSERT_TRUE(disk.Rename(Utf8(dir / c.atName), Utf8(to), false))
                << disk.GetErrorText().c_str();
        }
        const auto before = Listing(dir);
        CString aside = "untouched";
        const ReplaceResult result = disk.ReplaceOnly(Utf8(from), Utf8(to), expectedId, aside);
        ASSERT_EQ(result, c.result) << disk.GetErrorText().c_str();
        if (result == ReplaceResult::Replaced)
        {
            EXPECT_EQ(ReadAll(to), Bytes{'N'});
            EXPECT_EQ(ReadAll(fs::path(aside.str())), Bytes{'E'});
            EXPECT_EQ(IdOf(fs::path(aside.str())), expectedId);
            EXPECT_EQ(fs::path(aside.str()).parent_path(), dir.path());
            EXPECT_EQ(Listing(dir).size(), 2u);
            continue;
        }
        EXPECT_TRUE(aside.IsEmpty()) << aside.c_str();
        EXPECT_EQ(Listing(dir), before);
        EXPECT_EQ(ReadAll(from), Bytes{'N'});
        if (c.atName)
        {
            EXPECT_EQ(ReadAll(to), Bytes{'O'});
        }
        else
        {
            EXPECT_FALSE(disk.GetErrorText().IsEmpty());
        }
    }
}

#ifndef _WIN32
TEST(DiskReplaceOnly, SwapsTheTwoNamesAtOnceOnLinux)
{
    // The name never goes free: the two files swap, and a wrong one swaps back.
    ScratchDir dir;
    CFileSystem& disk = CFileSystem::Disk();
    const fs::path from = dir / "new", to = dir / "name";
    WriteAll(from, Bytes{'N'});
    WriteAll(to, Bytes{'E'});
    const FileId newId = IdOf(from), oldId = IdOf(to);

    CString aside;
    ASSERT_EQ(disk.ReplaceOnly(Utf8(from), Utf8(to), newId, aside), ReplaceResult::Other);
    EXPECT_EQ(IdOf(from), newId);
    EXPECT_EQ(IdOf(to), oldId);

    ASSERT_EQ(disk.ReplaceOnly(Utf8(from), Utf8(to), oldId, aside), ReplaceResult::Replaced)
        << disk.GetErrorText().c_str();
    EXPECT_EQ(aside, Utf8(from));
    EXPECT_EQ(IdOf(to), newId);
    EXPECT_EQ(IdOf(from), oldId);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"name", "new"}));
}
#endif

TEST(DiskCommit, AFileThatTakesAnOutputNameDuringTheJobIsNeverReplaced)
{
    const Bytes image = Sectors(40); // more than one step's worth
    Pair pair;
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
    const Bytes user = {'U', 'S', 'E', 'R'};
    const struct
    {
        const char* name;
        bool earlier; ///< the outputs' names hold files when the job sets up
        bool newFile; ///< the user's bytes come in a new file, not written into the one there
    } cases[] = {
        {"a new file at a free name", false, true},
        {"a new file in place of the one being replaced", true, true},
        // Still the file that replacing was agreed to: it is replaced.
        {"the file being replaced rewritten in place", true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path data = dir / "disc.bin.data", mode = dir / "disc.bin.mode";
        WriteAll(dir / "disc.bin", image);
        if (c.earlier)
        {
            WriteAll(data, Bytes{1, 2, 3});
            WriteAll(mode, Bytes{4, 5});
        }
        CSplitJob job;
        job.SetReplace(true);
        ASSERT_EQ(job.BeginSplit(Utf8(dir / "disc.bin")), JobSetup::Ok)
            << job.GetSetupError().c_str();
        job.Step();
        if (c.newFile)
        {
            WriteAll(dir / "user", user);
            ASSERT_TRUE(CFileSystem::Disk().Rename(Utf8(dir / "user"), Utf8(data), true));
        }
        else
            WriteAll(data, user);
        RunToEnd(job);

        if (!c.newFile)
        {
            ASSERT_EQ(job.GetOutcome(), JobOutcome::Succeeded) << job.GetOutcomeText().c_str();
            EXPECT_EQ(ReadAll(data), pair.data);
            EXPECT_EQ(ReadAll(mode), pair.mode);
            EXPECT_EQ(Listing(dir),
                      (std::vector<std::string>{"disc.bin", "disc.bin.data", "disc.bin.mode"}));
            continue;
        }
        EXPECT_EQ(job.GetOutcome(), JobOutcome::WriteFailed) << job.GetOutcomeText().c_str();
        EXPECT_NE(job.GetOutcomeText().Find("disc.bin.data"), -1) << job.GetOutcomeText().c_str();
        EXPECT_NE(job.GetOutcomeText().Find(OUTPUT_APPEARED), -1) << job.GetOutcomeText().c_str();
        EXPECT_EQ(ReadAll(data), user);
        if (c.earlier)
        {
            EXPECT_EQ(ReadAll(mode), (Bytes{4, 5}));
        }
        EXPECT_EQ(Listing(dir),
                  c.earlier
                      ? (std::vector<std::string>{"disc.bin", "disc.bin.data", "disc.bin.mode"})
                      : (std::vector<std::string>{"disc.bin", "disc.bin.data"}));
    }
}
