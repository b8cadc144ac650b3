#pragma once

#include "platform/core/types.h"

#include <string>
#include <string_view>

/// A growable text in the class library's style, held as UTF-8 bytes.
class CString
{
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(std::string text) : m_text(std::move(text)) {}
    CString(std::string_view text) : m_text(text) {}

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }

    /// printf-style formatting; replaces the text.
    void Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    /// Byte index of the first occurrence of `sub` (case-sensitive), or -1.
    int Find(const char* sub) const;
    /// Byte index of the last occurrence of `ch`, or -1.
    int ReverseFind(char ch) const;

    CString Left(int count) const;
    CString Mid(int first) const;

    /// Loads the string resource `id`; FALSE (and an empty text) when there is none.
    BOOL LoadStringA(UINT id);

    const char* c_str() const
    {
        return m_text.c_str();
    }
    operator const char*() const
    {
        return m_text.c_str();
    }
    const std::string& str() const
    {
        return m_text;
    }

    CString& operator+=(const CString& other)
    {
        m_text += other.m_text;
        return *this;
    }
    friend CString operator+(CString a, const CString& b)
    {
        return a += b;
    }
    friend CString operator+(CString a, const char* b)
    {
        return a += CString(b);
    }
    friend bool operator==(const CString& a, const CString& b)
    {
        return a.m_text == b.m_text;
    }
    friend bool operator==(const CString& a, const char* b)
    {
        return a.m_text == (b ? b : "");
    }

private:
    std::string m_text;
};

/// `path` in double quotes, as messages name a file.
CString Quoted(const CString& path);

/// Where `CString::LoadStringA` finds the program's string table; the resources install it.
using StringResourceLookup = const char* (*)(UINT id);
void SetStringResourceLookup(StringResourceLookup lookup);
