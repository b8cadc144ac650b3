#pragma once

// Removing an image once its pair holds it (compress --delete): the pair and its checksum file
// are committed, the committed pair is read back in a dry-run rejoin whose SHA-1 must equal the
// image's as the split read it, and the image must still be the same file, unchanged since it
// was split. Any doubt keeps the image.
//
// Usage:
//   FileStatus before; fs.Stat(imagePath, before);     // before the split begins
//   ... split, with a CImageChecksum attached: sha1 = checksum.GetDigests().sha1 ...
//   CSplitJob readBack(fs); CImageChecksum check(HashSet::Sha1Only);
//   BeginReadBack(readBack, check, imagePath, sha1); ... Step() until IsDone() ...
//   if (readBack.GetOutcome() == JobOutcome::Succeeded)
//       RemoveUnchangedImage(fs, imagePath, before, reason);

#include "split/image_checksum.h"
#include "split/split_job.h"

/// Begins `job` as a dry-run rejoin of the pair of `imagePath` that must rebuild an image with
/// SHA-1 `sha1` (JobOutcome::CheckFailed otherwise). Nothing is written.
JobSetup BeginReadBack(CSplitJob& job, CImageChecksum& checksum, const CString& imagePath,
                       const CString& sha1);

/// Removes `imagePath` when it is still the file `before` describes (same identity, length and
/// change time), after making the folder's new names durable. False, with a reason, when the
/// image was kept.
bool RemoveUnchangedImage(CFileSystem& fileSystem, const CString& imagePath,
                          const FileStatus& before, CString& reason);
