#pragma once

// Removing a file a job has read, once what replaces it is committed: still the very file the
// job opened, renamed aside so that its name leads nowhere else, read once more there through a
// new handle to the very bytes, and only then removed. Any doubt gives it its name back.

#include "platform/core/file.h"

#include <functional>

/// Progress of a file's reading: bytes read so far and its length; false stops it.
using FileProgress = std::function<bool(ULONGLONG done, ULONGLONG length)>;

/// Removes `path`, which a job opened as `opened` and read with SHA-1 `sha1`, once what replaces
/// it is committed (`keptPath` names a file of that, whose folder is made durable first): still
/// the same file by identity, length and change time, it is renamed aside, read again there
/// through a new handle (same identity and length, same SHA-1) and only then removed. False,
/// with a reason, when it was kept, and where it is when its name could not be given back.
bool RemoveReadFile(CFileSystem& fileSystem, const CString& path, const FileStatus& opened,
                    const CString& sha1, const CString& keptPath, const FileProgress& keepGoing,
                    CString& reason, bool& interrupted);
