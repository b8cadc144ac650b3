// `zorv mount` on the real FUSE: images of pairs and members of archives shown byte for byte,
// read-only, unmounted by fusermount3 -u or by Ctrl-C in the foreground; a damaged chunk that
// fails only the reads of its range; and the errors that keep it from mounting.

#include "archive/archive_ops.h"
#include "cli_shell.h"
#include "support/archive_bytes.h"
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

/// `count` sectors of every class, with zeroed tails and empty sectors among them, from
/// `frame` on.
std::vector<Bytes> Sectors(std::mt19937& rng, std::uint32_t count, std::uint32_t frame)
{
    std::vector<Bytes> sectors;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        Bytes data = RandomBytes(rng, 2336);
        std::fill(data.begin() + static_cast<long>(rng() % 2336), data.end(), 0);
        const int cls = 1 + static_cast<int>(i % 4);
        sectors.push_back(
            i % 7 == 0 ? Bytes(SECTOR_SIZE, 0)
                       : MakeSector(cls, frame + i, data, static_cast<std::uint32_t>(rng())));
    }
    return sectors;
}

/// Images of synthetic sectors, and of the real images where they are; each split into a pair
/// in `dir`. Maps the image's name to its bytes.
std::map<std::string, Bytes> MakePairs(const fs::path& dir, bool withRealImages)
{
    std::mt19937 rng(4);
    const std::vector<Bytes> sectors = Sectors(rng, 150, FIRST_FRAME);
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

/// Packs `input` in its folder into NAME.zorv beside it, in extents of a few sectors so that
/// reads cross them; the archive's path.
fs::path PackArchive(const fs::path& input)
{
    PackOptions options;
    options.tuning.engineSectors = 7;
    options.tuning.audioSectors = 5;
    options.tuning.rawBytes = 1000;
    PackReport report;
    const ArchiveResult result = Pack(CFileSystem::Disk(), Utf8(input), options, {}, report);
    if (!result.Succeeded())
        throw std::runtime_error("pack failed: " + std::string(result.message.c_str()));
    return fs::path(report.archivePath.str());
}

/// A disc of a cue sheet and two track files, and an image alone, written to `dir` and packed
/// there into game.zorv and single.zorv. Maps each member's name to its bytes.
std::map<std::string, Bytes> MakeDisc(const fs::path& dir)
{
    std::mt19937 rng(11);
    const std::string cue = "FILE \"track 1.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                            "    INDEX 01 00:00:00\n"
                            "FILE \"track 2.bin\" BINARY\n  TRACK 02 MODE1/2352\n"
                            "    INDEX 01 00:00:00\n";
    const std::map<std::string, Bytes> disc = {
        {"game.cue", Bytes(cue.begin(), cue.end())},
        {"track 1.bin", Concat(Sectors(rng, 40, FIRST_FRAME))},
        {"track 2.bin", Concat(Sectors(rng, 30, FIRST_FRAME + 40 + 150))},
    };
    for (const auto& [name, bytes] : disc)
        WriteAll(dir / name, bytes);
    PackArchive(dir / "game.cue");
    Bytes single = Concat(Sectors(rng, 60, FIRST_FRAME));
    const Bytes tail = RandomBytes(rng, 777);
    single.insert(single.end(), tail.begin(), tail.end());
    WriteAll(dir / "single.bin", single);
    PackArchive(dir / "single.bin");
    return disc;
}

/// Changes a byte of the chunk of records of the extent in the middle of `archive`, so that its
/// CRC-32 no longer matches; that extent.
ExtentEntry FlipChunkByte(const fs::path& archive)
{
    ExtentEntry damaged;
    {
        CArchiveReader reader;
        if (reader.Open(Utf8(archive)) != ArchiveOutcome::Succeeded)
            throw std::runtime_error(reader.GetErrorText().str());
        if (!reader.GetExtent(reader.GetExtentCount() / 2, damaged))
            throw std::runtime_error(reader.GetErrorText().str());
    }
    Bytes bytes = ReadAll(archive);
    bytes[damaged.a.offset + damaged.a.stored / 2] ^= 0x20;
    WriteAll(archive, bytes);
    return damaged;
}

/// Changes the checksum of the bytes the extent in the middle of `archive` rebuilds, with every
/// other checksum made to fit, so that only the rebuilt bytes tell; that extent.
ExtentEntry ChangeExtentCrc(const fs::path& archive)
{
    archive_bytes::Parts parts;
    if (!archive_bytes::TakeApart(ReadAll(archive), parts))
        throw std::runtime_error("not an archive");
    ExtentEntry& damaged = parts.extents[parts.extents.size() / 2];
    damaged.crc ^= 1;
    WriteAll(archive, archive_bytes::PutTogether(parts));
    return damaged;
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

TEST(Mount, ShowsAnArchivesMembersWhereItsCueSheetFindsThem)
{
    REQUIRE_FUSE();
    ScratchDir dir;
    const auto disc = MakeDisc(dir.path());
    const Bytes single = ReadAll(dir / "single.bin");
    CMountPoint point(dir / "mnt");

    // One archive alone: its members at the top, where the cue sheet's relative names work.
    CliRun run = Zorv({"mount", "-q", (dir / "game.zorv").string(), point.path().string()});
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(WaitMounted(point.path(), true));
    ExpectImagesShown(point.path(), disc);
    ExpectReadOnly(point.path(), "track 1.bin");
    // A program that opens the cue sheet in the mount and reads each file it names from there.
    const CliRun cued = Shell(
        "cd " + Quote(point.path()) +
        " && sed -n 's/^FILE \"\\(.*\\)\" BINARY$/\\1/p' game.cue | { n=0; while read -r f; do "
        "cmp \"$f\" " +
        Quote(dir.path()) + "/\"$f\" || exit 1; n=$((n+1)); done; echo \"$n files\"; } 2>&1");
    EXPECT_EQ(cued.status, 0) << cued.out;
    EXPECT_EQ(cued.out, "2 files\n");
    ASSERT_EQ(Shell("fusermount3 -u " + Quote(point.path())).status, 0);
    ASSERT_TRUE(WaitMounted(point.path(), false));

    // Several archives, and a pair: a folder per archive, named after it less its extension (in
    // any case); the image at the top.
    const auto images = MakePairs(dir.path(), false);
    fs::rename(dir / "single.zorv", dir / "single.ZORV");
    run = Zorv({"mount", "-q", (dir / "game.zorv").string(), (dir / "mixed.bin.mode").string(),
                (dir / "single.ZORV").string(), point.path().string()});
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(WaitMounted(point.path(), true));
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(point.path()))
        top.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"game/", "mixed.bin", "single/"}));
    ExpectImagesShown(point.path() / "game", disc);
    ExpectImagesShown(point.path() / "single", {{"single.bin", single}});
    EXPECT_TRUE(ReadAll(point.path() / "mixed.bin") == images.at("mixed.bin"));
    ExpectReadOnly(point.path() / "single", "single.bin");
    EXPECT_EQ(Shell("fusermount3 -u " + Quote(point.path())).status, 0);
    EXPECT_TRUE(WaitMounted(point.path(), false));
}

// A damaged extent fails the reads of its range with EIO, and only those: a chunk whose stored
// bytes changed, or an extent whose rebuilt bytes do not match their checksum (every stored
// checksum made to fit).
TEST(Mount, ADamagedChunkFailsTheReadsOfItsRangeOnly)
{
    REQUIRE_FUSE();
    std::mt19937 rng(5);
    const Bytes image = Concat(Sectors(rng, 800, FIRST_FRAME));
    for (const auto& [what, damage] :
         std::vector<std::pair<const char*, ExtentEntry (*)(const fs::path&)>>{
             {"a chunk's byte", FlipChunkByte}, {"an extent's checksum", ChangeExtentCrc}})
    {
        SCOPED_TRACE(what);
        ScratchDir dir;
        WriteAll(dir / "disc.bin", image);
        const fs::path archive = PackArchive(dir / "disc.bin");
        const ExtentEntry damaged = damage(archive);
        CMountPoint point(dir / "mnt");

        // --check reads every member first: nothing is mounted.
        const CliRun checked = Zorv({"mount", "--check", archive.string(), point.path().string()});
        EXPECT_EQ(checked.status, 1) << checked.out;
        EXPECT_NE(checked.out.find("is damaged"), std::string::npos) << checked.out;
        EXPECT_FALSE(IsMounted(point.path()));

        const CliRun run = Zorv({"mount", archive.string(), point.path().string()});
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_TRUE(WaitMounted(point.path(), true));
        const int fd = ::open((point.path() / "disc.bin").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // The kernel reads ahead of a read: the good reads are far from the damage.
        const struct
        {
            const char* name;
            ULONGLONG offset;
            std::size_t count;
            bool good;
        } reads[] = {
            {"the damaged extent's first sector", damaged.memberOffset, SECTOR_SIZE, false},
            {"a sector in the middle of the damaged extent",
             damaged.memberOffset + damaged.length / 2, SECTOR_SIZE, false},
            {"from before the damaged extent into it", damaged.memberOffset - 3 * SECTOR_SIZE,
             4 * SECTOR_SIZE, false},
            {"the first sector", 0, SECTOR_SIZE, true},
            {"the last sectors", image.size() - 5 * SECTOR_SIZE, 5 * SECTOR_SIZE, true},
            {"the damaged extent again", damaged.memberOffset, 100, false},
        };
        for (const auto& r : reads)
        {
            SCOPED_TRACE(r.name);
            Bytes got(r.count);
            errno = 0;
            ssize_t n = ::pread(fd, got.data(), r.count, static_cast<off_t>(r.offset));
            if (r.good)
            {
                ASSERT_EQ(n, static_cast<ssize_t>(r.count)) << std::strerror(errno);
                EXPECT_TRUE(std::equal(got.begin(), got.end(),
                                       image.begin() + static_cast<long>(r.offset)));
                continue;
            }
            // The kernel may return the good bytes before the damage first; the read after them
            // fails.
            std::size_t done = 0;
            for (; n > 0; n = ::pread(fd, got.data() + done, r.count - done,
                                      static_cast<off_t>(r.offset + done)))
                done += static_cast<std::size_t>(n);
            EXPECT_EQ(n, -1);
            EXPECT_EQ(errno, EIO) << std::strerror(errno);
            EXPECT_LE(r.offset + done, std::max(r.offset, damaged.memberOffset))
                << "bytes of the damaged extent";
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(done),
                                   image.begin() + static_cast<long>(r.offset)));
        }
        ::close(fd);
        EXPECT_EQ(Shell("fusermount3 -u " + Quote(point.path())).status, 0);
        EXPECT_TRUE(WaitMounted(point.path(), false));
    }
}

// --check reads the archive through the very handle the mount serves from: another file that
// takes the archive's name once it is open is neither checked nor served.
TEST(Mount, CheckReadsTheArchiveItServes)
{
    REQUIRE_FUSE();
    ScratchDir dir;
    std::mt19937 rng(6);
    WriteAll(dir / "disc.bin", Concat(Sectors(rng, 100, FIRST_FRAME)));
    const fs::path archive = PackArchive(dir / "disc.bin");
    const fs::path intact = dir / "intact.zorv";
    fs::copy_file(archive, intact);
    const Bytes intactBytes = ReadAll(intact);
    FlipChunkByte(archive);
    CMountPoint point(dir / "mnt");

    // A sanitized program takes a preloaded library after its runtime only when told to.
    const CliRun run =
        Shell("ZORV_SWAP_PATH=" + Quote(archive) + " ZORV_SWAP_WITH=" + Quote(intact) +
              " LD_PRELOAD=" + Quote(ZORV_SWAP_ON_OPEN) +
              " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" " + ZORV_CLI +
              " mount --check " + Quote(archive) + " " + Quote(point.path()) + " 2>&1");
    EXPECT_TRUE(ReadAll(archive) == intactBytes) << "the intact archive took the name";
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("is damaged"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("matches its checksums"), std::string::npos) << run.out;
    EXPECT_FALSE(IsMounted(point.path()));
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
    // Archives, and names that would clash with their members and folders.
    MakeDisc(dir.path());
    const std::string game = (dir / "game.zorv").string();
    const std::string single = (dir / "single.zorv").string();
    WriteAll(dir / "junk.zorv", Bytes(100, 'z'));
    fs::copy_file(game, dir / "other" / "game.zorv");
    for (const char* name : {".zorv", "..zorv", "...zorv"})
        fs::copy_file(game, dir / name);
    for (const char* name : {"single.bin", "game"})
    {
        fs::copy_file(mixed, dir / (std::string(name) + ".mode"));
        fs::copy_file(dir / "mixed.bin.data", dir / (std::string(name) + ".data"));
    }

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
         "mixed.bin.data: not a .mode or .zorv file"},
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
        {"not an archive",
         {(dir / "junk.zorv").string(), point},
         1,
         "junk.zorv: The file \"" + (dir / "junk.zorv").string() + "\" is not a ZORV archive."},
        {"one archive twice",
         {game, (dir / "." / "game.zorv").string(), point},
         1,
         "the same archive as"},
        {"a member with the name of an image",
         {(dir / "single.bin.mode").string(), single, point},
         1,
         "single.zorv: its member \"single.bin\" has the same name as the image of"},
        {"an archive's folder with the name of an image",
         {(dir / "game.mode").string(), game, single, point},
         1,
         "game.zorv: its folder \"game\" would have the name of another file or folder"},
        {"two archives of one name",
         {game, single, (dir / "other" / "game.zorv").string(), point},
         1,
         "its folder \"game\" would have the name of another file or folder"},
        {"an archive named only its extension",
         {(dir / ".zorv").string(), single, point},
         1,
         ".zorv: not a .mode or .zorv file"},
        {"an archive whose folder would be \".\"",
         {(dir / "..zorv").string(), single, point},
         1,
         "..zorv: its folder would be named \".\", which no folder can have; rename the archive"},
        {"an archive whose folder would be \"..\"",
         {single, (dir / "...zorv").string(), point},
         1,
         "...zorv: its folder would be named \"..\", which no folder can have"},
        {"no mount point",
         {mixed},
         2,
         "mount needs at least one .mode or .zorv file and a mount point"},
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
