#pragma once

// Just enough JSON for `zorv info --json`: strings escaped so that any file name gives valid
// JSON (RFC 8259), and objects written member by member.

#include <string>
#include <string_view>

/// `text` as a JSON string, quotes included. Control characters, quotes and backslashes are
/// escaped; bytes that are not UTF-8 (a file name may hold any) become U+FFFD.
std::string JsonString(std::string_view text);

/// One JSON object, built member by member: {"a": 1, "b": "x"}.
class CJsonObject
{
public:
    CJsonObject& Add(std::string_view name, std::string_view text);
    CJsonObject& Add(std::string_view name, const char* text)
    {
        return Add(name, std::string_view(text));
    }
    CJsonObject& Add(std::string_view name, unsigned long long number);
    CJsonObject& Add(std::string_view name, double number);
    /// A member whose value is JSON already (an object, an array, null).
    CJsonObject& AddRaw(std::string_view name, std::string_view json);
    std::string Text() const { return m_text + "}"; }

private:
    void Name(std::string_view name);
    std::string m_text = "{";
};
