/*
 * Drives the command line through a runner the caller passes in and checks exit status, printed
 * text and what is left on disk. Bad arguments must end with status 2, trouble with a file with
 * status 1. The checks that need files build them in a scratch folder, take a snapshot of it, run
 * the command, then compare the folder with the snapshot. The snapshot therefore has to come after
 * the last setup step and before the first run. The last check runs two jobs at once and proves
 * the result by rebuilding the image from it.
 */
#include "cli_cases.h"

#include "test_support.h"
#include "zorv_version.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;

namespace
{
// Gives a path as UTF-8 text, the one form used for arguments, expected messages and failure
// output alike.
std::string Path(const fs::path& path)
{
    return Utf8(path).str();
}

/// Every regular file in `dir` with its bytes.
std::map<fs::path, Bytes> Snapshot(const fs::path& dir)
{
    // Keyed by bare file name, so snapshots compare by name and content. Folders are skipped and
    // not descended into, so a new or vanished folder doesn't show here.
    std::map<fs::path, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename()] = ReadAll(entry.path());
    return files;
}

/// The names in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(Path(entry.path().filename()));
    // A directory iterator gives no fixed order, and callers compare the list with a literal one.
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32
/// What the system says of a file that is not there: its own words, which differ by version.
constexpr const char* NO_SUCH_FILE = "";
#else
// The C library's text for ENOENT, which follows the file's name in the expected messages.
constexpr const char* NO_SUCH_FILE = "No such file or directory";
#endif
} // namespace

// Checks the errors found from the arguments alone. The names in the table belong to files this
// function does not create, so a command that tried to open them before judging its options would
// give another message and fail.
void ExpectUsageErrors(const CliRunner& zorv)
{
    const struct
    {
        std::vector<std::string> arguments;
        // The whole first line of output, without its line end.
        const char* expected;
    } cases[] = {
        {{}, "zorv: no command given"},
        {{"frobnicate", "x"}, "zorv: unknown command 'frobnicate'"},
        {{"unapck", "x"}, "zorv: unknown command 'unapck' (did you mean 'unpack'?)"},
        {{"compress"}, "zorv: compress needs at least one file"},
        {{"verify"}, "zorv: verify needs at least one file"},
        {{"hash"}, "zorv: hash needs at least one file"},
        {{"mount", "x.mode"},
         "zorv: mount needs at least one .mode or .zorv file and a mount point"},
        {{"--bogus", "compress", "x"}, "zorv: unknown option '--bogus'"},
        {{"compress", "x", "--bogus"}, "zorv: unknown option '--bogus'"},
        {{"decompress", "--remove-zeros", "x.mode"}, "zorv: --remove-zeros goes with compress"},
        {{"info", "--verify", "x"}, "zorv: --verify goes with compress or pack"},
        {{"info", "--delete", "x"}, "zorv: --delete goes with compress or pack"},
        {{"decompress", "--delete", "x.mode"}, "zorv: --delete goes with compress or pack"},
        {{"hash", "--no-checksum", "x"},
         "zorv: --no-checksum goes with compress, decompress or verify"},
        {{"info", "--no-checksum", "x"},
         "zorv: --no-checksum goes with compress, decompress or verify"},
        {{"verify", "--json", "x.mode"}, "zorv: --json goes with info"},
        {{"compress", "--json", "x"}, "zorv: --json goes with info"},
        {{"compress", "-f", "x"}, "zorv: -f goes with mount"},
        {{"info", "--check", "x"}, "zorv: --check goes with mount"},
        {{"mount", "--force", "x.mode", "point"},
         "zorv: --force goes with info, compress, decompress, verify, hash, pack or unpack"},
        {{"compress", "--delete", "--no-checksum", "x"},
         "zorv: --delete with --no-checksum needs --verify"},
        {{"pack"}, "zorv: pack needs at least one file"},
        {{"unpack", "--best", "x.zorv"}, "zorv: --best goes with pack"},
        {{"hash", "--dat", "x.dat", "x"}, "zorv: --dat goes with verify"},
        {{"verify", "x", "--dat"}, "zorv: --dat needs a file name"},
        {{"verify", "--full", "x.zorv"}, "zorv: --full needs --dat"},
        {{"verify", "--quick", "x.zorv"}, "zorv: --quick needs --dat"},
        {{"decompress", "--salvage", "x.zorv"}, "zorv: --salvage goes with unpack"},
        // Of the options out of place, the one the help lists last is named; a combination of
        // options that does not go is named before any.
        {{"info", "--verify", "--json", "--remove-zeros", "x"},
         "zorv: --verify goes with compress or pack"},
        {{"info", "--delete", "--no-checksum", "x"},
         "zorv: --delete with --no-checksum needs --verify"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        const CliRun run = zorv(c.arguments);
        EXPECT_EQ(run.status, 2) << run.out;
        // The whole output is compared, so an extra line fails as well. For a bare "compress" it
        // must be "zorv: compress needs at least one file", a line end, and the line with the
        // hint.
        EXPECT_EQ(run.out, std::string(c.expected) + "\nTry 'zorv --help'.\n");
    }
    // Help wins even over a wrong option after it: --bogus alone gives status 2 in the table
    // above, but here the status must be 0.
    for (const char* help : {"--help", "-h"})
    {
        const CliRun run = zorv({"info", help, "--bogus"});
        EXPECT_EQ(run.status, 0) << run.out;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test; the rest of the help text is left open.
        EXPECT_EQ(run.out.rfind("Usage: zorv COMMAND", 0), 0u) << run.out;
    }
    const CliRun version = zorv({"--version"});
    EXPECT_EQ(version.status, 0) << version.out;
    // The literals are joined by the compiler, so ZORV_VERSION must be a string literal.
    EXPECT_EQ(version.out, "zorv " ZORV_VERSION "\n");
}

// Checks commands whose arguments are fine but whose files are not: status 1, a message that names
// the file, and a folder left as it was.
void ExpectFileErrors(const CliRunner& zorv)
{
    ScratchDir dir;
    WriteAll(dir / "a.zorv", Bytes(10, 1));
    WriteAll(dir / "plain.bin", Bytes(10, 1));
    // A valid sector whose .data output exists already, so that compress without --force has to
    // refuse because of the output and not the image.
    WriteAll(dir / "x.bin", MakeSector(SECTOR_MODE1, 150, Bytes(2048, 3)));
    WriteAll(dir / "x.bin.data", Bytes(3, 1));
    // A mode file without its data file. The expected error names lonely.bin.data, the file that
    // is absent, not the one given.
    WriteAll(dir / "lonely.bin.mode", Bytes{0x00});
    fs::create_directory(dir / "folder.bin");
    const auto before = Snapshot(dir.path());
    const auto in = [&](const char* name) { return Path(dir / name); };
    const struct
    {
        std::vector<std::string> arguments;
        // Held as a string because the scratch folder's path is part of it; the leading "zorv: "
        // is added when comparing.
        std::string expected;
    } cases[] = {
        {{"info", in("missing.bin")}, in("missing.bin") + ": " + NO_SUCH_FILE},
        {{"info", in("folder.bin")}, in("folder.bin") + ": it is a folder"},
        {{"info", in("lonely.bin.mode")}, in("lonely.bin.data") + ": " + NO_SUCH_FILE},
        {{"compress", in("missing.bin")}, in("missing.bin") + ": " + NO_SUCH_FILE},
        {{"compress", in("folder.bin")}, in("folder.bin") + ": it is a folder"},
        {{"compress", in("x.bin")},
         in("x.bin.data") + ": it exists already (use --force to replace it)"},
        {{"hash", in("missing.bin")}, in("missing.bin") + ": " + NO_SUCH_FILE},
        {{"decompress", in("a.zorv")},
         in("a.zorv") + ": The file \"" + in("a.zorv") + "\" is not a ZORV archive."},
        {{"unpack", in("plain.bin")},
         in("plain.bin") + ": The file \"" + in("plain.bin") + "\" is not a ZORV archive."},
        {{"verify", in("a.zorv")},
         in("a.zorv") + ": The file \"" + in("a.zorv") + "\" is not a ZORV archive."},
        {{"pack", in("missing.bin")},
         in("missing.bin") + ": Couldn't open \"" + in("missing.bin") + "\": " + NO_SUCH_FILE},
        {{"decompress", in("plain.bin")}, in("plain.bin") + ": not a .mode or .zorv file"},
        {{"verify", in("plain.bin")}, in("plain.bin") + ": not a .mode or .zorv file"},
        {{"decompress", in("gone.bin.mode")}, in("gone.bin.mode") + ": " + NO_SUCH_FILE},
        {{"decompress", in("lonely.bin.mode")}, in("lonely.bin.data") + ": " + NO_SUCH_FILE},
    };
    for (const auto& c : cases)
    {
        // Needs two arguments in each case, which all the cases above have.
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const CliRun run = zorv(c.arguments);
        EXPECT_EQ(run.status, 1) << run.out;
        // Prefix test only, so text may follow the expected message.
        EXPECT_EQ(run.out.rfind("zorv: " + c.expected, 0), 0u) << run.out;
    }
    // Compared once after all the cases, so a difference here does not tell which command made it.
    EXPECT_EQ(Snapshot(dir.path()), before);
    // The snapshot leaves folders out, so entries are counted too: five files and folder.bin make
    // six, one more than the snapshot holds. A stray folder would make it seven.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, before.size() + 1) << "nothing written";
}

// Checks that --force, which every case passes, does not let a command write over a file it reads,
// a folder or a read-only file. The refusal must give status 1 and leave the files that were there
// unchanged.
void ExpectNoFileReadIsWritten(const CliRunner& zorv)
{
    const Bytes image = MakeSector(SECTOR_MODE1, 150, Bytes(2048, 9));
    const struct
    {
        const char* name;
        // Fills the case's own folder and returns the arguments to run there.
        std::function<std::vector<std::string>(const fs::path&, const Bytes&)> setUp;
        // Searched for anywhere in the output, since the path before it changes with the scratch
        // folder.
        const char* expected;
    } cases[] = {
        {"an image named twice",
         [](const fs::path& d, const Bytes& image)
         {
             WriteAll(d / "A", image);
             WriteAll(d / "A.data", image);
             // Compressing A writes A.data, which is also the second input. The extra "." in its
             // path means that comparing the names as text would not find the match.
             return std::vector<std::string>{"compress", "--force", Path(d / "A"),
                                             Path(d / "." / "A.data")};
         },
         "A.data\": it is one of the files being read"},
#ifdef _WIN32
        {"the image named again in other letter case",
         [](const fs::path& d, const Bytes& image)
         {
             WriteAll(d / "A", image);
             WriteAll(d / "A.data", image);
             // Windows file names ignore letter case by default, so a.DATA is the A.data that
             // compressing A would write.
             return std::vector<std::string>{"compress", "--force", Path(d / "A"),
                                             Path(d / "a.DATA")};
         },
         "A.data\": it is one of the files being read"},
#endif
        {"the data file a mode file implies",
         [](const fs::path& d, const Bytes&)
         {
             // Rebuilding x.data.mode would write x.data, which rebuilding x.mode reads.
             WriteAll(d / "x.mode", Bytes{0x00});
             WriteAll(d / "x.data", Bytes());
             WriteAll(d / "x.data.mode", Bytes{0x00});
             WriteAll(d / "x.data.data", Bytes());
             // x.data is not among the arguments: the program has to work out that x.mode reads
             // it.
             return std::vector<std::string>{"decompress", "--force", Path(d / "x.data.mode"),
                                             Path(d / "x.mode")};
         },
         "x.data: it is one of the files being read"},
        {"an archive named among the files to pack",
         [](const fs::path& d, const Bytes& image)
         {
             WriteAll(d / "A.bin", image);
             WriteAll(d / "A.zorv", Bytes(3, 1));
             // The archive would be written to A.zorv, which is itself one of the inputs.
             return std::vector<std::string>{"pack", "--force", Path(d / "A.bin"),
                                             Path(d / "A.zorv")};
         },
         "A.zorv\": it is one of the files being read"},
        {"a hard link to the image",
         [](const fs::path& d, const Bytes& image)
         {
             WriteAll(d / "A", image);
             // Two names for one file: no comparison of paths can tell, yet writing into A.mode in
             // place would destroy the image A.
             fs::create_hard_link(d / "A", d / "A.mode");
             return std::vector<std::string>{"compress", "--force", Path(d / "A")};
         },
         "A.mode\": it is one of the files being read"},
        {"a folder at the mode file's name",
         [](const fs::path& d, const Bytes& image)
         {
             WriteAll(d / "B", image);
             // An output that could be replaced, beside one that can't. It must keep its three
             // bytes, so the job may not replace half of the pair and then fail.
             WriteAll(d / "B.data", Bytes(3, 1));
             fs::create_directory(d / "B.mode");
             return std::vector<std::string>{"compress", "--force", Path(d / "B")};
         },
         "B.mode\": it is a folder"},
        {"a read-only output",
         [](const fs::path& d, const Bytes& image)
         {
             WriteAll(d / "C", image);
             WriteAll(d / "C.mode", Bytes(3, 1));
             // Replaces the permissions with read bits alone, so that nobody has write permission.
             fs::permissions(d / "C.mode",
                             fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                             fs::perm_options::replace);
             return std::vector<std::string>{"compress", "--force", Path(d / "C")};
         },
         "C.mode\": it is read-only"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that files of one case can't affect the next.
        ScratchDir dir;
        const std::vector<std::string> arguments = c.setUp(dir.path(), image);
        const auto before = Snapshot(dir.path());
        const CliRun run = zorv(arguments);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
        // The other files of the batch may be done; none that was there changes.
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(ReadAll(dir / name), bytes) << Path(name);
        // No unfinished output may stay behind after a refusal.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
                << Path(entry.path());
    }
}

// Runs two identical compress jobs at once on one image and checks that the files left behind
// belong together, by decompressing them and comparing with the image. It repeats this for the
// given number of rounds, as the timing of the two jobs can differ each time.
void ExpectConcurrentJobsLeaveAWholePair(const CliRunner& zorv, const CliRunnerTogether& together,
                                         int rounds)
{
    ScratchDir dir;
    // A fixed seed, so the image is the same on every run.
    std::mt19937 rng(4);
    std::vector<Bytes> sectors;
    // Sectors 150 to 449, each with 2048 random bytes of data.
    for (int i = 0; i < 300; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, 150 + i, RandomBytes(rng, 2048)));
    const Bytes image = Concat(sectors);
    WriteAll(dir / "c.bin", image);
    // Without --force, so a job that finds the other's output in place may refuse with status 1.
    const std::vector<std::string> compress = {"compress", "-q", "--verify", Path(dir / "c.bin")};
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE(round);
        const std::vector<CliRun> runs = together({compress, compress});
        // Stops here on a wrong count, because both results are indexed below.
        ASSERT_EQ(runs.size(), 2u);
        // At least one succeeds; one that does not says why and exits with 1.
        EXPECT_TRUE(runs[0].status == 0 || runs[1].status == 0) << runs[0].out << "\n"
                                                                << runs[1].out;
        for (const CliRun& run : runs)
            EXPECT_TRUE(run.status == 0 || (run.status == 1 && !run.out.empty())) << run.out;
        // Moves the image away so that decompress has a free name to write to and the comparison
        // reads the rebuilt file, not the original.
        fs::rename(dir / "c.bin", dir / "orig");
        const CliRun back = zorv({"decompress", "-q", Path(dir / "c.bin.mode")});
        ASSERT_EQ(back.status, 0) << back.out;
        EXPECT_TRUE(ReadAll(dir / "c.bin") == image);
        // Clears the outputs, which would make the next round's compress refuse. The rebuilt c.bin
        // stays as that round's input. Removing a file that isn't there is no error.
        for (const char* name : {"orig", "c.bin.mode", "c.bin.data", "c.bin.sha1"})
            fs::remove(dir / name);
        // With the known files gone, any other name is something a job left behind.
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"c.bin"}) << "temporaries left";
    }
}
