/*
 * Feeds a file's bytes in 1 MiB blocks to hashes the caller owns and later finishes itself. On
 * false the hashes may already hold part of the file, so they must not be finished as its digests.
 */
#include "jobs/file_hash.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
constexpr UINT HASH_BLOCK = 1 << 20;
} // namespace

bool HashFile(CFileSystem& fileSystem, const CString& path, CImageHashes& hashes, CString& reason,
              const std::function<bool(ULONGLONG done, ULONGLONG length)>& keepGoing)
{
    const std::unique_ptr<CFile> file = fileSystem.NewFile();
    if (!file->Open(path, CFile::modeRead))
    {
        reason = file->GetErrorText();
        return false;
    }
    return HashOpenFile(*file, hashes, reason, keepGoing);
}

bool HashOpenFile(CFile& file, CImageHashes& hashes, CString& reason,
                  const std::function<bool(ULONGLONG done, ULONGLONG length)>& keepGoing)
{
    ULONGLONG length = 0;
    file.SeekToBegin();
    if (file.HasFailed() || !file.GetLength64(length))
    {
        reason = file.GetErrorText();
        return false;
    }
    // Up to the length measured at the start, then one more byte must not be there: a file
    // that changes length while it is read has no one checksum.
    std::vector<BYTE> block(HASH_BLOCK);
    ULONGLONG bytesRead = 0;
    for (;;)
    {
        // A file of 1 MiB + 5 bytes gives the wants 1 MiB, 5 and then 0, the last being the probe
        // for one byte too many.
        const UINT want = static_cast<UINT>(std::min<ULONGLONG>(HASH_BLOCK, length - bytesRead));
        const UINT count = file.Read(block.data(), want == 0 ? 1 : want);
        if (file.HasFailed())
        {
            reason = file.GetErrorText();
            return false;
        }
        // A byte past the measured length means the file grew; no byte before it means the file
        // shrank.
        if (want == 0 ? count != 0 : count == 0)
        {
            reason = "it changed length while it was read";
            return false;
        }
        if (want == 0)
            break;
        // A short read is no error: the next round asks for the rest.
        hashes.Update(block.data(), count);
        bytesRead += count;
        if (keepGoing && !keepGoing(bytesRead, length))
        {
            reason = "stopped before the end";
            return false;
        }
    }
    return true;
}
