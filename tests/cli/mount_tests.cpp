// `zorv mount` on the real FUSE: images shown byte for byte, read-only, unmounted by
// fusermount3 -u or by Ctrl-C in the foreground; and the errors that keep it from mounting.

#include "cli_shell.h"
#include "support/test_support.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
std::string Quote(const fs::path& p)
{
    std::string quoted = "'";
    quoted += p.string();
    quoted += '\'';
    return quoted;
}

/// `zorv ARGS`, each argument quoted.
CliRun Zorv(const std::vector<std::string>& args)
{
    std::string command = ZORV_CLI;
    for (const std::string& arg : args)
    {
        command += ' ';
        command += Quote(arg);
    }
    return Shell(command + " 2>&1");
}

bool IsMounted(const fs::path& point)
{
    struct stat inside
    {
    }, parent{};
    return ::stat(point.c_str(), &inside) == 0 &&
           ::stat(point.parent_path().c_str(), &parent) == 0 && inside.st_dev != parent.st_dev;
}

/// Polls for at most ten seconds until the mount at `point` is there (or gone).
bool WaitMounted(const fs::path& point, bool mounted)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (IsMounted(point) == mounted)
            return true;
        usleep(10000);
    }
    return false;
}

/// Skips the calling test where FUSE is missing, naming the reason; fails it in CI.
#define REQUIRE_FUSE()                                                                             \
    if (struct stat fuseDevice{};                                                                  \
        ::stat("/dev/fuse", &fuseDevice) != 0 || Shell("command -v fusermount3").status != 0)      \
    {                                                                                              \
        if (TestDataRequired())                                                                    \
            FAIL() << "FUSE (/dev/fuse, fusermount3) is missing in CI";                            \
        GTEST_SKIP() << "FUSE (/dev/fuse, fusermount3) is missing on this machine";                \
    }

/// A mount point in a scratch folder, unmounted at the end whatever the test did.
class CMountPoint
{
public:
    explicit CMountPoint(const fs::path& path) : m_path(path) { fs::create_directory(path); }
    ~CMountPoint()
    {
        // A file system whose process died leaves a mount that stat cannot enter.
        struct stat st
        {
        };
        if (IsMounted(m_path) || ::stat(m_path.c_str(), &st) != 0)
            Shell("fusermount3 -u -z " + Quote(m_path));
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

/// Images of synthetic sectors, and of the real images where they are; each split into a pair
/// in `dir`. Maps the image's name to its bytes.
std::map<std::string, Bytes> MakePairs(const fs::path& dir, bool withRealImages)
{
    std::mt19937 rng(4);
    std::vector<Bytes> sectors;
    for (std::uint32_t i = 0; i < 150; ++i)
    {
        Bytes data = RandomBytes(rng, 2336);
        std::fill(data.begin() + static_cast<long>(rng() % 2336), data.end(), 0);
        const int cls = 1 + static_cast<int>(i % 4);
        sectors.push_back(
            i % 7 == 0 ? Bytes(SECTOR_SIZE, 0)
                       : MakeSector(cls, FIRST_FRAME + i, data, static_cast<std::uint32_t>(rng())));
    }
    Bytes withTail = Concat(sectors);
    const Bytes tail = RandomBytes(rng, 1234);
    withTail.insert(withTail.end(), tail.begin(), tail.end());

    std::map<std::string, Bytes> images = {
        {"mixed.bin", withTail}, {"empty.iso", Bytes()}, {"name with spaces.img", Concat(sectors)}};
    if (withRealImages)
        for (const char* name : REAL_IMAGES)
            images[name] = ReadAll(*TestDataDir() / name);
    for (const auto& [name, bytes] : images)
    {
        Pair pair;
        if (SplitBytes(bytes, pair, [] { return true; }) != JobOutcome::Succeeded)
            throw std::runtime_error("split failed: " + name);
        WriteAll(dir / (name + ".mode"), pair.mode);
        WriteAll(dir / (name + ".data"), pair.data);
    }
    return images;
}

std::vector<std::string> ModeFiles(const fs::path& dir, const std::map<std::string, Bytes>& images)
{
    std::vector<std::string> args;
    for (const auto& [name, bytes] : images)
        args.push_back((dir / (name + ".mode")).string());
    return args;
}

/// Every image is in the mount under its name, with its size and its bytes, and nothing else.
void ExpectImagesShown(const fs::path& point, const std::map<std::string, Bytes>& images)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(point))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : images)
        expected.push_back(name);
    EXPECT_EQ(names, expected);
    for (const auto& [name, bytes] : images)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::file_size(point / name), bytes.size());
        EXPECT_TRUE(ReadAll(point / name) == bytes) << "differs from the image";
        // Reads at random places, across sector boundaries and past the end.
        const int fd = ::open((point / name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::mt19937 rng(9);
        for (int i = 0; i < 50; ++i)
        {
            const std::size_t offset = rng() % (bytes.size() + 5000);
            const std::size_t count = 1 + rng() % 9000;
            Bytes got(count);
            const ssize_t n = ::pread(fd, got.data(), count, static_cast<off_t>(offset));
            const std::size_t expectedCount =
                offset >= bytes.size() ? 0 : std::min(count, bytes.size() - offset);
            ASSERT_EQ(n, static_cast<ssize_t>(expectedCount)) << offset << " + " << count;
            if (n > 0)
            {
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + n,
                                       bytes.begin() + static_cast<long>(offset)))
                    << offset << " + " << count;
            }
        }
        ::close(fd);
    }
}

/// Writing, creating, removing, renaming and changing modes all fail.
void ExpectReadOnly(const fs::path& point, const std::string& name)
{
    const fs::path file = point / name;
    errno = 0;
    EXPECT_LT(::open(file.c_str(), O_WRONLY), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_LT(::open(file.c_str(), O_RDWR), 0);
    EXPECT_LT(::open((point / "new").c_str(), O_WRONLY | O_CREAT, 0644), 0);
    EXPECT_NE(::unlink(file.c_str()), 0);
    EXPECT_NE(::rename(file.c_str(), (point / "other").c_str()), 0);
    EXPECT_NE(::chmod(file.c_str(), 0666), 0);
    EXPECT_NE(::truncate(file.c_str(), 0), 0);
    EXPECT_NE(::mkdir((point / "dir").c_str(), 0755), 0);
}
} // namespace

TEST(Mount, ShowsThePairsImagesReadOnlyUntilFusermountUnmounts)
{
    REQUIRE_FUSE();
    const bool real = TestDataDir().has_value();
    if (!real && TestDataRequired())
        FAIL() << "real images not found in CI (set ZORV_TESTDATA)";
    ScratchDir dir;
    const auto images = MakePairs(dir.path(), real);
    CMountPoint point(dir / "mnt");

    std::vector<std::string> args = {"mount", "-q"};
    const auto modes = ModeFiles(dir.path(), images);
    args.insert(args.end(), modes.begin(), modes.end());
    args.push_back(point.path().string());
    const CliRun run = Zorv(args);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(WaitMounted(point.path(), true)) << "detached, the mount is there";

    ExpectImagesShown(point.path(), images);
    ExpectReadOnly(point.path(), "mixed.bin");
    EXPECT_FALSE(fs::exists(point.path() / "new"));
    EXPECT_TRUE(ReadAll(point.path() / "mixed.bin") == images.at("mixed.bin"));

    const CliRun unmount = Shell("fusermount3 -u " + Quote(point.path()) + " 2>&1");
    EXPECT_EQ(unmount.status, 0) << unmount.out;
    EXPECT_TRUE(WaitMounted(point.path(), false));
    EXPECT_TRUE(fs::is_empty(point.path()));
}

TEST(Mount, InTheForegroundAnInterruptUnmountsCleanly)
{
    REQUIRE_FUSE();
    ScratchDir dir;
    const auto images = MakePairs(dir.path(), false);
    CMountPoint point(dir / "mnt");
    const std::string mode = (dir / "mixed.bin.mode").string();
    const std::string mountPoint = point.path().string();
    for (int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(strsignal(signal));
        const char* argv[] = {ZORV_CLI, "mount", "-f", mode.c_str(), mountPoint.c_str(), nullptr};
        // Ctrl-C reaches a foreground program with the default action, whatever this test
        // process inherited.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        ASSERT_EQ(
            posix_spawn(&pid, ZORV_CLI, nullptr, &attributes, const_cast<char**>(argv), environ),
            0);
        posix_spawnattr_destroy(&attributes);
        ASSERT_TRUE(WaitMounted(point.path(), true));
        EXPECT_TRUE(ReadAll(point.path() / "mixed.bin") == images.at("mixed.bin"));
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still running in the foreground";

        ASSERT_EQ(::kill(pid, signal), 0);
        bool exited = false;
        for (int i = 0; i < 1000 && !exited; ++i)
        {
            exited = waitpid(pid, &status, WNOHANG) == pid;
            if (!exited)
                usleep(10000);
        }
        if (!exited)
        {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "zorv mount -f did not end on the signal";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(IsMounted(point.path())) << "unmounted on its way out";
    }
}

TEST(Mount, CheckComparesEachImageWithItsSha1Sidecar)
{
    REQUIRE_FUSE();
    ScratchDir dir;
    const auto images = MakePairs(dir.path(), false);
    CMountPoint point(dir / "mnt");
    // The SHA-1 of the mixed image, worked out by the system's own tool from the original.
    WriteAll(dir / "mixed.bin", images.at("mixed.bin"));
    const CliRun sum = Shell("cd " + Quote(dir.path()) + " && sha1sum mixed.bin");
    ASSERT_EQ(sum.status, 0) << sum.out;
    fs::remove(dir / "mixed.bin");
    const std::string goodLine = sum.out;
    std::string badLine = goodLine;
    badLine[0] = badLine[0] == '0' ? '1' : '0';

    const struct
    {
        const char* name;
        std::string sidecar; // empty: none
        int status;
        const char* said;
    } cases[] = {
        {"matching sidecar", goodLine, 0, "mixed.bin: SHA-1 matches mixed.bin.sha1"},
        {"sidecar of several files, binary marker",
         "0123456789012345678901234567890123456789  x\n" + goodLine.substr(0, 40) +
             " *./mixed.bin\n",
         0, "SHA-1 matches"},
        {"no sidecar", "", 0, "mixed.bin: no mixed.bin.sha1, not checked"},
        {"another SHA-1", badLine, 1, "it is not mounted"},
        {"the one line, for a name renamed since", goodLine.substr(0, 42) + "other.bin\n", 0,
         "SHA-1 matches"},
        {"no line for the image among several",
         goodLine.substr(0, 42) + "other.bin\n" + goodLine.substr(0, 42) + "third.bin\n", 1,
         "has no line for \"mixed.bin\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "mixed.bin.sha1");
        if (!c.sidecar.empty())
            WriteAll(dir / "mixed.bin.sha1", Bytes(c.sidecar.begin(), c.sidecar.end()));
        const CliRun run = Zorv({"mount", "--check", (dir / "mixed.bin.mode").string(),
                                 (dir / "empty.iso.mode").string(), point.path().string()});
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        if (c.status != 0)
        {
            EXPECT_EQ(run.out.rfind("zorv: ", 0), 0u) << run.out;
            EXPECT_FALSE(IsMounted(point.path()));
            continue;
        }
        ASSERT_TRUE(WaitMounted(point.path(), true));
        EXPECT_TRUE(ReadAll(point.path() / "mixed.bin") == images.at("mixed.bin"));
        EXPECT_EQ(Shell("fusermount3 -u " + Quote(point.path())).status, 0);
        ASSERT_TRUE(WaitMounted(point.path(), false));
    }
}

TEST(Mount, ErrorsAtMountTimeNameTheFileAndMountNothing)
{
    ScratchDir dir;
    const auto images = MakePairs(dir.path(), false);
    const fs::path point = dir / "mnt";
    fs::create_directory(point);
    const std::string mixed = (dir / "mixed.bin.mode").string();
    // A damaged pair: its mode file cut inside a record.
    fs::create_directory(dir / "cut");
    Bytes mode = ReadAll(mixed);
    mode.resize(mode.size() - 2);
    WriteAll(dir / "cut" / "mixed.bin.mode", mode);
    fs::copy_file(dir / "mixed.bin.data", dir / "cut" / "mixed.bin.data");
    fs::create_directory(dir / "other");
    fs::copy_file(mixed, dir / "other" / "mixed.bin.mode");
    fs::copy_file(dir / "mixed.bin.data", dir / "other" / "mixed.bin.data");
    WriteAll(dir / "file", Bytes(3, 1));
    WriteAll(dir / "lone.bin.mode", Bytes(1, 0));

    const struct
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {"damaged pair",
         {(dir / "cut" / "mixed.bin.mode").string(), point.string()},
         1,
         "mixed.bin.mode: The mode file \"" + (dir / "cut" / "mixed.bin.mode").string() +
             "\" ends in the middle of a record"},
        {"missing pair",
         {(dir / "gone.bin.mode").string(), point.string()},
         1,
         "gone.bin.mode: Couldn't open the mode file"},
        {"missing data file",
         {(dir / "lone.bin.mode").string(), point.string()},
         1,
         "lone.bin.mode: Couldn't open the data file \"" + (dir / "lone.bin.data").string() +
             "\": No such file or directory"},
        {"not a mode file",
         {(dir / "mixed.bin.data").string(), point.string()},
         1,
         "mixed.bin.data: not a .mode file"},
        {"missing mount point",
         {mixed, (dir / "nowhere").string()},
         1,
         "nowhere: No such file or directory"},
        {"mount point is a file",
         {mixed, (dir / "file").string()},
         1,
         "file: not a folder; the mount point must be one"},
        {"two images of one name",
         {mixed, (dir / "other" / "mixed.bin.mode").string(), point},
         1,
         "its image has the same name as that of"},
        {"one pair twice",
         {mixed, (dir / "." / "mixed.bin.mode").string(), point},
         1,
         "the same pair as"},
        {"no mount point", {mixed}, 2, "mount needs at least one .mode file and a mount point"},
        {"unknown option", {"--bogus", mixed, point}, 2, "unknown option '--bogus'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"mount"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = Zorv(args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.out.rfind("zorv: ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        EXPECT_FALSE(IsMounted(point));
    }
}

TEST(Mount, WithoutFuseOnTheMachineSaysSo)
{
    // A private mount namespace in which /dev/fuse is a plain file: a machine without FUSE.
    if (Shell("unshare -m true").status != 0)
        GTEST_SKIP() << "cannot make a private mount namespace here (needs root)";
    ScratchDir dir;
    MakePairs(dir.path(), false);
    fs::create_directory(dir / "mnt");
    WriteAll(dir / "no-fuse", Bytes());
    const CliRun run = Shell("unshare -m sh -c \"[ ! -e /dev/fuse ] || mount --bind " +
                             Quote(dir / "no-fuse") + " /dev/fuse; " + ZORV_CLI + " mount " +
                             Quote(dir / "mixed.bin.mode") + " " + Quote(dir / "mnt") + "\" 2>&1");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("zorv: /dev/fuse: FUSE is not available on this machine"),
              std::string::npos)
        << run.out;
}
