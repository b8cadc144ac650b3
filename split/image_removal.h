#pragma once

// Removing an image once its pair holds it (compress with removal). Before the split: the image
// must be a file named directly, not a symbolic link, and without a checksum file of its own
// being written, no IMAGE.sha1 may be there (it would stay beside the pair, vouching for some
// other image). After the commit: the committed pair is read back in a rebuild that writes
// nothing and must give the SHA-1 the split read, and the checksum file (if written) must hold
// it. Then the image, still the file the split opened (identity, length, change time), is
// renamed aside to a temporary name in its folder, so that its name cannot lead to another file
// any more; read once more through a handle opened there, it must be that very file (identity,
// length) with the very bytes (the SHA-1: a write through a shared mapping, or a new file given
// the old one's inode number, shows in nothing else), and only then is that name removed. Any
// doubt gives the image its name back.
//
// Usage:
//   if (!CheckImageRemovable(fs, imagePath, checksumFile, reason)) refuse ...;
//   ... the split, hashed (sha1), committed; `split` = job.GetInputStatus() ...
//   if (!RemoveSplitImage(fs, imagePath, split, sha1, checksumFile, run, observer, reason,
//                         interrupted)) report "not removed: " + reason;

#include "jobs/file_removal.h"
#include "split/operations.h"

#include <functional>

/// Whether the image may be removed once compressed: false, with a reason, for a symbolic link
/// and, when no checksum file is written (`checksumFile` false), for an IMAGE.sha1 that is there.
bool CheckImageRemovable(CFileSystem& fileSystem, const CString& imagePath, bool checksumFile,
                         CString& reason);

/// Removes the image `imagePath`, which the split opened as `split` and read with SHA-1 `sha1`,
/// once its committed pair has been read back (see above). False, with a reason saying why and,
/// where the image could not be given its name back, where it is now; `interrupted` when the
/// observer stopped it.
bool RemoveSplitImage(CFileSystem& fileSystem, const CString& imagePath, const FileStatus& split,
                      const CString& sha1, bool checksumFile, const RunSettings& run,
                      IOperationObserver& observer, CString& reason, bool& interrupted);
