#pragma once

// Hashing a whole file as it is on the disk (or in memory): the hashes of the image a pair holds,
// of the files a pack reads, of a file read once more before its removal.

#include "platform/core/file.h"
#include "platform/core/hash.h"

#include <functional>

/// Reads the whole file `path` through `hashes`, block by block; `keepGoing` is asked after
/// each block with the bytes read so far and the file's length, and may stop the reading by
/// answering false. False, with a reason naming the file, unless all of it was read.
bool HashFile(CFileSystem& fileSystem, const CString& path, CImageHashes& hashes, CString& reason,
              const std::function<bool(ULONGLONG done, ULONGLONG length)>& keepGoing = {});
/// HashFile on a file already open for reading, from its first byte; `reason` gives the
/// system's words alone.
bool HashOpenFile(CFile& file, CImageHashes& hashes, CString& reason,
                  const std::function<bool(ULONGLONG done, ULONGLONG length)>& keepGoing = {});
