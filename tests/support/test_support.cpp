/*
 * Helpers that tests share: finding test data, moving bytes to and from disk, building valid
 * sectors, and running CSplitJob to its end. A job has to be set up with JobSetup::Ok before
 * RunToEnd steps it. SplitBytes and RejoinBytes do this on a fresh memory file system each time,
 * so a Pair is all that passes between them. DamagedPairs lists broken pairs, each with the
 * outcome it should lead to.
 */
#include "test_support.h"

#include "sector/edc_ecc.h"
#include "split/split_job.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::optional<fs::path> TestDataDir()
{
    const char* env = std::getenv("ZORV_TESTDATA");
    // A variable that is set but empty counts as not set.
    const fs::path dir = env && *env ? fs::path(env) : fs::path(ZORV_DEFAULT_TESTDATA);
    std::error_code ec;
    // One known file stands for the whole set; the error code keeps an unreachable folder from
    // throwing, so it reads as no test data.
    if (!fs::is_regular_file(dir / "isofs-m1.bin", ec))
        return std::nullopt;
    return dir;
}

bool TestDataRequired()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

CString Utf8(const fs::path& path)
{
    // u8string gives UTF-8 on every system, where string() on Windows would use the local code
    // page; its char8_t elements are copied one by one into chars.
    const std::u8string text = path.u8string();
    return CString(std::string(text.begin(), text.end()));
}

ScratchDir::ScratchDir()
{
    // A name nobody has taken: creating a folder fails on an existing one.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        char name[32];
        std::snprintf(name, sizeof name, "zorv-test-%08x", static_cast<unsigned>(random()));
        const fs::path path = fs::temp_directory_path() / name;
        std::error_code ec;
        // False without an error means that the folder already exists, so another name is tried; a
        // real error ends the search below.
        if (fs::create_directory(path, ec))
        {
            // Private, like the system's own temporary folders.
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
            m_path = path;
            return;
        }
        if (ec)
            throw std::runtime_error("cannot create " + path.string() + ": " + ec.message());
    }
    throw std::runtime_error("no free name for a scratch folder");
}

ScratchDir::~ScratchDir()
{
    // Whatever a test made unreadable or read-only (which on Windows refuses deletion) goes too.
    std::error_code ec;
    // The folder itself comes first, since without access to it the walk below could not start.
    // The error codes keep the destructor from throwing.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
         it.increment(ec))
    {
        std::error_code ignored;
        if (!it->is_symlink(ignored)) // never the permissions of whatever a link leads to
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ec);
}

// `sector` must hold SECTOR_SIZE bytes with the payload, and any subheader, already in place, as
// the check bytes are made from them. `sectorClass` indexes the table unchecked.
void MasterSector(std::uint8_t* sector, int sectorClass, std::uint32_t frame)
{
    const std::uint8_t mode = SECTOR_CLASSES[sectorClass].modeByte;
    // Mode 1's EDC covers the address: it is written first.
    WriteAddress(sector, frame);
    sector[MODE_BYTE_OFFSET] = mode;
    RegenerateSector(sector, sectorClass);
    // Form 1 parity is made over a zero header: the header goes back after it.
    WriteAddress(sector, frame);
    sector[MODE_BYTE_OFFSET] = mode;
}

Bytes MakeSector(int sectorClass, std::uint32_t frame, const Bytes& userData,
                 std::uint32_t subheader)
{
    // Zeros to start with, so user data shorter than the payload is padded with them; longer data
    // is cut at payloadLength.
    Bytes s(SECTOR_SIZE, 0);
    const auto& layout = SECTOR_CLASSES[sectorClass];
    if (sectorClass == SECTOR_MODE2_FORM1 || sectorClass == SECTOR_MODE2_FORM2)
    {
        // Highest byte first: a subheader of 0x00000800 puts 0x08 in sub[2], the submode byte.
        std::uint8_t sub[4] = {
            static_cast<std::uint8_t>(subheader >> 24), static_cast<std::uint8_t>(subheader >> 16),
            static_cast<std::uint8_t>(subheader >> 8), static_cast<std::uint8_t>(subheader)};
        // The form bit follows the class whatever the caller passed, so that the sector does not
        // contradict its own form.
        sub[2] = sectorClass == SECTOR_MODE2_FORM2 ? (sub[2] | SUBMODE_FORM2)
                                                   : (sub[2] & ~SUBMODE_FORM2);
        std::memcpy(s.data() + SUBHEADER_OFFSET, sub, 4);
        std::memcpy(s.data() + SUBHEADER_COPY_OFFSET, sub, 4);
    }
    std::memcpy(s.data() + layout.payloadOffset, userData.data(),
                std::min<std::size_t>(userData.size(), layout.payloadLength));
    MasterSector(s.data(), sectorClass, frame);
    return s;
}

Bytes RandomBytes(std::mt19937& rng, std::size_t count)
{
    Bytes b(count);
    // One draw per byte, of which the low 8 bits are kept: the same seed and order of calls give
    // the same bytes.
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes Concat(const std::vector<Bytes>& sectors)
{
    Bytes out;
    for (const auto& s : sectors)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Returns the number of steps taken, 0 for a job already done. It has no limit of its own, so the
// job must be one that comes to an end.
int RunToEnd(CSplitJob& job)
{
    int calls = 0;
    while (!job.IsDone())
    {
        job.Step();
        ++calls;
    }
    return calls;
}

std::string SplitCopyOnDisk(const std::filesystem::path& original,
                            const std::filesystem::path& image, std::function<bool()> removeZeros)
{
    // Throws when `image` already exists, so a test needs a fresh name for each copy.
    std::filesystem::copy_file(original, image);
    // The copy may be read-only like the original, and Windows removes no read-only file.
    std::filesystem::permissions(image, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    CSplitJob split;
    split.SetRemoveZeros(std::move(removeZeros));
    if (split.BeginSplit(Utf8(image)) != JobSetup::Ok)
        return std::string("split set-up: ") + split.GetSetupError().c_str();
    RunToEnd(split);
    if (split.GetOutcome() != JobOutcome::Succeeded)
        return split.GetOutcomeText().c_str();
    // Removed only after a successful split, so that a later rejoin has to make the image anew
    // from the pair. The empty text returned below means success.
    std::filesystem::remove(image);
    return {};
}

JobOutcome SplitBytes(const Bytes& image, Pair& pair, std::function<bool()> removeZeros)
{
    CMemoryFileSystem fs;
    fs.Put("img", image);
    CSplitJob job(fs);
    job.SetRemoveZeros(std::move(removeZeros));
    if (job.BeginSplit("img") != JobSetup::Ok)
        return JobOutcome::Idle;
    RunToEnd(job);
    // Fetched whatever the outcome: a file the job did not leave behind comes back empty,
    // replacing what `pair` held.
    fs.Get("img.mode", pair.mode);
    fs.Get("img.data", pair.data);
    return job.GetOutcome();
}

JobOutcome RejoinBytes(const Pair& pair, Bytes& image)
{
    CMemoryFileSystem fs;
    fs.Put("img.mode", pair.mode);
    fs.Put("img.data", pair.data);
    CSplitJob job(fs);
    if (job.BeginRejoin("img.mode") != JobSetup::Ok)
        return JobOutcome::Idle;
    RunToEnd(job);
    // The rejoined image takes the mode file's name without .mode; `image` ends up empty when
    // there is none.
    fs.Get("img", image);
    return job.GetOutcome();
}

std::vector<DamagedPair> DamagedPairs()
{
    const auto bytes = [](std::initializer_list<int> values)
    {
        Bytes out;
        for (int v : values)
            out.push_back(static_cast<std::uint8_t>(v));
        return out;
    };
    const auto join = [](Bytes a, const Bytes& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A fixed seed, so the pairs are the same on every run.
    std::mt19937 rng(5);
    const Bytes sector = MakeSector(SECTOR_MODE1, FIRST_FRAME, RandomBytes(rng, 2048));
    // The user data of a mode 1 sector follows 12 sync and 4 header bytes, hence the 16.
    const Bytes payload(sector.begin() + 16, sector.begin() + 16 + 2048);
    // One byte per record: 100 plain mode 1 records, which use 100 * 2048 = 204800 data bytes.
    const Bytes many(100, SECTOR_MODE1);
    // Stored lengths have their low byte first: 0x01, 0x08 is 0x0801 = 2049, one more than a
    // 2048-byte payload, and 0x30, 0x09 is 0x0930 = 2352, a whole sector. Where the mode file is
    // cut after 100 records, the data file holds 101 payloads, so that the cut record is the only
    // damage.
    return {
        {"mode file cut in a subheader", bytes({0x03, 0x00, 0x00}), Bytes(2048, 1),
         JobOutcome::ModeRecordCut},
        {"mode file cut in a length", bytes({0x21, 0x00}), {}, JobOutcome::ModeRecordCut},
        {"mode file cut in the parity", bytes({0x11, 0x01, 0x02}), Bytes(2048, 1),
         JobOutcome::ModeRecordCut},
        {"mode file cut after many records", join(many, bytes({0x09, 1, 2})), Bytes(101 * 2048, 1),
         JobOutcome::ModeRecordCut},
        {"data file short", bytes({0x01}), Bytes(100, 1), JobOutcome::DataFileShort},
        {"data file short on a later record", bytes({0x00, 0x02, 0x02}), Bytes(2336 + 5, 1),
         JobOutcome::DataFileShort},
        {"data file short on the last of many records", many, Bytes(100 * 2048 - 1, 1),
         JobOutcome::DataFileShort},
        {"stored length too large", bytes({0x21, 0x01, 0x08}), Bytes(2049, 1),
         JobOutcome::LengthTooLarge},
        {"stored length far too large", bytes({0x2D, 0xFF, 0xFF}), Bytes(65535, 1),
         JobOutcome::LengthTooLarge},
        {"partial sector not last", bytes({0x26, 0x10, 0x00, 0x00}), Bytes(16, 1),
         JobOutcome::BadFinalRecord},
        {"partial sector of length 0", bytes({0x26, 0x00, 0x00}), {}, JobOutcome::BadFinalRecord},
        {"partial sector of a whole sector's length", bytes({0x26, 0x30, 0x09}), Bytes(2352, 1),
         JobOutcome::BadFinalRecord},
        {"data bytes no record uses", bytes({0x00}), Bytes(1, 0), JobOutcome::DataFileTooLong},
        {"data of another pair", bytes({0x01}), join(payload, payload),
         JobOutcome::DataFileTooLong},
    };
}
