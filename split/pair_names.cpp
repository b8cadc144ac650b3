/*
 * Derives the names of a pair's files from one another by text alone, without touching the disk;
 * the two functions that cut a mode path do so blindly, so their results mean something only where
 * IsModePath holds.
 */
#include "split/pair_names.h"

#include "platform/core/file.h"

#include <string_view>

namespace
{
constexpr std::string_view MODE_SUFFIX = ".mode";
} // namespace

CString DataPathForImage(const CString& imagePath)
{
    return imagePath + ".data";
}

CString ModePathForImage(const CString& imagePath)
{
    return imagePath + ".mode";
}

CString DataPathForMode(const CString& modePath)
{
    // "a.mode" keeps "a." and becomes "a.data".
    return modePath.Left(modePath.GetLength() - 4) + "data";
}

CString ImagePathForMode(const CString& modePath)
{
    return modePath.Left(modePath.GetLength() - 5);
}

bool IsModePath(const CString& path)
{
    const CString name = BaseName(path);
    return name.str().size() > MODE_SUFFIX.size() && name.str().ends_with(MODE_SUFFIX);
}

CString BaseName(const CString& path)
{
    CString folder, name;
    SplitPath(path, folder, name);
    return name;
}
