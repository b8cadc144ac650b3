/*
 * Runs the zorv command-line program through a shell and checks its exit status, what it prints
 * and which files it leaves behind. Zorv takes arguments as ready shell text with room for a
 * prefix and a redirection, while ZorvWith and ZorvTogether take separate words, quote each and
 * serve as the runners for checks shared through the support headers. The tests that make files
 * work in a ScratchDir, and many compare a Snapshot taken before a command with one taken after
 * it. Across the cases 0 stands for success, 1 for a failed job, 2 for a usage error and 130 for
 * an interrupt.
 */
#include "cli_shell.h"
#include "support/test_support.h"
#include "zorv_version.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
/// Runs `prefix zorv args redirect` through the shell.
CliRun Zorv(const std::string& args, const std::string& prefix = "",
            const std::string& redirect = " 2>&1")
{
    // The four pieces are joined as they are, so `args` is shell text whose file names must have
    // gone through Arg or hand-written quotes. `redirect` carries its own leading space, and
    // `prefix` its own trailing space or separator, as in "timeout 20 " or "umask 022; ".
    return Shell(prefix + ZORV_CLI + " " + args + redirect);
}

/// `text` as one shell word, with its leading space.
std::string Quoted(const std::string& text)
{
    // Within single quotes the shell takes every character literally except the single quote
    // itself, so that one is written by closing the quotes, adding an escaped quote and opening
    // them again. The word it's becomes 'it'\''s'. An empty text still gives a word of its own,
    // ''.
    std::string quoted = " '";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + '\'';
}

// A shell argument with its leading space.
std::string Arg(const fs::path& p)
{
    // The leading space lets calls be chained straight after a command, as in "pack -q" + Arg(a) +
    // Arg(b), without separators between them.
    return Quoted(p.string());
}

/// The command line of zorv with `arguments`, each one word, stdout and stderr together.
std::string ZorvCommand(const std::vector<std::string>& arguments)
{
    // ZORV_CLI goes in unquoted, so it has to be a single plain shell word. The arguments are
    // quoted, which means that an empty string or one with spaces reaches zorv as exactly one
    // argument.
    std::string command = ZORV_CLI;
    for (const std::string& argument : arguments)
        command += Quoted(argument);
    return command + " 2>&1";
}

// Has the shape the shared Expect functions call: a list of words in, a CliRun out. Because stderr
// is joined to stdout, those checks see messages and results in one text.
CliRun ZorvWith(const std::vector<std::string>& arguments)
{
    return Shell(ZorvCommand(arguments));
}

// Starts every command before the output of the first is read, since ShellTogether opens all the
// pipes first. The results keep the order of `commands`, whichever job ends first.
std::vector<CliRun> ZorvTogether(const std::vector<std::vector<std::string>>& commands)
{
    std::vector<std::string> lines;
    for (const auto& arguments : commands)
        lines.push_back(ZorvCommand(arguments));
    return ShellTogether(lines);
}
} // namespace

// The cases for this test and the next two are in shared helpers that know nothing of the shell:
// they get ZorvWith as the means to run the program and judge the CliRun it returns.
TEST(Cli, UsageErrorsExitWithTwo)
{
    ExpectUsageErrors(ZorvWith);
}

TEST(Cli, FileErrorsNameTheFileAndExitWithOne)
{
    ExpectFileErrors(ZorvWith);
}

TEST(Cli, NeverWritesAFileItReadsOrCannotReplaceWhole)
{
    ExpectNoFileReadIsWritten(ZorvWith);
}

TEST(Cli, InputsThatAreNoRegularFilesAreRefusedWithoutBeingRead)
{
    ScratchDir dir;
    // Inputs that are not regular files are refused, never read as empty: a FIFO with no
    // writer must not even block the open (timeout ends the run if it does).
    ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    // A device that yields bytes without end: a program that read it as an image would not finish,
    // which the timeout below turns into a failed status. The second link, x.data, puts the same
    // device in the place of a pair's data file, beside a real x.mode.
    fs::create_symlink("/dev/zero", dir / "zero.bin");
    WriteAll(dir / "x.mode", Bytes{0x01});
    fs::create_symlink("/dev/zero", dir / "x.data");
    // A sparse file past 4 GiB is refused before a byte of it is read.
    {
        std::FILE* big = std::fopen((dir / "big.bin").c_str(), "w");
        ASSERT_NE(big, nullptr);
        // ftruncate sets the length to 16 GiB without writing any data, so the file takes next to
        // no room on a file system with sparse files.
        ASSERT_EQ(ftruncate(fileno(big), 16ll << 30), 0);
        std::fclose(big);
    }
    // `args` is finished shell text, and `expected` is a part of the message that names the file
    // at fault. For x.mode that is x.data: the file given is a regular one and its companion is
    // refused.
    const struct
    {
        std::string args;
        std::string expected;
    } cases[] = {
        {"info" + Arg(dir / "zero.bin"), "zero.bin: it is a device"},
        {"info" + Arg(dir / "fifo.bin"), "fifo.bin: it is a FIFO"},
        {"info" + Arg(dir / "big.bin"), "big.bin: the image is 4 GiB or larger"},
        {"compress --verify" + Arg(dir / "zero.bin"), "zero.bin: it is a device"},
        {"compress" + Arg(dir / "fifo.bin"), "fifo.bin: it is a FIFO"},
        {"compress" + Arg(dir / "big.bin"), "big.bin: the image is 4 GiB or larger"},
        {"decompress" + Arg(dir / "x.mode"), "x.data: it is a device"},
        {"decompress" + Arg(dir / "fifo.bin"), "fifo.bin: not a .mode or .zorv file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        // timeout ends a run that hangs after 20 seconds and exits with 124, so a blocked open
        // fails the status check below instead of stopping the whole test program.
        const CliRun run = Zorv(c.args, "timeout 20 ");
        EXPECT_EQ(run.status, 1) << run.out;
        // rfind with position 0 can match only at the very start, so this asks that the output
        // begin with "zorv: ". The same idiom serves as a prefix test throughout.
        EXPECT_EQ(run.out.rfind("zorv: ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    }
    // The names the refused jobs would have written: x is the image of x.mode, and zero.bin.data
    // belongs to the pair of zero.bin.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "zero.bin.data"));
}

TEST(Cli, AnUnwritableStandardOutputIsAFailure)
{
    ScratchDir dir;
    WriteAll(dir / "x.bin", MakeSector(SECTOR_MODE1, 150, Bytes(2048, 3)));
    for (const std::string args : {"info", "compress"})
    {
        SCOPED_TRACE(args);
        // The order of the two redirections matters: stderr is first pointed at the pipe, then
        // stdout alone is moved to /dev/full, where writes fail for lack of space. What is
        // captured is therefore only the error message. The third argument is empty so that the
        // default redirection isn't added after these.
        const CliRun run = Zorv(args + Arg(dir / "x.bin") + " 2>&1 >/dev/full", "", "");
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("zorv: standard output:"), std::string::npos) << run.out;
    }
}

TEST(Cli, CompressVerifyAndDecompressRealImages)
{
    REQUIRE_TESTDATA(dataDir);
    ScratchDir dir;
    std::string images;
    for (const char* name : REAL_IMAGES)
    {
        fs::copy_file(dataDir / name, dir / name);
        images += Arg(dir / name);
    }
    // One command takes all the images, so this also covers several jobs in a run. 710304 bytes
    // are 302 sectors of 2352. The copies and the pairs made here stay in place for the two
    // refusals that follow.
    CliRun run = Zorv("compress --verify --remove-zeros" + images);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("isofs-m1.bin: 710304 -> "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("verified"), std::string::npos) << run.out;

    // Existing outputs are kept unless --force.
    run = Zorv("compress" + Arg(dir / "cdda.bin"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("cdda.bin.data: it exists already (use --force"), std::string::npos)
        << run.out;
    // The image is still beside its pair at this point, so decompress must refuse to write over
    // it.
    run = Zorv("decompress" + Arg(dir / "cdda.bin.mode"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("cdda.bin: it exists already"), std::string::npos) << run.out;

    std::string modes;
    for (const char* name : REAL_IMAGES)
    {
        // The originals are moved aside so that decompress finds the names free and needs no
        // --force. The comparison afterwards is with the files in dataDir, which this test only
        // reads.
        fs::rename(dir / name, dir / (std::string(name) + ".orig"));
        modes += Arg(dir / (std::string(name) + ".mode"));
    }
    run = Zorv("decompress -q" + modes);
    ASSERT_EQ(run.status, 0) << run.out;
    // With -q a successful run prints nothing at all, on stdout or stderr.
    EXPECT_EQ(run.out, "");
    for (const char* name : REAL_IMAGES)
        EXPECT_TRUE(ReadAll(dir / name) == ReadAll(dataDir / name)) << name;
}

TEST(Cli, OutputsKeepTheInputsPermissionsAndLongNamesFit)
{
    ScratchDir dir;
    const Bytes image = Concat({MakeSector(SECTOR_MODE1, 150, Bytes(2048, 1)),
                                MakeSector(SECTOR_MODE1, 151, Bytes(2048, 2))});
    WriteAll(dir / "private.bin", image);
    fs::permissions(dir / "private.bin", fs::perms::owner_read | fs::perms::owner_write);
    // Under umask 022 a file created with the usual mode 0666 would come out as 0644. Finding 0600
    // on both outputs thus shows that the mode was taken from the input and not from the umask.
    CliRun run = Zorv("compress -q" + Arg(dir / "private.bin"), "umask 022; ");
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* name : {"private.bin.data", "private.bin.mode"})
        EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;

    // NAME.data and NAME.mode fit a file name (255 bytes) while NAME.data.part would not.
    for (std::size_t length = 246; length <= 250; ++length)
    {
        // The suffixes .data and .mode add 5 bytes and .data.part adds 10. At 246 the temporary
        // name would be 256 bytes, one too many, and at 250 the final name is exactly 255, so the
        // range runs from the first length where such a temporary fails to the last where the
        // outputs fit.
        SCOPED_TRACE(length);
        const fs::path path = dir / std::string(length, 'n');
        WriteAll(path, image);
        run = Zorv("compress -q --verify" + Arg(path));
        ASSERT_EQ(run.status, 0) << run.out;
        // Frees the name for decompress. The pair and the rebuilt image of each length stay in the
        // folder, but the next length has names of its own, and only "orig" has to be removed for
        // reuse.
        fs::rename(path, dir / "orig");
        run = Zorv("decompress -q" + Arg(path.string() + ".mode"));
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(ReadAll(path), image);
        fs::remove(dir / "orig");
    }
}

TEST(Cli, ConcurrentJobsOnOneImageEachSucceedWithAWholePairOrFail)
{
    // Both runners are needed: one for single commands and one that has several jobs under way at
    // the same moment on the same image.
    ExpectConcurrentJobsLeaveAWholePair(ZorvWith, ZorvTogether, 15);
}

TEST(Cli, AnInterruptAbandonsTheJobAndLeavesNothing)
{
    ScratchDir dir;
    // Zero sectors, sparse: quick to make, slow enough to interrupt.
    {
        std::FILE* big = std::fopen((dir / "big.bin").c_str(), "w");
        ASSERT_NE(big, nullptr);
        // 1,500,000 sectors of 2352 bytes make 3,528,000,000 bytes. That stays below the 4 GiB
        // (4,294,967,296 bytes) at which an image is refused, so the job really starts; a larger
        // count could turn this into a test of the size limit.
        ASSERT_EQ(ftruncate(fileno(big), 1500ll * 1000 * SECTOR_SIZE), 0);
        std::fclose(big);
    }
    // `signal` is the name without SIG, as both env --default-signal= and kill take it. The shell
    // script below is built from these two strings.
    const struct
    {
        const char* command;
        const char* signal;
    } cases[] = {{"compress --verify", "INT"},
                 {"compress --verify", "TERM"},
                 {"compress --verify", "HUP"},
                 {"pack", "INT"}};
    // env replaces itself with zorv, so $! is the process id of zorv itself and the kill reaches
    // it directly. The wait for a name containing "part" tries up to 1000 times with pauses of 10
    // ms, about 10 seconds plus the time ls takes, and then sends the signal whether or not such a
    // file was seen.
    for (const auto& [command, signal] : cases)
    {
        SCOPED_TRACE(std::string(command) + " " + signal);
        // Starts the job, waits until its temporary file exists, then signals it. The shell
        // starts a background job with SIGINT ignored: a terminal's Ctrl-C reaches a foreground
        // program with the default action, which env gives it back.
        const std::string script = std::string("env --default-signal=") + signal + " " + ZORV_CLI +
                                   " " + command + Arg(dir / "big.bin") +
                                   " & pid=$!; for i in $(seq 1000); do ls" + Arg(dir.path()) +
                                   " | grep -q part && break; sleep 0.01; done; kill -" + signal +
                                   " $pid; wait $pid; echo status=$?";
        // The parentheses put the whole script under one redirection, so zorv's messages and the
        // echoed status arrive in the same text. The status of the script is that of its last
        // echo, which is why the job's own is looked up in the output.
        const CliRun run = Shell("(" + script + ") 2>&1");
        // The same 130 is expected for all three signals. A process killed outright by SIGTERM
        // would show as 143 (128 + 15) and by SIGHUP as 129, so those cases need zorv to handle
        // the signal and exit by itself. For SIGINT a plain kill would give 130 too, and there the
        // message checked next makes the difference.
        EXPECT_NE(run.out.find("status=130"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("interrupted"), std::string::npos) << run.out;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
            ++files;
        // The one file is big.bin, the input. As every case starts from the same folder, anything
        // a case leaves behind also makes the later ones fail.
        EXPECT_EQ(files, 1u) << "outputs left behind";
    }
}

TEST(Cli, ASignalFromTheFirstMomentIsAnInterruptAndAnIgnoredOneStaysIgnored)
{
    // The signal is sent before zorv starts, blocked so that it waits: it arrives the moment
    // zorv takes it over. One the caller ignores never arrives.
    const auto startedWith = [](const char* signal, bool ignored, const std::string& args)
    {
        // The python program sets the signal to ignored or default, blocks it, sends it to itself
        // and then becomes zorv. An exec keeps the signal mask, ignored dispositions and pending
        // signals, so zorv starts with all three in place. In python's argv, 1 is the signal's
        // name, 2 the word ignored or pending, and 3 onwards the zorv command line.
        return Shell(
            std::string("python3 -c 'import os, signal, sys; s = getattr(signal, sys.argv[1]); "
                        "signal.signal(s, signal.SIG_IGN if sys.argv[2] == \"ignored\" else "
                        "signal.SIG_DFL); signal.pthread_sigmask(signal.SIG_BLOCK, [s]); "
                        "os.kill(os.getpid(), s); os.execv(sys.argv[3], sys.argv[3:])' ") +
            signal + (ignored ? " ignored " : " pending ") + ZORV_CLI + " " + args + " 2>&1");
    };
    // The two ignored cases expect 0: a handler installed over an ignored signal would be run by
    // the waiting one and end the job with 130. `signal` has its full name here because python
    // looks it up in its signal module.
    const struct
    {
        const char* name;
        const char* signal;
        bool ignored;
        const char* command;
        int status;
    } cases[] = {
        {"SIGTERM before the command line is read", "SIGTERM", false, "compress", 130},
        {"Ctrl-C before the command line is read", "SIGINT", false, "compress", 130},
        {"SIGHUP before mount has begun", "SIGHUP", false, "mount", 130},
        {"SIGHUP under nohup", "SIGHUP", true, "compress", 0},
        {"SIGINT in a background job", "SIGINT", true, "compress", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteAll(dir / "x.bin", MakeSector(SECTOR_MODE1, 150, Bytes(2048, 3)));
        // A real .mode file is needed for the mount case, so a pair is made first. What isn't
        // needed is then removed: compress must find no outputs in its way, or it would fail with
        // 1 for a reason that has nothing to do with signals.
        ASSERT_EQ(Zorv("compress -q" + Arg(dir / "x.bin")).status, 0);
        fs::remove(dir / "x.bin.data");
        fs::remove(dir / "x.bin.sha1");
        std::string args = std::string(c.command) + " -q";
        // Neither the pair's data file nor the folder "nowhere" exists in this case. The expected
        // 130 therefore depends on the waiting signal being acted on before the lack of either is
        // reported.
        if (std::string(c.command) == "mount")
            args += Arg(dir / "x.bin.mode") + Arg(dir / "nowhere");
        else
        {
            fs::remove(dir / "x.bin.mode");
            args += Arg(dir / "x.bin");
        }
        const CliRun run = startedWith(c.signal, c.ignored, args);
        EXPECT_EQ(run.status, c.status) << run.out;
        // The exit status alone doesn't tell whether work was done, so the files are checked too:
        // an interrupted run leaves no x.bin.data, and a run whose signal was ignored must have
        // gone on to write it.
        if (c.status == 130)
        {
            EXPECT_NE(run.out.find("zorv: interrupted"), std::string::npos) << run.out;
            EXPECT_FALSE(fs::exists(dir / "x.bin.data")) << "no output";
        }
        else
        {
            EXPECT_TRUE(fs::exists(dir / "x.bin.data")) << "the job went on: " << run.out;
        }
    }
}

TEST(Cli, DamagedPairIsReportedAndWritesNothing)
{
    ScratchDir dir;
    // A single record that calls for more data than the 100 bytes in the data file, so the two
    // files contradict each other and no image can be rebuilt.
    WriteAll(dir / "d.bin.mode", Bytes{0x01});
    WriteAll(dir / "d.bin.data", Bytes(100, 1));
    const CliRun run = Zorv("decompress" + Arg(dir / "d.bin.mode"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("is shorter"), std::string::npos) << run.out;
    // Counts every entry in the folder, of whatever kind. Two means that just the pair is there,
    // with no image and no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Cli, InfoDescribesTheRealImages)
{
    REQUIRE_TESTDATA(dataDir);
    const CliRun run = Zorv("info" + Arg(dataDir / "videocd.bin") + Arg(dataDir / "cdda.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    // The figures can be checked against each other. In videocd.bin 226 + 900 = 1126 sectors, and
    // 1126 x 2352 = 2648352 bytes. In cdda.bin 249 zero and 53 whole sectors make 302; only the 53
    // take room in the data file, 53 x 2352 = 124656 bytes, with one byte of mode for each of the
    // 302.
    for (const char* expected :
         {"videocd.bin: 2648352 bytes, 1126 sectors",
          "Mode 2 Form 1          226  (EDC stored for 0, parity for 0)",
          "Mode 2 Form 2          900  (EDC stored for 0)", "cdda.bin: 710304 bytes, 302 sectors",
          "zero                   249", "stored whole            53",
          "pair: 124656 bytes of data + 302 bytes"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

namespace
{
/// Every regular file in `dir` with its bytes.
std::map<std::string, Bytes> Snapshot(const fs::path& dir)
{
    // Keyed by bare file name, so two snapshots are equal only if the same names hold the same
    // bytes. Subfolders are neither listed nor entered, and a symbolic link counts when it leads
    // to a regular file; a test that cares about a folder inside takes a snapshot of that folder
    // too.
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file())
            files[e.path().filename().string()] = ReadAll(e.path());
    return files;
}

/// The checksum line for `file` from an independent tool (Python's zlib and hashlib):
/// SIZE  CRC32  MD5  SHA-1  NAME.
std::string ReferenceLine(const fs::path& file, const std::string& name)
{
    // The format ends in two spaces and no line break, so `name` can be appended as the caller
    // wants it shown: the digests may come from one path and the printed name be another. %08x
    // keeps leading zeros, which makes the CRC-32 8 digits wide in each line.
    const CliRun run =
        Shell("python3 -c 'import sys,zlib,hashlib; d=open(sys.argv[1],\"rb\").read(); "
              "print(\"%d  %08x  %s  %s  \" % (len(d), zlib.crc32(d), hashlib.md5(d).hexdigest(), "
              "hashlib.sha1(d).hexdigest()), end=\"\")'" +
              Arg(file));
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out + name + "\n";
}

/// `image` compressed in `dir` as r.bin (with `options`), then removed: only the pair and its
/// checksum file are left.
void MakePairOnly(const ScratchDir& dir, const Bytes& image, const std::string& options)
{
    // `options` is pasted right after "compress -q" and so needs its own leading space, or may be
    // empty. An ASSERT leaves only the function it stands in, so the callers wrap this one in
    // ASSERT_NO_FATAL_FAILURE to stop as well when the pair could not be made.
    WriteAll(dir / "r.bin", image);
    const CliRun run = Zorv("compress -q" + options + Arg(dir / "r.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    fs::remove(dir / "r.bin");
}

/// A few Mode 1 sectors of random data: every payload byte is kept in the data file.
Bytes RandomImage()
{
    // The seed is fixed, so each call returns the same image and a test may call this again
    // instead of keeping a copy. The 20 sectors carry consecutive addresses from 150 on; they make
    // 20 x 2352 = 47040 bytes of image, of which 20 x 2048 = 40960 are payload.
    std::mt19937 rng(12);
    std::vector<Bytes> sectors;
    for (int i = 0; i < 20; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, 150 + i, RandomBytes(rng, 2048)));
    return Concat(sectors);
}
} // namespace

TEST(Cli, VerifyAndHashPrintTheChecksumsOfTheRealImagesAndWriteNothing)
{
    REQUIRE_TESTDATA(dataDir);
    ScratchDir dir;
    std::string images, modes, expectedHash;
    for (const char* name : REAL_IMAGES)
    {
        fs::copy_file(dataDir / name, dir / name);
        images += Arg(dir / name);
        modes += Arg(dir / (std::string(name) + ".mode"));
        // The digests are taken from the untouched originals but the name is that of the copy,
        // since hash prints each path as it was given. The lines are collected in the same order
        // as the arguments, so the outputs can be compared as a whole.
        expectedHash += ReferenceLine(dataDir / name, (dir / name).string());
    }
    // stderr is dropped so that `out` holds the checksum lines and nothing else, which an exact
    // comparison needs.
    CliRun run = Zorv("hash" + images, "", " 2>/dev/null");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, expectedHash);

    run = Zorv("compress -q" + images);
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* name : REAL_IMAGES)
        fs::remove(dir / name);
    // Taken after the images are gone, so a verify that wrote a rebuilt image, even at its proper
    // name, would show up as a difference.
    const auto before = Snapshot(dir.path());
    // The pairs, with and without the checksum files, give the same lines as the images.
    for (const char* option : {"", " --no-checksum"})
    {
        SCOPED_TRACE(option);
        // The printed name is that of the image, not of the .mode file, which is why the text
        // expected from hash serves here unchanged. -q leaves out verify's closing line.
        run = Zorv(std::string("verify -q") + option + modes, "", " 2>/dev/null");
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, expectedHash);
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
    // sha1sum accepts the checksum files as its own once the images are back.
    run = Zorv("decompress -q" + modes);
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* name : REAL_IMAGES)
    {
        SCOPED_TRACE(name);
        // sha1sum looks up the name in the checksum file relative to the working folder, hence the
        // cd. It also answers with the bare name, so the expected text shows that the file records
        // no folder.
        run = Shell("cd" + Arg(dir.path()) + " && sha1sum -c " + name + ".sha1 2>&1");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, std::string(name) + ": OK\n");
    }
}

TEST(Cli, AChangedPairIsCaughtByItsChecksumFileAndNoImageIsWritten)
{
    const Bytes image = RandomImage();
    // Each `damage` gets the folder after the pair has been made and changes one file in it. Both
    // kinds keep the pair well formed, so only the comparison of SHA-1 values can find the fault.
    const struct
    {
        const char* name;
        void (*damage)(const fs::path& dir);
    } cases[] = {
        {"one byte of the data file",
         [](const fs::path& d)
         {
             Bytes data = ReadAll(d / "r.bin.data");
             // XOR with a non-zero value changes the byte whatever it was, and the length stays
             // the same. Position 5000 is well inside the 40960 payload bytes that RandomImage
             // leaves in the data file.
             data[5000] ^= 0x20;
             WriteAll(d / "r.bin.data", data);
         }},
        {"the checksum file of another image",
         [](const fs::path& d)
         {
             // Has the form of a proper sha1sum line, 40 hex digits, two spaces and the name, so
             // it is accepted as a checksum file and then disagrees with the image.
             const std::string line = std::string(40, '0') + "  r.bin\n";
             WriteAll(d / "r.bin.sha1", Bytes(line.begin(), line.end()));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_NO_FATAL_FAILURE(MakePairOnly(dir, image, ""));
        c.damage(dir.path());
        const auto before = Snapshot(dir.path());
        for (const char* command : {"verify", "decompress"})
        {
            SCOPED_TRACE(command);
            CliRun run = Zorv(std::string(command) + Arg(dir / "r.bin.mode"));
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_NE(run.out.find("r.bin.mode: The rebuilt image has SHA-1"), std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("r.bin.sha1\" says"), std::string::npos) << run.out;
            // verify and decompress both run on the same damaged pair, which works only because
            // neither changes the folder. The run with --no-checksum comes after this loop, as it
            // does write r.bin.
            EXPECT_EQ(Snapshot(dir.path()), before) << "no image, no temporary";
        }
        // Asked to, decompress goes on without the check.
        const CliRun run = Zorv("decompress -q --no-checksum" + Arg(dir / "r.bin.mode"));
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(fs::exists(dir / "r.bin"));
    }
}

TEST(Cli, AChecksumFileThatCannotBeUsedIsReported)
{
    const Bytes image = RandomImage();
    // `make` creates whatever stands at the checksum file's name. `expected` is a printf format
    // with exactly one %s for that path, since the scratch folder's name is known only at run
    // time.
    const struct
    {
        const char* name;
        void (*make)(const fs::path& sidecar);
        const char* expected;
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); },
         "Couldn't read the checksum file \"%s\": it is a folder"},
        {"empty", [](const fs::path& p) { WriteAll(p, Bytes()); },
         "The checksum file \"%s\" cannot be used: it holds no SHA-1."},
        {"not a checksum file", [](const fs::path& p) { WriteAll(p, Bytes(100, 'x')); },
         "The checksum file \"%s\" cannot be used: line 1 is not"},
        {"a symbolic link that leads nowhere",
         [](const fs::path& p) { fs::create_symlink("/nonexistent/zorv", p); },
         "The checksum file \"%s\" cannot be used: it is a symbolic link to a file that does "
         "not exist."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Made without a checksum file so that the name r.bin.sha1 is free: creating a folder or a
        // link there would fail if a file already had it.
        ASSERT_NO_FATAL_FAILURE(MakePairOnly(dir, image, " --no-checksum"));
        c.make(dir / "r.bin.sha1");
        for (const char* command : {"verify", "decompress"})
        {
            SCOPED_TRACE(command);
            const CliRun run = Zorv(std::string(command) + Arg(dir / "r.bin.mode"));
            char expected[512];
            // The format comes from the table, so each entry there must keep its single %s and
            // escape any other percent sign.
            std::snprintf(expected, sizeof expected, c.expected, (dir / "r.bin.sha1").c_str());
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Use --no-checksum"), std::string::npos) << run.out;
            EXPECT_FALSE(fs::exists(dir / "r.bin"));
        }
    }
}

TEST(Cli, DeleteRemovesTheImageOnlyOnceThePairIsCommittedAndReadBack)
{
    const Bytes image = RandomImage();
    // `setUp` runs when r.bin exists and compress hasn't started yet, so it can put obstacles in
    // the way or replace the image. `removed` tells whether r.bin should be gone afterwards, and
    // the rest of the loop follows from it. Status 2 marks the combination of options that is
    // refused as such, 1 the cases refused because of what is in the folder.
    const struct
    {
        const char* name;
        const char* options;
        void (*setUp)(const fs::path& dir);
        int status;
        bool removed;
        const char* expected;
    } cases[] = {
        {"checksum", "", [](const fs::path&) {}, 0, true, "r.bin: removed; the pair rebuilds it"},
        {"verified without checksum", " --no-checksum --verify", [](const fs::path&) {}, 0, true,
         "removed"},
        {"verified with checksum", " --verify --remove-zeros", [](const fs::path&) {}, 0, true,
         "removed"},
        {"without checksum or verification", " --no-checksum", [](const fs::path&) {}, 2, false,
         "--delete with --no-checksum needs --verify"},
        {"the pair exists", "", [](const fs::path& d) { WriteAll(d / "r.bin.mode", Bytes{1}); }, 1,
         false, "r.bin.mode: it exists already"},
        {"the checksum file exists", "",
         [](const fs::path& d) { WriteAll(d / "r.bin.sha1", Bytes{1}); }, 1, false,
         "r.bin.sha1: it exists already"},
        {"the checksum file cannot take its name", "",
         [](const fs::path& d) { fs::create_directory(d / "r.bin.sha1"); }, 1, false,
         "r.bin.sha1\": it is a folder"},
        {"a symbolic link to the image", "",
         [](const fs::path& d)
         {
             // The link takes the name r.bin and the image moves to real.bin. Removing the link
             // would leave the image where it is, so the command has to refuse, and the later
             // checks on r.bin still reach the image through the link.
             fs::rename(d / "r.bin", d / "real.bin");
             fs::create_symlink("real.bin", d / "r.bin");
         },
         1, false, "r.bin: --delete refused: it is a symbolic link"},
        {"an older checksum file that would stay beside the pair", " --no-checksum --verify",
         [](const fs::path& d)
         {
             // With --no-checksum the new pair gets no checksum file of its own, so this old one
             // would stay and contradict it at the next verify or decompress.
             const std::string line = std::string(40, '0') + "  r.bin\n";
             WriteAll(d / "r.bin.sha1", Bytes(line.begin(), line.end()));
         },
         1, false, "r.bin: --delete refused: the checksum file"},
        {"a checksum file that leads nowhere", " --no-checksum --verify",
         [](const fs::path& d) { fs::create_symlink("gone.sha1", d / "r.bin.sha1"); }, 1, false,
         "r.bin: --delete refused: the checksum file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteAll(dir / "r.bin", image);
        c.setUp(dir.path());
        CliRun run = Zorv(std::string("compress --delete") + c.options + Arg(dir / "r.bin"));
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
        // exists follows symbolic links, so in the link case this is true only while real.bin is
        // also still there.
        EXPECT_EQ(fs::exists(dir / "r.bin"), !c.removed);
        if (!c.removed)
        {
            EXPECT_EQ(ReadAll(dir / "r.bin"), image);
            // The wording of the expected message selects the stricter check: cases with "refused"
            // must not have produced a data file. For the other failures just the image is
            // required to be intact.
            if (std::string(c.expected).find("refused") != std::string::npos)
            {
                EXPECT_FALSE(fs::exists(dir / "r.bin.data")) << "refused before the job";
            }
            continue;
        }
        // Reached only when the image was deleted. Rebuilding it from the pair and comparing it
        // with the bytes in memory shows that nothing was lost by the removal.
        run = Zorv("decompress -q" + Arg(dir / "r.bin.mode"));
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(ReadAll(dir / "r.bin"), image);
    }
}

TEST(Cli, InfoDescribesPairsAndItsJsonIsValidForAnyFileName)
{
    ScratchDir dir;
    // One whole sector and 100 bytes more, 2352 + 100 = 2452 bytes, so that the pair has both
    // kinds of record: one for the sector and one for the partial sector at the end.
    const Bytes image = Concat({MakeSector(SECTOR_MODE1, 150, Bytes(2048, 1)), Bytes(100, 7)});
    // Quotes, a backslash, a tab, a line break and a byte that is not UTF-8.
    const std::string odd = "odd \"name\"\\\t\n\xff.bin";
    WriteAll(dir / odd, image);
    WriteAll(dir / "p.bin", image);
    CliRun run = Zorv("compress -q" + Arg(dir / "p.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    // Picks fields from the three objects in the order of the command's arguments: the odd image,
    // the pair and the missing file. Only the last part of each path is printed, which keeps the
    // scratch folder's name out of the expected text. The 2152 bytes shown for the image's pair
    // are the 2148 and 4 given separately for the real one.
    const std::string check =
        "python3 -c 'import json,sys; a=json.load(sys.stdin); "
        "print(len(a), [o[\"file\"].split(\"/\")[-1] for o in a], a[0][\"sectors\"], "
        "a[0][\"partialSectorBytes\"], a[0][\"classes\"][1][\"sectors\"], "
        "a[0][\"pair\"][\"bytes\"], "
        "a[1][\"records\"], a[1][\"imageBytes\"], a[1][\"dataBytes\"], a[1][\"modeBytes\"], "
        "\"error\" in a[2])'";
    // A pipeline's exit status is that of its last command, so 0 here means that python could
    // parse the JSON. That zorv itself fails on missing.bin doesn't matter at this point; the
    // single run further down checks that status.
    run = Shell(std::string(ZORV_CLI) + " info --json" + Arg(dir / odd) + Arg(dir / "p.bin.mode") +
                Arg(dir / "missing.bin") + " 2>/dev/null | " + check);
    ASSERT_EQ(run.status, 0) << run.out;
    // The byte that is not UTF-8 reads as U+FFFD. The pair: 2048 + 100 bytes of data, and
    // 1 + 3 bytes of mode (the partial sector's record holds its length).
    EXPECT_EQ(run.out,
              "3 ['odd \"name\"\\\\\\t\\n\xef\xbf\xbd.bin', 'p.bin.mode', 'missing.bin'] 1 100 "
              "1 2152 2 2452 2148 4 True\n");
    run = Zorv("info" + Arg(dir / "p.bin.mode"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("p.bin.mode: 2 records, rebuilds " + (dir / "p.bin").string() +
                           " of 2452 bytes\n  pair: 2148 bytes of data + 4 bytes of mode"),
              std::string::npos)
        << run.out;
    // A failed input still has to give a complete JSON document on stdout, so scripts can read the
    // error from it. The exit status is 1 all the same, and json.tool then judges the text by its
    // own status.
    run = Zorv("info --json" + Arg(dir / "missing.bin"), "", " 2>/dev/null");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Shell("echo '" + run.out + "' | python3 -m json.tool >/dev/null").status, 0)
        << run.out;
}

namespace
{
/// The files of each kind of input pack takes, in `dir`: an image, a cue sheet with a data track
/// and an audio track, and a pair whose image is kept aside (in `dir`/reference) to compare.
void MakePackInputs(const ScratchDir& dir)
{
    // Another seed than RandomImage uses, so the data track and img.bin don't hold the same
    // payloads. The data track is 12 x 2352 = 28224 bytes long.
    std::mt19937 rng(7);
    WriteAll(dir / "img.bin", RandomImage());
    std::vector<Bytes> data;
    for (int i = 0; i < 12; ++i)
        data.push_back(MakeSector(SECTOR_MODE1, 150 + i, RandomBytes(rng, 2048)));
    WriteAll(dir / "game (Track 1).bin", Concat(data));
    // Audio: a tone in 16-bit stereo, which FLAC stores in less.
    Bytes audio;
    // A CD sector holds 588 stereo frames of 4 bytes, so 588 x 9 frames make exactly 9 sectors,
    // 21168 bytes. Another count could leave a partial sector and change the figures other tests
    // expect.
    for (int frame = 0; frame < 588 * 9; ++frame)
    {
        // An amplitude of 8000 is well within the 16-bit range of 32767, so the conversion loses
        // only the fraction.
        const auto sample = static_cast<std::int16_t>(8000 * std::sin(frame * 0.05));
        for (int channel = 0; channel < 2; ++channel)
        {
            // Low byte first, then the high one, as CD audio in a BINARY track is laid out. Both
            // channels get the same sample.
            audio.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            audio.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
    }
    WriteAll(dir / "game (Track 2).bin", audio);
    // This sheet is 149 bytes long. With the tracks of 28224 and 21168 bytes that gives the 49541
    // bytes the info test expects, so a change in the text has to be carried over there.
    const std::string cue = "FILE \"game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                            "    INDEX 01 00:00:00\nFILE \"game (Track 2).bin\" BINARY\n"
                            "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    WriteAll(dir / "game.cue", Bytes(cue.begin(), cue.end()));
    fs::create_directory(dir / "reference");
    // The 1000 extra bytes make the image end in a partial sector: 47040 + 1000 = 48040 bytes.
    WriteAll(dir / "reference" / "p.bin", Concat({RandomImage(), Bytes(1000, 5)}));
    fs::copy_file(dir / "reference" / "p.bin", dir / "p.bin");
    const CliRun run = Zorv("compress -q" + Arg(dir / "p.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    // Leaves p.bin.mode, p.bin.data and p.bin.sha1 in the folder and the image only under
    // reference. A test that finds p.bin in the folder later knows that the command under test has
    // written it.
    fs::remove(dir / "p.bin");
}
} // namespace

TEST(Cli, PackAndUnpackGiveBackImagesCueSheetsAndPairsByteForByte)
{
    ScratchDir dir;
    MakePackInputs(dir);
    // The three unpacking commands differ on purpose: unpack, decompress and unpack --force have
    // to give the same files from an archive in an empty folder. The number of `members` also
    // decides whether the later message says "it" or "them".
    const struct
    {
        const char* input;
        const char* archive;
        const char* command; ///< what unpacks it
        std::vector<std::string> members;
    } cases[] = {
        {"img.bin", "img.zorv", "unpack", {"img.bin"}},
        {"game.cue",
         "game.zorv",
         "decompress",
         {"game.cue", "game (Track 1).bin", "game (Track 2).bin"}},
        {"p.bin.mode", "p.zorv", "unpack --force", {"p.bin"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        CliRun run = Zorv("pack --verify" + Arg(dir / c.input));
        ASSERT_EQ(run.status, 0) << run.out;
        // The report is checked in pieces because the packed size and the ratio in the middle
        // depend on the compressors. Only the input, the archive's name and the word "verified"
        // are fixed.
        EXPECT_NE(run.out.find((dir / c.input).string() + ": "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" bytes ("), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("in " + (dir / c.archive).string() + ", verified\n"),
                  std::string::npos)
            << run.out;

        // Unpacked in a folder of its own, each member is the very file that was packed.
        ScratchDir out;
        fs::copy_file(dir / c.archive, out / c.archive);
        run = Zorv(std::string(c.command) + Arg(out / c.archive));
        ASSERT_EQ(run.status, 0) << run.out;
        for (const std::string& member : c.members)
        {
            SCOPED_TRACE(member);
            EXPECT_NE(run.out.find(" -> " + (out / member).string() + "\n"), std::string::npos)
                << run.out;
            // The cue sheet, its tracks and img.bin are still where they were packed from. p.bin
            // isn't, as only its pair was left there, so the copy under reference is used.
            const fs::path original =
                fs::exists(dir / member) ? dir / member : dir / "reference" / member;
            EXPECT_EQ(Shell("cmp" + Arg(original) + Arg(out / member) + " 2>&1").status, 0);
        }
        // Unpacked again, the members are there already: kept unless --force.
        run = Zorv("unpack" + Arg(out / c.archive));
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(c.members.size() == 1 ? "(use --force to replace it)"
                                                     : "(use --force to replace them)"),
                  std::string::npos)
            << run.out;
    }

    // An archive that is there is kept unless --force.
    const Bytes archive = ReadAll(dir / "img.zorv");
    CliRun run = Zorv("pack" + Arg(dir / "img.bin"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out.rfind("zorv: " + (dir / "img.bin").string() + ": Couldn't write", 0), 0u)
        << run.out;
    EXPECT_NE(run.out.find("(use --force to replace it)"), std::string::npos) << run.out;
    // Three bytes that are no archive take the name. The comparison with the earlier archive then
    // shows two things: --force has really replaced the file, and packing the same input twice
    // gives the same bytes.
    WriteAll(dir / "img.zorv", Bytes(3, 1));
    run = Zorv("pack -q --force" + Arg(dir / "img.bin"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadAll(dir / "img.zorv"), archive);
}

TEST(Cli, VerifyAndInfoOfAnArchiveShowItsMembersFromItsDirectory)
{
    ScratchDir dir;
    MakePackInputs(dir);
    CliRun run = Zorv("pack -q" + Arg(dir / "img.bin") + Arg(dir / "game.cue"));
    ASSERT_EQ(run.status, 0) << run.out;
    const auto before = Snapshot(dir.path());

    // verify prints the line hash prints for each file that was packed, and writes nothing.
    const std::string cd = "cd" + Arg(dir.path()) + " && ";
    // Runs inside the folder so that hash prints bare names, as an archive lists its members. The
    // files are given in the order in which the two archives hold them: the image, the sheet, then
    // the tracks.
    const CliRun hashed =
        Zorv("hash img.bin game.cue 'game (Track 1).bin' 'game (Track 2).bin'", cd, " 2>/dev/null");
    ASSERT_EQ(hashed.status, 0) << hashed.out;
    run = Zorv("verify -q img.zorv game.zorv", cd, " 2>/dev/null");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, hashed.out);
    EXPECT_EQ(Snapshot(dir.path()), before);

    const std::string check =
        "python3 -c 'import json,sys; a=json.load(sys.stdin); "
        "print(a[0][\"kind\"], [(m[\"name\"], m[\"bytes\"], m[\"kind\"], sorted(m[\"codecs\"])) "
        "for m in a[0][\"members\"]], a[0][\"members\"][0][\"crc32\"])'";
    run = Shell(std::string(ZORV_CLI) + " info --json" + Arg(dir / "img.zorv") + " | " + check);
    ASSERT_EQ(run.status, 0) << run.out;
    // Takes the CRC-32 out of the first line: it follows the size and two spaces and is 8 digits
    // wide. From "47040  1a2b3c4d  ..." this would cut 1a2b3c4d.
    const std::string crc = hashed.out.substr(hashed.out.find("  ") + 2, 8);
    EXPECT_EQ(run.out, "archive [('img.bin', 47040, 'sectors', ['store', 'zstd'])] " + crc + "\n");
    run = Zorv("info" + Arg(dir / "game.zorv"));
    EXPECT_EQ(run.status, 0) << run.out;
    // ZORV_VERSION is joined to the text around it by the compiler, so it has to be a string
    // literal. The test follows the program's version but is tied to format 1.1.
    EXPECT_NE(run.out.find("game.zorv: archive (format 1.1, written by ZORV " ZORV_VERSION ") of "),
              std::string::npos)
        << run.out;
    // What the members take unpacked, first.
    EXPECT_NE(run.out.find(", 3 members of 49541 bytes in all\n"), std::string::npos) << run.out;
    // The tone went to FLAC, the random payloads are stored as they are.
    EXPECT_NE(run.out.find("game (Track 2).bin\n    sectors, 1 extent; stored in "),
              std::string::npos)
        << run.out;
    // 21168 is the size of the whole audio track before packing, 9 sectors of 2352, so the tone
    // went to FLAC in full. The packed size is left open.
    EXPECT_NE(run.out.find(": flac 21168 -> "), std::string::npos) << run.out;
}

// verify ends with a line that says what it found intact, as decompress does, only once it has
// (-q leaves it out); a failure gets none.
TEST(Cli, VerifySaysWhatItFoundIntact)
{
    ScratchDir dir;
    const std::string cd = "cd" + Arg(dir.path()) + " && ";
    WriteAll(dir / "a.bin", RandomImage());
    WriteAll(dir / "img.bin", RandomImage());
    ASSERT_EQ(Zorv("compress -q a.bin", cd).status, 0);
    ASSERT_EQ(Zorv("pack -q img.bin", cd).status, 0);
    // A copy of the pair without its .sha1 file. verify can't compare a digest there and has to
    // say that it checked the structure alone, just as when --no-checksum is given.
    fs::create_directory(dir / "bare");
    fs::copy_file(dir / "a.bin.data", dir / "bare" / "a.bin.data");
    fs::copy_file(dir / "a.bin.mode", dir / "bare" / "a.bin.mode");
    // Two different kinds of damage, each made by flipping one bit in a fresh copy of the good
    // archive. Byte 100 belongs to stored data and can't be made good; the one in the header can,
    // because the header has a copy, so that archive still passes.
    Bytes damaged = ReadAll(dir / "img.zorv");
    damaged[100] ^= 0x04; // in the first chunk
    WriteAll(dir / "bad.zorv", damaged);
    Bytes header = ReadAll(dir / "img.zorv");
    header[20] ^= 0x04; // read from the header's copy
    WriteAll(dir / "copy.zorv", header);
    const std::string size = std::to_string(RandomImage().size());
    const struct
    {
        const char* args;
        int status;
        std::string last; ///< the last line; "" for none after the checksum lines
    } cases[] = {
        {"verify a.bin.mode", 0,
         "a.bin.mode: rebuilds a.bin, " + size + " bytes, SHA-1 matches .sha1"},
        {"verify --no-checksum a.bin.mode", 0,
         "a.bin.mode: rebuilds a.bin, " + size +
             " bytes (no .sha1 checked: the pair's structure only)"},
        {"verify bare/a.bin.mode", 0,
         "bare/a.bin.mode: rebuilds bare/a.bin, " + size +
             " bytes (no .sha1 checked: the pair's structure only)"},
        {"verify img.zorv", 0,
         "img.zorv: intact: 1 file, " + size +
             " bytes, each read whole and matching its size, CRC-32, MD5 and SHA-1"},
        {"verify copy.zorv", 0,
         "copy.zorv: its files intact (its catalogue read from its copy, above): 1 file, " + size +
             " bytes, each read whole and matching its size, CRC-32, MD5 and SHA-1"},
        {"verify -q img.zorv a.bin.mode", 0, ""},
        {"verify bad.zorv", 1, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        const CliRun run = Zorv(c.args, cd, " 2>/dev/null");
        EXPECT_EQ(run.status, c.status) << run.out;
        // Cuts the final line break, then keeps what follows the last one left. With a single line
        // rfind finds nothing and npos + 1 wraps to 0, which keeps the whole line. With no output
        // at all size() - 1 wraps to npos, and the result is an empty string.
        std::string lastLine = run.out.substr(0, run.out.size() - 1);
        lastLine = lastLine.substr(lastLine.rfind('\n') + 1);
        if (c.last.empty())
        {
            // An empty `last` means that the closing line must be absent. Both words it could
            // contain are looked for, "intact" for archives and "rebuilds" for pairs, while
            // checksum lines may still be there.
            EXPECT_EQ(run.out.find("intact"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("rebuilds"), std::string::npos) << run.out;
        }
        else
            EXPECT_EQ(lastLine, c.last) << run.out;
    }
}

TEST(Cli, ADamagedArchiveFailsUnpackAndVerifyAndWritesNothing)
{
    ScratchDir dir;
    WriteAll(dir / "img.bin", RandomImage());
    CliRun run = Zorv("pack -q" + Arg(dir / "img.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    fs::remove(dir / "img.bin");
    // A byte of the first chunk, which follows the header.
    Bytes archive = ReadAll(dir / "img.zorv");
    archive[100] ^= 0x04;
    WriteAll(dir / "img.zorv", archive);
    const auto before = Snapshot(dir.path());
    // All four commands work on the same damaged file, so each must leave the folder as it was for
    // the next. "verify --force" is among them to show that --force doesn't turn damage into
    // success.
    for (const std::string command : {"unpack", "decompress", "verify", "verify --force"})
    {
        SCOPED_TRACE(command);
        run = Zorv(command + Arg(dir / "img.zorv"));
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.out.rfind("zorv: " + (dir / "img.zorv").string() + ": ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("img.bin"), std::string::npos) << run.out;
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
}

namespace
{
/// The little-endian number of `size` bytes at `at`.
ULONGLONG LittleEndian(const Bytes& bytes, std::size_t at, int size)
{
    // Goes from the highest byte down, so each step moves what it has up by 8 bits and puts the
    // next lower byte beneath. The bytes 34 12 with size 2 give 12 and then 1234 in hex. A `size`
    // of up to 8 fits, and the bytes from `at` on must exist, as the index isn't checked.
    ULONGLONG value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}
} // namespace

// verify lists every damaged range of every member; unpack writes nothing of a damaged archive,
// and with --salvage every member it can, each damaged one as NAME.salvaged with its damaged
// sectors zeros; nothing is replaced without --force.
TEST(Cli, ADamagedArchiveIsListedRangeByRangeAndSalvaged)
{
    ScratchDir dir;
    MakePackInputs(dir);
    CliRun run = Zorv("pack -q" + Arg(dir / "game.cue"));
    ASSERT_EQ(run.status, 0) << run.out;
    // A byte of chunk A of each track's extent (one each), found through the index.
    Bytes archive = ReadAll(dir / "game.zorv");
    // The header holds the position of the index as an 8-byte number at offset 32. Reading it from
    // the archive lets the test find the chunks without knowing how large they were packed.
    const std::size_t index = LittleEndian(archive, 32, 8);
    for (std::size_t extent : {1, 2})
    {
        // The entries are 72 bytes apart, and the chunk's position is 24 bytes into an entry: for
        // extent 1 at index + 96, for extent 2 at index + 168. Next to this 8-byte position stands
        // the 4-byte packed length, and half of that is added to hit the middle of the chunk.
        const std::size_t chunk = index + 72 * extent + 24;
        archive[LittleEndian(archive, chunk, 8) + LittleEndian(archive, chunk + 8, 4) / 2] ^= 0x40;
    }
    ScratchDir out;
    const fs::path path = out / "game.zorv";
    WriteAll(path, archive);
    const std::string damaged =
        "zorv: " + path.string() + ": The archive \"" + path.string() + "\" is damaged: member ";
    // The byte ranges follow from the sectors: 12 x 2352 = 28224 gives 0 to 28223, and 9 x 2352 =
    // 21168 gives 0 to 21167. One flipped bit costs the whole track here, as its sectors are
    // stored in that one chunk.
    const std::string ranges[] = {
        damaged + "\"game (Track 1).bin\", sectors 0 to 11 (bytes 0 to 28223): ",
        damaged + "\"game (Track 2).bin\", sectors 0 to 8 (bytes 0 to 21167): ",
    };
    const auto before = Snapshot(out.path());

    run = Zorv("verify" + Arg(path));
    EXPECT_EQ(run.status, 1) << run.out;
    for (const std::string& range : ranges)
        EXPECT_NE(run.out.find(range), std::string::npos) << run.out;
    run = Zorv("unpack" + Arg(path));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(Snapshot(out.path()), before);

    // Still exits with 1 although it writes files: the status says that the archive is damaged,
    // not that nothing came of the run.
    run = Zorv("unpack --salvage" + Arg(path));
    EXPECT_EQ(run.status, 1) << run.out;
    for (const std::string& range : ranges)
        EXPECT_NE(run.out.find(range), std::string::npos) << run.out;
    // The sheet wasn't touched, so it comes out under its own name with its full contents. Both
    // tracks are lost from the first sector to the last, hence zeros over their whole length; the
    // files keep the size of the originals.
    const struct
    {
        const char* name;
        Bytes bytes;
    } members[] = {
        {"game.cue", ReadAll(dir / "game.cue")},
        {"game (Track 1).bin.salvaged", Bytes(12 * 2352, 0)},
        {"game (Track 2).bin.salvaged", Bytes(9 * 2352, 0)},
    };
    for (const auto& member : members)
    {
        SCOPED_TRACE(member.name);
        EXPECT_NE(run.out.find(path.string() + " -> " + (out / member.name).string() + "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(ReadAll(out / member.name), member.bytes);
    }
    // Exactly three new files, so no track also appears under its plain name and no temporary is
    // left.
    EXPECT_EQ(Snapshot(out.path()).size(), before.size() + 3);

    // Salvaged again, the names are taken: kept unless --force.
    const auto salvaged = Snapshot(out.path());
    run = Zorv("unpack --salvage" + Arg(path));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("(use --force to replace them)"), std::string::npos) << run.out;
    EXPECT_EQ(Snapshot(out.path()), salvaged);
    // --force replaces the files with the same contents, which is why the snapshot is unchanged.
    // The damage is still there, so the status remains 1.
    run = Zorv("unpack -q --salvage --force" + Arg(path));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(Snapshot(out.path()), salvaged);
}

TEST(Cli, PackDeleteRemovesTheInputsOnlyOnceTheArchiveIsCommitted)
{
    ScratchDir dir;
    MakePackInputs(dir);
    CliRun run = Zorv("pack --delete" + Arg(dir / "game.cue") + Arg(dir / "p.bin.mode"));
    ASSERT_EQ(run.status, 0) << run.out;
    // A sheet stands for the tracks it names and a .mode file for its .data file, so five files go
    // although two were given. Each removal is reported on its own.
    for (const char* input :
         {"game.cue", "game (Track 1).bin", "game (Track 2).bin", "p.bin.mode", "p.bin.data"})
    {
        SCOPED_TRACE(input);
        EXPECT_FALSE(fs::exists(dir / input));
        EXPECT_NE(run.out.find((dir / input).string() + ": removed; "), std::string::npos)
            << run.out;
    }
    // The checksum file is not an input: it stays.
    EXPECT_TRUE(fs::exists(dir / "p.bin.sha1"));
    // p.bin has existed only under reference since the pair was made, so its return shows that the
    // archive had taken in the pair's image before the pair was deleted.
    run = Zorv("unpack -q" + Arg(dir / "game.zorv") + Arg(dir / "p.zorv"));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadAll(dir / "p.bin"), ReadAll(dir / "reference" / "p.bin"));
}

// A pair is packed only as its checksum file vouches for it: with a byte of its data file changed,
// decompress refuses it, and so does pack --delete, which writes and removes nothing.
TEST(Cli, PackOfADamagedPairWritesAndRemovesNothing)
{
    ScratchDir dir;
    MakePairOnly(dir, RandomImage(), "");
    Bytes data = ReadAll(dir / "r.bin.data");
    // A flipped bit in the middle of the file keeps its length, so the pair still looks complete
    // and only the SHA-1 of the rebuilt image gives the damage away.
    data[data.size() / 2] ^= 0x01;
    WriteAll(dir / "r.bin.data", data);
    const auto before = Snapshot(dir.path());
    CliRun run = Zorv("decompress" + Arg(dir / "r.bin.mode"));
    EXPECT_EQ(run.status, 1) << run.out;
    run = Zorv("pack --delete" + Arg(dir / "r.bin.mode"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out.rfind("zorv: " + (dir / "r.bin.mode").string() + ": The image the pair ", 0),
              0u)
        << run.out;
    // The message must also name the checksum file, as that is what contradicts the pair.
    EXPECT_NE(run.out.find((dir / "r.bin.sha1").string()), std::string::npos) << run.out;
    EXPECT_EQ(Snapshot(dir.path()), before);
}

// Two inputs of one command that would write one file stop it before anything is written: the
// second job would replace the first one's work, or after --delete its only copy.
TEST(Cli, InputsThatWouldWriteOneFileStopTheCommandBeforeAnyJob)
{
    ScratchDir dir;
    const std::string cd = "cd" + Arg(dir.path()) + " && ";
    // a.bin's pair beside another image at a.bin.
    WriteAll(dir / "a.bin", RandomImage());
    // a.bin.mode and a.bin now both lead to the archive a.zorv but hold different images. With
    // --force and --delete together, the second archive would take the place of the first after
    // its input was gone.
    ASSERT_EQ(Zorv("compress -q a.bin", cd).status, 0);
    WriteAll(dir / "a.bin", MakeSector(SECTOR_MODE1, 150, Bytes(2048, 7)));
    // Two archives that hold an s.bin each, and the pair of a third s.bin.
    for (const char* name : {"s1", "s2"})
    {
        fs::create_directory(dir / name);
        // name[1] is the character 1 or 2, so the two members named s.bin have different contents.
        WriteAll(dir / name / "s.bin", MakeSector(SECTOR_MODE1, 150, Bytes(2048, name[1])));
        ASSERT_EQ(Zorv("pack -q" + Arg(dir / name / "s.bin")).status, 0);
        fs::rename(dir / name / "s.zorv", dir / (std::string(name) + ".zorv"));
    }
    WriteAll(dir / "s.bin", RandomImage());
    ASSERT_EQ(Zorv("compress -q s.bin", cd).status, 0);
    fs::remove(dir / "s.bin");
    // `refused` is the later of the two inputs, `other` the earlier, and `output` the file in the
    // spelling that follows from the later one. A.BIN doesn't exist: names that differ only in
    // case count as one file. The same goes for a.bin and ./a.bin. Most of the cases pass --force,
    // which must not lift the refusal.
    const struct
    {
        const char* args;
        const char* refused;
        const char* output;
        const char* other;
    } cases[] = {
        {"pack --delete --force a.bin a.bin.mode", "a.bin.mode", "a.zorv", "a.bin"},
        {"pack a.bin A.BIN", "A.BIN", "A.zorv", "a.bin"},
        {"compress --force a.bin ./a.bin", "./a.bin", "./a.bin.data", "a.bin"},
        {"unpack --force s1.zorv s2.zorv", "s2.zorv", "s.bin", "s1.zorv"},
        {"decompress --force s.bin.mode s1.zorv", "s1.zorv", "s.bin", "s.bin.mode"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        const auto before = Snapshot(dir.path());
        const CliRun run = Zorv(c.args, cd);
        EXPECT_EQ(run.status, 1) << run.out;
        // Compares the whole output, so this one line has to be everything that is printed: no job
        // may have reported anything before it.
        EXPECT_EQ(run.out, std::string("zorv: ") + c.refused + ": writes \"" + c.output +
                               "\", as \"" + c.other +
                               "\" does; nothing was written (give them to separate commands)\n");
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
}

// "(use --force to replace it)" only where --force would help: not when it was given, nor for a
// folder or one of the command's own inputs at the output's name.
TEST(Cli, ForceIsPointedToOnlyWhereItWouldHelp)
{
    ScratchDir dir;
    const std::string cd = "cd" + Arg(dir.path()) + " && ";
    WriteAll(dir / "img.bin", RandomImage());
    ASSERT_EQ(Zorv("pack -q img.bin", cd).status, 0);
    WriteAll(dir / "f.bin", RandomImage());
    fs::create_directory(dir / "f.zorv");
    // g.cue names g.zorv as its track, and pack would call the archive of g.cue g.zorv as well.
    // The output is thus one of the inputs, which --force must not overwrite.
    WriteAll(dir / "g.zorv", RandomImage());
    const std::string cue =
        "FILE \"g.zorv\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    WriteAll(dir / "g.cue", Bytes(cue.begin(), cue.end()));
    fs::create_directory(dir / "out");
    fs::copy_file(dir / "img.zorv", dir / "out" / "img.zorv");
    fs::create_directory(dir / "out" / "img.bin");
    // `force` tells whether the message should mention --force. Three of the cases pass the option
    // and two repeat one without it, so the advice has to be missing both when it was followed
    // already and when following it wouldn't help.
    const struct
    {
        const char* args;
        const char* reason;
        bool force;
    } cases[] = {
        {"pack img.bin", "\"img.zorv\": it exists already.", true},
        {"pack --force f.bin", "\"f.zorv\": it is a folder.", false},
        {"pack g.cue", "\"g.zorv\": it is one of the files being read.", false},
        {"pack --force g.cue", "\"g.zorv\": it is one of the files being read.", false},
        {"unpack out/img.zorv", "\"out/img.bin\": it is a folder.", false},
        {"unpack --force out/img.zorv", "\"out/img.bin\": it is a folder.", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        const CliRun run = Zorv(c.args, cd);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("--force") != std::string::npos, c.force) << run.out;
    }
}

// An archive named in capitals is an archive all the same: verify, info, unpack and decompress
// take it, and pack refuses it as it refuses any archive.
TEST(Cli, AnArchiveNamedInCapitalsIsAnArchive)
{
    ScratchDir dir;
    const std::string cd = "cd" + Arg(dir.path()) + " && ";
    const Bytes image = RandomImage();
    WriteAll(dir / "img.bin", image);
    const CliRun hashed = Zorv("hash img.bin", cd, " 2>/dev/null");
    ASSERT_EQ(hashed.status, 0) << hashed.out;
    // --delete leaves the archive as the only file in the folder. After the renaming, just the
    // name in capitals is there, so nothing can succeed by finding img.zorv instead.
    ASSERT_EQ(Zorv("pack -q --delete img.bin", cd).status, 0);
    fs::rename(dir / "img.zorv", dir / "IMG.ZORV");
    const struct
    {
        const char* args;
        int status;
        std::string says;
    } cases[] = {
        {"verify IMG.ZORV", 0, hashed.out},
        {"info IMG.ZORV", 0, "IMG.ZORV: archive (format "},
        {"unpack IMG.ZORV", 0, "IMG.ZORV -> img.bin\n"},
        {"decompress IMG.ZORV", 0, "IMG.ZORV -> img.bin\n"},
        {"pack IMG.ZORV", 1, "zorv: IMG.ZORV: \"IMG.ZORV\" is an archive already"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        const CliRun run = Zorv(c.args, cd);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        // Only unpack and decompress write the image. It is removed after the comparison so that
        // the next of them finds the name free and the count below stays at one.
        if (fs::exists(dir / "img.bin"))
        {
            EXPECT_EQ(ReadAll(dir / "img.bin"), image);
            fs::remove(dir / "img.bin");
        }
        EXPECT_EQ(Snapshot(dir.path()).size(), 1u) << "only the archive";
    }
}

TEST(Cli, VerifyDatSaysWhichGameAndFileEachTargetIs)
{
    REQUIRE_TESTDATA(dataDir);
    ScratchDir dir;
    fs::copy_file(dataDir / "isofs-m1.bin", dir / "isofs-m1.bin");
    fs::copy_file(dataDir / "cdda.bin", dir / "cdda.bin");
    // The catalogue lists the image by the digests of an independent tool.
    std::istringstream line(ReferenceLine(dataDir / "isofs-m1.bin", ""));
    // The reference line is made of words separated by spaces, so reading it word by word gives
    // size, CRC-32, MD5 and SHA-1 in that order. The name was passed as empty and is not needed.
    std::string size, crc, md5, sha1;
    line >> size >> crc >> md5 >> sha1;
    const std::string dat =
        "<?xml version=\"1.0\"?>\n<datafile><header><name>Test</name></header>\n"
        "<game name=\"Test Game (Europe)\"><rom name=\"isofs-m1.bin\" size=\"" +
        size + "\" crc=\"" + crc + "\" md5=\"" + md5 + "\" sha1=\"" + sha1 +
        "\"/></game>\n</datafile>\n";
    WriteAll(dir / "test.dat", Bytes(dat.begin(), dat.end()));
    fs::create_directory(dir / "pair");
    fs::copy_file(dir / "isofs-m1.bin", dir / "pair" / "isofs-m1.bin");
    CliRun run = Zorv("compress -q" + Arg(dir / "pair" / "isofs-m1.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    run = Zorv("pack -q" + Arg(dir / "isofs-m1.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    // Another file of the same name that is not the rom the catalogue lists.
    fs::create_directory(dir / "other");
    WriteAll(dir / "other" / "isofs-m1.bin", RandomImage());

    // The same ending serves for all three targets. An image and a pair are named by the path
    // given, an archive by its path and then the member's name, as it could hold several.
    const std::string matches = ": matches \"isofs-m1.bin\" of \"Test Game (Europe)\"\n";
    // Covers only the top folder: the files under pair and other are not in it.
    const auto before = Snapshot(dir.path());
    for (const char* full : {"", " --full"})
    {
        SCOPED_TRACE(full);
        run = Zorv(std::string("verify --dat") + Arg(dir / "test.dat") + full +
                       Arg(dir / "isofs-m1.bin") + Arg(dir / "pair" / "isofs-m1.bin.mode") +
                       Arg(dir / "isofs-m1.zorv"),
                   "", " 2>/dev/null");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, (dir / "isofs-m1.bin").string() + matches +
                               (dir / "pair" / "isofs-m1.bin.mode").string() + matches +
                               (dir / "isofs-m1.zorv").string() + ": isofs-m1.bin" + matches);
    }
    // One target of each outcome, in the order the lines must come. cdda.bin is as long as the
    // listed rom but has another name and other contents, so it isn't found; the random image has
    // the rom's name but 47040 bytes instead of 710304, so its size is what differs. The last one
    // matches, and the status is 1 all the same.
    run = Zorv("verify --dat" + Arg(dir / "test.dat") + Arg(dir / "cdda.bin") +
                   Arg(dir / "other" / "isofs-m1.bin") + Arg(dir / "isofs-m1.bin"),
               "", " 2>/dev/null");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, (dir / "cdda.bin").string() + ": not in the catalogue\n" +
                           (dir / "other" / "isofs-m1.bin").string() +
                           ": differs from \"isofs-m1.bin\" of \"Test Game (Europe)\" (size)\n" +
                           (dir / "isofs-m1.bin").string() + matches);
    EXPECT_EQ(Snapshot(dir.path()), before);
    // --quick looks the archive's files up in its directory alone, and says so.
    run = Zorv("verify --quick --dat" + Arg(dir / "test.dat") + Arg(dir / "isofs-m1.zorv"), "",
               " 2>/dev/null");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, (dir / "isofs-m1.zorv").string() +
                           ": isofs-m1.bin: listed in the archive as \"isofs-m1.bin\" of \"Test "
                           "Game (Europe)\" (its bytes not read)\n");

    // A DAT that cannot be used stops the command before any target.
    run = Zorv("verify --dat" + Arg(dir / "cdda.bin") + Arg(dir / "isofs-m1.bin"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out.rfind("zorv: " + (dir / "cdda.bin").string(), 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("matches"), std::string::npos) << run.out;
}

// verify --dat reads an archive whole unless --quick: a damaged one never "matches". A file that
// differs from the rom of its name is told which checksums differ.
TEST(Cli, VerifyDatReadsAnArchiveWholeAndNamesTheChecksumsThatDiffer)
{
    ScratchDir dir;
    const std::string cd = "cd" + Arg(dir.path()) + " && ";
    WriteAll(dir / "img.bin", RandomImage());
    CliRun run = Zorv("hash img.bin", cd, " 2>/dev/null");
    ASSERT_EQ(run.status, 0) << run.out;
    std::istringstream line(run.out);
    std::string size, crc, md5, sha1;
    line >> size >> crc >> md5 >> sha1;
    ASSERT_EQ(Zorv("pack -q img.bin", cd).status, 0);
    Bytes damaged = ReadAll(dir / "img.zorv");
    damaged[100] ^= 0x04; // in the first chunk: the directory still lists the packed digests
    fs::create_directory(dir / "bad");
    WriteAll(dir / "bad" / "img.zorv", damaged);
    // Writes a catalogue with one rom, always named img.bin and of the right size. Only the
    // digests vary, so a difference reported later can come from nothing else.
    const auto catalogue = [&](const std::string& name, const std::string& crc32,
                               const std::string& md5sum, const std::string& sha1sum)
    {
        const std::string dat = "<datafile><game name=\"G\"><rom name=\"img.bin\" size=\"" + size +
                                "\" crc=\"" + crc32 + "\" md5=\"" + md5sum + "\" sha1=\"" +
                                sha1sum + "\"/></game></datafile>\n";
        WriteAll(dir / name, Bytes(dat.begin(), dat.end()));
    };
    // Forty zeros have the length of a SHA-1 in hex, and the first 32 of them that of an MD5. Each
    // is well formed and belongs to another file, so the lines must be read as differing and not
    // as malformed.
    const std::string other(40, '0');
    catalogue("right.dat", crc, md5, sha1);
    catalogue("sha1.dat", crc, md5, other);
    catalogue("crcmd5.dat", "00000000", other.substr(0, 32), sha1);
    // The damaged archive appears twice: read whole it fails, but with --quick it passes, as its
    // directory still lists the right digests. The wording "listed in the archive" keeps that
    // result apart from a real match.
    const struct
    {
        const char* args;
        int status;
        std::string out; ///< stdout, or what stdout and stderr hold
    } cases[] = {
        {"--dat right.dat img.zorv", 0, "img.zorv: img.bin: matches \"img.bin\" of \"G\"\n"},
        {"--dat right.dat --full img.zorv", 0, "img.zorv: img.bin: matches \"img.bin\" of \"G\"\n"},
        {"--dat right.dat --quick img.zorv", 0,
         "img.zorv: img.bin: listed in the archive as \"img.bin\" of \"G\" (its bytes not read)\n"},
        {"--dat right.dat bad/img.zorv", 1, "zorv: bad/img.zorv: "},
        {"--dat right.dat --quick bad/img.zorv", 0,
         "bad/img.zorv: img.bin: listed in the archive as \"img.bin\" of \"G\" (its bytes not "
         "read)\n"},
        {"--dat sha1.dat img.bin", 1, "img.bin: differs from \"img.bin\" of \"G\" (SHA-1)\n"},
        {"--dat crcmd5.dat img.zorv", 1,
         "img.zorv: img.bin: differs from \"img.bin\" of \"G\" (CRC-32, MD5)\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        run = Zorv(std::string("verify ") + c.args, cd);
        EXPECT_EQ(run.status, c.status) << run.out;
        // Compares just the start of the output, as stderr is mixed in and the text of the damage
        // report is left open.
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        if (c.status != 0)
        {
            EXPECT_EQ(run.out.find("matches"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("listed"), std::string::npos) << run.out;
        }
    }
}

// unpack -C DIR (tar's): the files go into DIR, which must exist, and nothing beside the
// archive, which may stay on read-only media; files there already are named all at once.
TEST(Cli, UnpackIntoAnotherFolder)
{
    ScratchDir dir;
    MakePackInputs(dir);
    const std::string cd = "cd" + Arg(dir.path()) + " && ";
    ASSERT_EQ(Zorv("pack -q game.cue", cd).status, 0);
    fs::create_directory(dir / "media");
    fs::rename(dir / "game.zorv", dir / "media" / "game.zorv");
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "out2");
    // The folder holds only the archive, and this is compared after each case, so a member or a
    // temporary written beside the archive would be noticed.
    const auto inMedia = Snapshot(dir / "media");
    const std::vector<std::string> members = {"game.cue", "game (Track 1).bin",
                                              "game (Track 2).bin"};
    // The order matters. The first case fills "out", the third expects its files to be in the way,
    // and the fourth replaces them. The trailing slash in "out2/" must not lead to a doubled one
    // in the message.
    const struct
    {
        const char* args;
        int status;
        std::string says;
        const char* folder; ///< where the members are afterwards, or nullptr
    } cases[] = {
        {"unpack -C out media/game.zorv", 0, "media/game.zorv -> out/game.cue\n", "out"},
        {"unpack --directory out2/ media/game.zorv", 0, "media/game.zorv -> out2/game.cue\n",
         "out2"},
        {"unpack -C out media/game.zorv", 1,
         "zorv: media/game.zorv: Couldn't write \"out/game.cue\", \"out/game (Track 1).bin\" and "
         "\"out/game (Track 2).bin\": they exist already. (use --force to replace them)\n",
         "out"},
        {"unpack --force -C out media/game.zorv", 0, "media/game.zorv -> out/game (Track 2).bin\n",
         "out"},
        {"unpack -C missing media/game.zorv", 1,
         "zorv: media/game.zorv: Couldn't unpack \"media/game.zorv\" into \"missing\": there is no "
         "such folder.\n",
         nullptr},
        {"unpack -C", 2, "zorv: -C needs a file name\n", nullptr},
        {"decompress -C out media/game.zorv", 2, "zorv: -C goes with unpack\n", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        const CliRun run = Zorv(c.args, cd);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        // Also checked after the refused case: the files from the first run must still be complete
        // there.
        if (c.folder)
            for (const std::string& member : members)
            {
                const fs::path original =
                    fs::exists(dir / member) ? dir / member : dir / "reference" / member;
                EXPECT_EQ(ReadAll(dir / c.folder / member), ReadAll(original)) << member;
            }
        EXPECT_EQ(Snapshot(dir / "media"), inMedia);
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// compress of a disc's sheet, or of a track whose sectors the pair stores whole, does what it
// always did, and points to pack on stderr.
TEST(Cli, CompressPointsToPackWhereAnArchiveIsWhatWasMeant)
{
    ScratchDir dir;
    const std::string cd = "cd" + Arg(dir.path()) + " && ";
    const std::string cue = "FILE \"t.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    // All three files hold the same cue text, so the different hints can come only from the
    // extension, and X.GDI shows that its case doesn't matter.
    for (const char* sheet : {"game.cue", "X.GDI", "my disc.ccd"})
        WriteAll(dir / sheet, Bytes(cue.begin(), cue.end()));
    std::vector<Bytes> first, later;
    for (int i = 0; i < 4; ++i)
    {
        first.push_back(MakeSector(SECTOR_MODE1, 150 + i, Bytes(2048, 7)));
        // Sector address 150 is 00:02:00, as a second has 75 sectors. These start at 4150, which
        // is 00:55:25, so they look like a later track and the pair can't leave their addresses
        // out as it does for first.bin.
        later.push_back(MakeSector(SECTOR_MODE1, 150 + 4000 + i, Bytes(2048, 7)));
    }
    WriteAll(dir / "first.bin", Concat(first));
    WriteAll(dir / "track 2.bin", Concat(later));
    // The last case needs --force because the first one has already made the pair of game.cue. It
    // gets no hint, since -q silences it. File names with spaces must come back quoted in the
    // suggested command so that it can be pasted into a shell.
    const struct
    {
        const char* args;
        std::string hint; ///< "" for none
    } cases[] = {
        {"compress game.cue",
         "zorv: hint: game.cue is a cue sheet, not a CD image: compress splits its text like any "
         "file. To store the disc it describes in one archive, run: zorv pack game.cue\n"},
        {"compress X.GDI", "X.GDI is a .gdi sheet, not a CD image: compress splits its text like "
                           "any file. To store the disc it describes in one archive, run: zorv "
                           "pack X.GDI\n"},
        {"compress 'my disc.ccd'", "run: zorv pack 'my disc.ccd'\n"},
        {"compress 'track 2.bin'",
         "zorv: hint: track 2.bin: the pair stores 4 of its 4 sectors whole, since their "
         "addresses do not start at 00:02:00 (a track after the first?); an archive reads the "
         "first address from the track and rebuilds them. Run: zorv pack 'track 2.bin' (or give "
         "it the disc's cue sheet)\n"},
        {"compress first.bin", ""},
        {"compress -q --force game.cue", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        // stderr goes to the pipe before stdout is thrown away, so only the hints are seen. The
        // status must be 0 in each case: a hint is not an error.
        const CliRun run = Zorv(c.args, cd, " 2>&1 >/dev/null");
        EXPECT_EQ(run.status, 0) << run.out;
        if (c.hint.empty())
            EXPECT_EQ(run.out, "");
        else
            EXPECT_NE(run.out.find(c.hint), std::string::npos) << run.out;
    }
    // The pair's own behaviour is as it was: the sheet and the track are split all the same.
    for (const char* pair : {"game.cue.mode", "X.GDI.mode", "my disc.ccd.mode", "track 2.bin.mode"})
        EXPECT_TRUE(fs::exists(dir / pair)) << pair;
}

// Messages that name what the command takes and what failed: decompress and verify take a .mode
// or a .zorv; a compress that cannot create its outputs says so, as pack does.
TEST(Cli, MessagesNameWhatTheCommandTakesAndWhatItCouldNotCreate)
{
    ScratchDir dir;
    const std::string cd = "cd" + Arg(dir.path()) + " && ";
    const std::string cue = "FILE \"t.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    WriteAll(dir / "game.cue", Bytes(cue.begin(), cue.end()));
    fs::create_directory(dir / "locked");
    WriteAll(dir / "locked" / "a.bin", MakeSector(SECTOR_MODE1, 150, Bytes(2048, 3)));
    // A folder this user cannot write in (root writes anywhere: run as nobody there).
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // Reading and entering the folder is allowed, writing isn't, so a.bin can be opened and the
    // new files beside it can't be created. The scratch folder itself is opened to others above,
    // or another user couldn't get as far as "locked".
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::others_read | fs::perms::others_exec |
                                        fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(dir / "locked" / "a.bin",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Permission bits don't hold back root, so under root the command is run as user 65534 with no
    // extra groups. For an ordinary user the string is empty and the command runs directly.
    const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 "
                                                "--clear-groups "
                                              : "";
    // The last case carries the program's path within `args`, since setpriv has to come before it;
    // the others are plain arguments. game.zorv doesn't exist, which makes no difference: with one
    // argument mount stops at the usage check.
    const struct
    {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"decompress game.cue", 1, "zorv: game.cue: not a .mode or .zorv file\n"},
        {"verify game.cue", 1, "zorv: game.cue: not a .mode or .zorv file\n"},
        {"mount game.zorv", 2,
         "zorv: mount needs at least one .mode or .zorv file and a mount "
         "point\n"},
        {"pak game.cue", 2, "zorv: unknown command 'pak' (did you mean 'pack'?)\n"},
        {asUser + ZORV_CLI + " compress -q locked/a.bin", 1,
         "zorv: locked/a.bin: Couldn't create \"locked/a.bin.data\": Permission denied\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        // The presence of ZORV_CLI tells a complete command line from bare arguments. Passing the
        // former through Zorv would put a second program name in front.
        const CliRun run = c.args.find(ZORV_CLI) == std::string::npos
                               ? Zorv(c.args, cd)
                               : Shell(cd + c.args + " 2>&1");
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.out.rfind(c.says, 0), 0u) << run.out;
    }
    EXPECT_FALSE(fs::exists(dir / "locked" / "a.bin.data"));
}
