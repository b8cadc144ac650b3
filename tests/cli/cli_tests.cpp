#include "support/test_support.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace
{
struct CliRun
{
    int status;
    std::string out; // stdout and stderr together
};

CliRun Zorv(const std::string& args)
{
    const std::string command = std::string(ZORV_CLI) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    CliRun run{-1, {}};
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// A shell argument with its leading space.
std::string Arg(const fs::path& p)
{
    std::string quoted = " '";
    quoted += p.string();
    quoted += '\'';
    return quoted;
}
} // namespace

TEST(Cli, UsageErrorsExitWithTwo)
{
    for (const char* args : {"", "frobnicate x", "compress", "--bogus compress x",
                             "decompress --remove-zeros x.mode", "info --verify x"})
    {
        SCOPED_TRACE(args);
        const CliRun run = Zorv(args);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.out.find("zorv --help"), std::string::npos) << run.out;
    }
    EXPECT_EQ(Zorv("--help").status, 0);
    EXPECT_NE(Zorv("--version").out.find("1.2.0"), std::string::npos);
}

TEST(Cli, FileErrorsNameTheFileAndExitWithOne)
{
    ScratchDir dir;
    WriteAll(dir / "a.zorv", Bytes(10, 1));
    WriteAll(dir / "plain.bin", Bytes(10, 1));
    fs::create_directory(dir / "folder.bin");
    const struct
    {
        std::string args;
        std::string expected;
    } cases[] = {
        {"info" + Arg(dir / "missing.bin"), "missing.bin: No such file or directory"},
        {"info" + Arg(dir / "folder.bin"), "folder.bin: Is a directory"},
        {"compress" + Arg(dir / "missing.bin"), "missing.bin: No such file or directory"},
        {"decompress" + Arg(dir / "a.zorv"), "a.zorv: the single-file .zorv form cannot be"},
        {"decompress" + Arg(dir / "plain.bin"), "plain.bin: not a .mode file"},
        {"decompress" + Arg(dir / "gone.bin.mode"), "gone.bin.mode: No such file or directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args);
        const CliRun run = Zorv(c.args);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.out.rfind("zorv: ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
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
    CliRun run = Zorv("compress --verify --remove-zeros" + images);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("isofs-m1.bin: 710304 -> "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("verified"), std::string::npos) << run.out;

    // Existing outputs are kept unless --force.
    run = Zorv("compress" + Arg(dir / "cdda.bin"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("exists (use --force"), std::string::npos) << run.out;
    run = Zorv("decompress" + Arg(dir / "cdda.bin.mode"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("cdda.bin exists"), std::string::npos) << run.out;

    std::string modes;
    for (const char* name : REAL_IMAGES)
    {
        fs::rename(dir / name, dir / (std::string(name) + ".orig"));
        modes += Arg(dir / (std::string(name) + ".mode"));
    }
    run = Zorv("decompress -q" + modes);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    for (const char* name : REAL_IMAGES)
        EXPECT_TRUE(ReadAll(dir / name) == ReadAll(dataDir / name)) << name;
}

TEST(Cli, NeverWritesAFileGivenAsInput)
{
    ScratchDir dir;
    WriteAll(dir / "x.bin", Bytes(SECTOR_SIZE, 0));
    WriteAll(dir / "x.bin.data", Bytes(5, 7));
    const CliRun run = Zorv("compress --force" + Arg(dir / "x.bin") + Arg(dir / "x.bin.data"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("which is an input"), std::string::npos) << run.out;
    EXPECT_EQ(ReadAll(dir / "x.bin.data"), Bytes(5, 7));
}

TEST(Cli, DamagedPairIsReportedAndWritesNothing)
{
    ScratchDir dir;
    WriteAll(dir / "d.bin.mode", Bytes{0x01});
    WriteAll(dir / "d.bin.data", Bytes(100, 1));
    const CliRun run = Zorv("decompress" + Arg(dir / "d.bin.mode"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("is shorter"), std::string::npos) << run.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Cli, InfoDescribesTheRealImages)
{
    REQUIRE_TESTDATA(dataDir);
    const CliRun run = Zorv("info" + Arg(dataDir / "videocd.bin") + Arg(dataDir / "cdda.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* expected :
         {"videocd.bin: 2648352 bytes, 1126 sectors",
          "Mode 2 Form 1          226  (226 with EDC and parity",
          "Mode 2 Form 2          900  (900 with EDC as regenerated",
          "cdda.bin: 710304 bytes, 302 sectors", "zero                   249",
          "raw (no sync)           53", "pair: 124656 bytes of data + 302 bytes"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}
