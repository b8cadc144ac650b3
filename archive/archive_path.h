#pragma once

// What names the single-file form, for the command line, the mount and the window alike; in this
// header alone, so that a build without the archive library still tells its files apart.

#include "split/pair_names.h"

#include <cctype>
#include <string_view>

/// Whether `path` names an archive: its file name ends with ".zorv", in any case, after at least
/// one more character.
inline bool IsArchivePath(const CString& path)
{
    const CString base = BaseName(path);
    const std::string_view name(base.c_str());
    constexpr std::string_view SUFFIX = ".zorv";
    if (name.size() <= SUFFIX.size())
        return false;
    for (std::size_t i = 0; i < SUFFIX.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - SUFFIX.size() + i])) !=
            SUFFIX[i])
            return false;
    return true;
}
