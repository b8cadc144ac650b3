/*
 * Shared helpers that word messages, set the rules for replacing outputs, and pass a reader's
 * error on as a result.
 */
#include "archive/operation_common.h"

#include "split/pair_names.h"

#include <cstring>

CString CouldntWrite(const CString& path, const CString& reason)
{
    return CString("Couldn't write ") + Quoted(path) + ": " + reason;
}

void LimitReplacing(COutputSet& outputs, bool force,
                    const std::optional<std::vector<FileId>>& replaceOnly,
                    const std::vector<FileId>& protect)
{
    outputs.SetReplace(force);
    // Without a list, force alone decides; an empty list is still a list and is passed on.
    if (replaceOnly)
        outputs.SetReplaceOnly(*replaceOnly);
    outputs.Protect(protect);
}

bool EndsWithIgnoringCase(const CString& text, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    // The length is tested first, because a text shorter than the suffix would give Mid a negative
    // start.
    return static_cast<std::size_t>(text.GetLength()) >= n &&
           SameNameIgnoringCase(text.Mid(text.GetLength() - static_cast<int>(n)), suffix);
}

bool OpenArchive(CArchiveReader& reader, const CString& archive, ArchiveResult& result)
{
    if (reader.Open(archive) == ArchiveOutcome::Succeeded)
        return true;
    result = Result(reader.GetErrorOutcome(), reader.GetErrorText());
    return false;
}
