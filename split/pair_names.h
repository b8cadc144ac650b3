#pragma once

// The names of the three files: image P gives the pair P.data and P.mode; from a mode file M the
// data file is M minus its last 4 characters plus "data", the image M minus its last 5. Names are
// cut by characters, not by looking for a dot.

#include "platform/core/cstring.h"

CString DataPathForImage(const CString& imagePath);
CString ModePathForImage(const CString& imagePath);
CString DataPathForMode(const CString& modePath);
CString ImagePathForMode(const CString& modePath);

/// True when `path` names a mode file: its file name is ".mode" after at least one character.
bool IsModePath(const CString& path);

/// The file name in `path`, without its folder (as the system separates folders: a backslash
/// and a drive's colon too on Windows).
CString BaseName(const CString& path);
