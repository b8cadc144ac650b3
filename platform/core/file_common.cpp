#include "platform/core/file.h"

bool CFileSystem::CreatePlaceholder(const char* path, CString& placeholderPath)
{
    auto placeholder = NewFile();
    if (!CreateTemporary(*placeholder, path, 0600, placeholderPath))
        return false;
    placeholder->Close();
    return true;
}

ReplaceResult CFileSystem::ReplaceOnly(const char* from, const char* to, const FileId& expected,
                                       CString& asidePath)
{
    asidePath.Empty();
    CString aside;
    if (!CreatePlaceholder(to, aside))
        return ReplaceResult::Failed;
    // Only our own placeholder is replaced here; whatever had the name `to` is now at `aside`.
    if (!Rename(to, aside, true))
    {
        const CString error = GetErrorText();
        Remove(aside);
        SetError(error);
        return ReplaceResult::Failed;
    }
    FileStatus status;
    const bool known = Stat(aside, status);
    const bool isExpected = known && status.kind == FileKind::Regular && status.id == expected;
    if (isExpected && Rename(from, to, false))
    {
        asidePath = aside;
        return ReplaceResult::Replaced;
    }
    const CString error = GetErrorText();
    // Other: not the expected file, or another took the name while it was free.
    FileStatus atName;
    const bool taken = isExpected && Stat(to, atName) && atName.kind != FileKind::Missing;
    const auto result =
        (known && !isExpected) || taken ? ReplaceResult::Other : ReplaceResult::Failed;
    // Back to its name, unless a file took the name meanwhile.
    if (!Rename(aside, to, false))
        asidePath = aside;
    SetError(error);
    return result;
}
