/*
 * Cuts a sheet's text into numbered lines and a line into words, then reads words as numbers or
 * times under strict checks. Nothing is shared between calls: a parser hands each result to the
 * next function itself. The number and time readers just return false on bad input, and FailAtLine
 * lets the caller add the line and the reason.
 */
#include "archive/sheet_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::vector<SheetLine> SheetLines(const std::string& text)
{
    std::vector<SheetLine> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        SheetLine line{lines.size() + 1, text.substr(start, end - start)};
        start = end + 1;
        if (!line.text.empty() && line.text.back() == '\r')
            line.text.pop_back();
        if (line.number == 1 && line.text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.text.erase(0, 3);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> SheetWords(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size())
    {
        if (std::isspace(static_cast<unsigned char>(line[i])))
        {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"')
        {
            // Without a closing quote the word takes the rest of the line. A quote inside a word
            // that began without one is an ordinary character.
            const std::size_t end = line.find('"', i + 1);
            word = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
        }
        else
        {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

std::string UpperWord(std::string word)
{
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return word;
}

bool ParseWholeNumber(const std::string& word, long long low, long long high, long long& value)
{
    std::size_t i = word.size() > 1 && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    // Nineteen characters, sign included, can still overflow long long; errno catches that below.
    if (i == word.size() || word.size() > 19)
        return false;
    for (std::size_t k = i; k < word.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(word[k])))
            return false;
    errno = 0;
    value = std::strtoll(word.c_str(), nullptr, 10);
    return errno == 0 && value >= low && value <= high;
}

bool FailAtLine(std::size_t line, const char* what, CString& why)
{
    why.Format("line %llu: %s", static_cast<unsigned long long>(line), what);
    return false;
}

bool ParseSheetTime(const std::string& text, ULONGLONG& sectors)
{
    unsigned m = 0, s = 0, f = 0;
    char end = 0;
    // The %c matches only when something follows the time, so "00:02:00x" converts four fields and
    // is refused.
    if (std::sscanf(text.c_str(), "%u:%u:%u%c", &m, &s, &f, &end) != 3 || s >= 60 || f >= 75)
        return false;
    // 00:02:00 gives (0 * 60 + 2) * 75 + 0 = 150. Minutes have no upper limit here, hence the wide
    // arithmetic.
    sectors = (ULONGLONG{m} * 60 + s) * 75 + f;
    return true;
}
