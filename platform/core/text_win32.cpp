/*
 * Converts text between UTF-16 and UTF-8 by hand, one code point at a time, so that unpaired
 * surrogates survive in both directions. Encoding joins surrogate pairs and hands each code point
 * to AppendUtf8; decoding checks every sequence and replaces bad bytes singly. System error
 * messages and the program's arguments go through the encoder.
 */
#include "platform/core/text_win32.h"

#include <initializer_list>
#include <windows.h>

namespace
{
constexpr wchar_t REPLACEMENT = 0xFFFD;

bool IsHighSurrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Surrogates are not refused: a lone 0xD800 takes the three-byte branch and becomes ED A0 80.
void AppendUtf8(std::string& out, unsigned codePoint)
{
    if (codePoint < 0x80)
        out += static_cast<char>(codePoint);
    else if (codePoint < 0x800)
    {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}
} // namespace

std::string Utf8FromUtf16(std::wstring_view text)
{
    std::string out;
    // Only a starting size: a unit can take up to three bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const unsigned unit = static_cast<unsigned>(text[i]);
        // A high surrogate at the end of the text, or before anything but a low one, is encoded
        // alone below.
        if (IsHighSurrogate(unit) && i + 1 < text.size() &&
            IsLowSurrogate(static_cast<unsigned>(text[i + 1])))
        {
            const unsigned low = static_cast<unsigned>(text[++i]);
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        }
        else
            AppendUtf8(out, unit);
    }
    return out;
}

std::wstring Utf16FromUtf8(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const unsigned lead = static_cast<unsigned char>(text[i]);
        // Sequence length and smallest code point it may carry (shorter forms are invalid).
        int length = 1;
        // An ASCII byte keeps these values: it is its own code point.
        unsigned codePoint = lead;
        unsigned minimum = 0;
        // The lead ranges leave out C0, C1 and F5 to FF, which start no valid sequence; they and
        // stray continuation bytes get length 0.
        if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        }
        else if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            codePoint = lead & 0x1F;
            minimum = 0x80;
        }
        else if (lead >= 0x80)
            length = 0;
        // A sequence cut off by the end of the text is invalid, and its missing bytes are never
        // read.
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k)
        {
            const unsigned next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Rejects overlong forms (E0 80 AF would give 0x2F, below 0x800) and values past the last
        // code point (F4 90 80 80). Surrogates pass, so that lone ones return as they were.
        valid = valid && codePoint >= minimum && codePoint <= 0x10FFFF;
        if (!valid)
        {
            out += REPLACEMENT;
            // Only one byte is skipped, so a good character after a broken sequence is kept: E2 82
            // 41 gives two replacements and "A".
            ++i;
            continue;
        }
        if (codePoint >= 0x10000)
        {
            // The reverse of the pairing above: 0x1F600 leaves 0xF600, split into D83D and DE00.
            out += static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        }
        else
            out += static_cast<wchar_t>(codePoint);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

CString SystemErrorText(unsigned long code)
{
    // The rest of the program speaks English; the user's language when English is missing.
    wchar_t* buffer = nullptr;
    // Inserts such as %1 stay as text, since no arguments are passed; the width mask drops the
    // message's own line breaks.
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD length = 0;
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}})
    {
        // With ALLOCATE_BUFFER the system stores a pointer here, hence the address of `buffer` and
        // the cast.
        length = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer),
                                0, nullptr);
        if (length)
            break;
    }
    if (!length)
    {
        CString text;
        text.Format("system error %lu", code);
        return text;
    }
    std::wstring_view message(buffer, length);
    // Trimming moves only the view; `buffer` must keep its address for LocalFree.
    while (!message.empty() && (message.back() == L' ' || message.back() == L'\r' ||
                                message.back() == L'\n' || message.back() == L'.'))
        message.remove_suffix(1);
    CString text(Utf8FromUtf16(message));
    LocalFree(buffer);
    return text;
}

CUtf8Arguments::CUtf8Arguments(int argc, wchar_t** argv)
{
    for (int i = 0; i < argc; ++i)
        m_arguments.push_back(Utf8FromUtf16(argv[i]));
    // A second loop, because growing m_arguments may move the strings, and a short one holds its
    // characters inside itself. Pointers are taken once all are in place.
    for (std::string& argument : m_arguments)
        m_pointers.push_back(argument.data());
    m_pointers.push_back(nullptr);
}
