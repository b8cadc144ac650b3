// The archive reader on arbitrary bytes: opening, reading any range, verifying and unpacking
// never crash or read out of bounds; verify and unpack agree (but for a directory's CRC-32 or
// MD5, which unpack leaves to verify); an unpack that succeeds writes exactly the bytes random
// access gives, and a refused one writes nothing. Each input is read as it is, then with its
// checksums made to fit what it says (the header's, the directory's, the index's, the closing
// block's; the header's own left alone for one input size in four, so that its copy is read), so
// that the checks behind the checksums are reached too.
//
// Input: the archive's bytes (seeds: fuzz/make_archive_seeds.cpp).

#include "archive/archive_ops.h"
#include "fuzz_support.h"
#include "tests/support/archive_bytes.h"

#include <cstring>
#include <random>

namespace
{
void Check(const CMemoryFileSystem::Bytes& archive)
{
    const std::size_t size = archive.size();
    CMemoryFileSystem fs;
    fs.Put("f.zorv", archive);
    std::vector<MemberEntry> members;
    const ArchiveResult verified = Verify(fs, "f.zorv", {}, members);
    std::vector<CString> written;
    const ArchiveResult unpacked = Unpack(fs, "f.zorv", {}, {}, written);
    // Unpack proves a member by its SHA-1 alone; verify checks the CRC-32 and MD5 listed too, so
    // where it finds one of those wrong, unpack may succeed or stop at other damage further on.
    FUZZ_CHECK(verified.outcome == unpacked.outcome || verified.outcome == ArchiveOutcome::Mismatch,
               "verify: %s; unpack: %s", verified.message.c_str(), unpacked.message.c_str());
    if (!unpacked.Succeeded())
    {
        FUZZ_CHECK(fs.FileCount() == 1, "a refused unpack left %s", NameList(fs).c_str());
        return;
    }

    CArchiveReader reader(fs);
    FUZZ_CHECK(reader.Open("f.zorv") == ArchiveOutcome::Succeeded, "%s",
               reader.GetErrorText().c_str());
    std::mt19937 rng(static_cast<unsigned>(size));
    for (UINT m = 0; m < reader.GetMembers().size(); ++m)
    {
        const MemberEntry& member = reader.GetMembers()[m];
        CMemoryFileSystem::Bytes bytes;
        FUZZ_CHECK(fs.Get(member.name.str(), bytes), "member %s not written", member.name.c_str());
        FUZZ_CHECK(bytes.size() == member.size, "member %s has the wrong size",
                   member.name.c_str());
        for (int read = 0; read < 8 && !bytes.empty(); ++read)
        {
            const std::size_t offset = rng() % bytes.size();
            const UINT count = static_cast<UINT>(rng() % 10000);
            std::vector<BYTE> got(count);
            UINT n = 0;
            FUZZ_CHECK(reader.ReadAt(m, offset, got.data(), count, n), "%s",
                       reader.GetErrorText().c_str());
            FUZZ_CHECK(n == std::min<std::size_t>(count, bytes.size() - offset) &&
                           (n == 0 || std::memcmp(got.data(), bytes.data() + offset, n) == 0),
                       "ReadAt differs from the unpacked member %s", member.name.c_str());
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CMemoryFileSystem::Bytes archive(data, data + size);
    Check(archive);
    CMemoryFileSystem::Bytes resealed = archive;
    archive_bytes::Reseal(resealed, size % 4 == 3
                                        ? archive_bytes::RESEAL_ALL & ~archive_bytes::RESEAL_HEADER
                                        : archive_bytes::RESEAL_ALL);
    if (resealed != archive)
        Check(resealed);
    return 0;
}
