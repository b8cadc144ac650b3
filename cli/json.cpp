/*
 * Builds JSON by appending text, with no tree behind it. JsonString walks its input one UTF-8
 * sequence at a time, and Utf8Length decides whether the next bytes can be kept whole. CJsonObject
 * sends names and text values through it; Text adds the closing brace to a copy, so members can
 * still follow.
 */
#include "json.h"

#include <cstdio>

namespace
{
/// The length of the UTF-8 sequence at the start of `text`, or 0 when it is not one (overlong
/// forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8Length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked: `text` must not be empty, which the loop in JsonString
    // ensures.
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned long codePoint;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        codePoint = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        codePoint = lead & 0x0F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        codePoint = lead & 0x07;
    }
    else
        return 0;
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
    {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length, the least code point that needs that many bytes. E0 80 AF decodes to
    // 0x2F, below 0x800, so it is refused as overlong.
    const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}
} // namespace

std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    while (!text.empty())
    {
        const char c = text[0];
        const std::size_t length = Utf8Length(text);
        if (length == 0)
        {
            json += "\\ufffd";
            // Only one byte is dropped, so decoding resumes at the very next one: a cut-off E2 82
            // gives two replacement characters.
            text.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\')
            (json += '\\') += c;
        else if (c == '\n')
            json += "\\n";
        else if (c == '\r')
            json += "\\r";
        else if (c == '\t')
            json += "\\t";
        else if (static_cast<unsigned char>(c) < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            json += escaped;
        }
        else
            json.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return json + "\"";
}

void CJsonObject::Name(std::string_view name)
{
    // Anything beyond the opening brace means a member came before.
    if (m_text.size() > 1)
        m_text += ", ";
    m_text += JsonString(name);
    m_text += ": ";
}

CJsonObject& CJsonObject::Add(std::string_view name, std::string_view text)
{
    Name(name);
    m_text += JsonString(text);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view name, unsigned long long number)
{
    Name(name);
    m_text += std::to_string(number);
    return *this;
}

CJsonObject& CJsonObject::Add(std::string_view name, double number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", number);
    Name(name);
    m_text += text;
    return *this;
}

CJsonObject& CJsonObject::AddRaw(std::string_view name, std::string_view json)
{
    Name(name);
    // Goes in unescaped and unchecked, so the caller must pass complete, valid JSON.
    m_text += json;
    return *this;
}
