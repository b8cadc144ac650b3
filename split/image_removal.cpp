#include "split/image_removal.h"

JobSetup BeginReadBack(CSplitJob& job, CImageChecksum& checksum, const CString& imagePath,
                       const CString& sha1)
{
    job.SetDryRun(true);
    checksum.Expect(sha1, "the image as it was compressed");
    checksum.Attach(job);
    return job.BeginRejoin(ModePathForImage(imagePath));
}

bool RemoveUnchangedImage(CFileSystem& fileSystem, const CString& imagePath,
                          const FileStatus& before, CString& reason)
{
    FileStatus now;
    if (!fileSystem.Stat(imagePath, now))
    {
        reason = fileSystem.GetErrorText();
        return false;
    }
    if (now.kind != FileKind::Regular || now.id != before.id || now.size != before.size ||
        now.changed != before.changed)
    {
        reason = "it changed after it was compressed";
        return false;
    }
    // The pair's names first: a crash must never leave the image gone and the pair unnamed.
    if (!fileSystem.SyncFolderOf(ModePathForImage(imagePath)) || !fileSystem.Remove(imagePath))
    {
        reason = fileSystem.GetErrorText();
        return false;
    }
    return true;
}
