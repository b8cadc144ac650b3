#pragma once

// Shared helpers for the tests: the real images, scratch folders, and sectors built to order.

#include "platform/core/cstring.h"
#include "sector/cd_sector.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

/// The folder with the real images (ZORV_TESTDATA, or the build's default); nullopt if absent.
std::optional<std::filesystem::path> TestDataDir();
/// True in CI (CI=true), where the real images must be there.
bool TestDataRequired();
/// Skips the calling test, naming the reason, when the real images are absent; fails it in CI.
#define REQUIRE_TESTDATA(dir)                                                                      \
    const auto dir##Opt = TestDataDir();                                                           \
    if (!dir##Opt && TestDataRequired())                                                           \
        FAIL() << "real images not found in CI (set ZORV_TESTDATA)";                               \
    if (!dir##Opt)                                                                                 \
        GTEST_SKIP() << "real images not found (set ZORV_TESTDATA)";                               \
    const std::filesystem::path dir = *dir##Opt

/// Names of the real images.
inline const char* const REAL_IMAGES[] = {"isofs-m1.bin", "videocd.bin", "cdda.bin"};

/// The path in UTF-8, the form the engine takes names in on every system.
CString Utf8(const std::filesystem::path& path);

Bytes ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const Bytes& bytes);

/// A fresh empty folder under the system's temporary folder, removed with the object.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const
    {
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

/// A sector as mastered at `frame`: sync, address, mode, the given user data, and EDC and
/// parity as the class defines them. `sectorClass` is 1 to 4; `subheader` is used for 3 and 4
/// (its submode bit 0x20 is forced to match the class).
Bytes MakeSector(int sectorClass, std::uint32_t frame, const Bytes& userData,
                 std::uint32_t subheader = 0x00080000);
/// Makes the 2352 bytes at `sector` (class 1 to 4, its payload and any subheader in place) what
/// a disc mastered at `frame` holds: sync, address, mode byte, and the EDC and parity of its
/// class. The one maker of sectors for the tests, the benchmarks' images and wrap_image.
void MasterSector(std::uint8_t* sector, int sectorClass, std::uint32_t frame);
/// `count` random bytes.
Bytes RandomBytes(std::mt19937& rng, std::size_t count);
/// Concatenates sectors into an image.
Bytes Concat(const std::vector<Bytes>& sectors);

#include "memory_file.h"
#include "split/split_job.h"

#include <functional>

/// Runs a begun job to its end; the number of step calls it took.
int RunToEnd(CSplitJob& job);

struct Pair
{
    Bytes mode;
    Bytes data;
};

/// Splits `image` in memory ("img" -> "img.data", "img.mode"); the outcome, and the pair.
JobOutcome SplitBytes(const Bytes& image, Pair& pair, std::function<bool()> removeZeros = {});
/// Rejoins a pair in memory; the outcome, and the image.
JobOutcome RejoinBytes(const Pair& pair, Bytes& image);
/// Copies the image file `original` to `image` and splits the copy on disk into IMAGE.data and
/// IMAGE.mode, then removes it, as a user who keeps the pair only. Empty when that was done,
/// else what failed.
std::string SplitCopyOnDisk(const std::filesystem::path& original,
                            const std::filesystem::path& image,
                            std::function<bool()> removeZeros = {});

/// A pair that a rejoin (and the pair reader, in the rejoin's words) must refuse, and the outcome
/// it must give.
struct DamagedPair
{
    const char* name;
    Bytes mode;
    Bytes data;
    JobOutcome expected;
};
/// Every kind of damage a mode file and a data file can show.
std::vector<DamagedPair> DamagedPairs();
