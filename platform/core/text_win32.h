#pragma once

// Text at the Windows API's edge: ZORV keeps every name in UTF-8 and converts only where a
// system call takes or gives UTF-16. Windows file names may hold unpaired surrogates, which
// UTF-8 cannot encode; the conversions use WTF-8 (a surrogate alone takes the three bytes it
// would have as a code point), so that every name the system gives comes back to it unchanged.

#include "platform/core/cstring.h"

#include <string>
#include <string_view>
#include <vector>

/// UTF-16 (an unpaired surrogate allowed) to UTF-8 (WTF-8 for the surrogate).
std::string Utf8FromUtf16(std::wstring_view text);
/// UTF-8 (WTF-8 allowed) to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::wstring Utf16FromUtf8(std::string_view text);
/// The system's reason for error `code` (GetLastError()), in English when the system has it,
/// without the final period.
CString SystemErrorText(unsigned long code);

/// A program's arguments (wmain's), converted once to UTF-8: Argv() is a main()-style array of
/// them, ended by a null pointer, valid as long as this object.
class CUtf8Arguments
{
public:
    CUtf8Arguments(int argc, wchar_t** argv);
    char** Argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_pointers;
};
