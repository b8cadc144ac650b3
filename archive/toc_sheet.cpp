/*
 * Turns a .toc sheet into the list of files its tracks use, in two passes. The first cuts the
 * whole text into tokens that remember their line and whether they were quoted; the second walks
 * them by index, each statement consuming its own arguments. A TRACK sets the mode that the file
 * statements after it copy into their tracks, until the next TRACK replaces it. Words that start
 * no known statement are passed over, while a broken known one ends the parse with its line
 * number.
 */
#include "archive/toc_sheet.h"

#include "archive/archive_format.h"
#include "archive/sheet_text.h"
#include "sector/cd_sector.h"

#include <cctype>

namespace
{
struct Token
{
    std::string text;
    // Keeps a string such as "{" or "TRACK" from being taken for a brace or a keyword.
    bool quoted = false;
    std::size_t line = 0;
};

/// The sheet's words, quoted strings and braces, without comments; false on a string that does
/// not end on its line.
bool Tokens(const std::string& text, std::vector<Token>& tokens, CString& why)
{
    // Tokens may be spread over several lines, since line ends leave no token; only a string must
    // close on the line where it opens.
    for (const SheetLine& line : SheetLines(text))
    {
        const std::string& s = line.text;
        std::size_t i = 0;
        while (i < s.size())
        {
            const char c = s[i];
            if (std::isspace(static_cast<unsigned char>(c)))
                ++i;
            else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/')
                break;
            else if (c == '{' || c == '}' || c == ',')
            {
                tokens.push_back({std::string(1, c), false, line.number});
                ++i;
            }
            else if (c == '"')
            {
                std::string word;
                for (++i; i < s.size() && s[i] != '"'; ++i)
                {
                    // The backslash is dropped and the next character taken as it is, so an
                    // escaped quote does not end the string. In "a\"b" the word is a"b.
                    if (s[i] == '\\' && i + 1 < s.size())
                        ++i; // an escaped quote or backslash
                    word += s[i];
                }
                if (i == s.size())
                    return FailAtLine(line.number, "a string without its closing quote", why);
                ++i;
                tokens.push_back({word, true, line.number});
            }
            else
            {
                std::string word;
                // Stops at whatever starts another token, so CD_TEXT{ gives two tokens. A single
                // '/' stays in the word. The first character has passed the tests above, so an
                // unquoted token is never empty.
                while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) &&
                       s[i] != '{' && s[i] != '}' && s[i] != ',' && s[i] != '"' &&
                       !(s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/'))
                    word += s[i++];
                tokens.push_back({word, false, line.number});
            }
        }
    }
    return true;
}

/// Where a track starts in its file, in bytes: #BYTES, a time mm:ss:ff, or a count of samples.
bool ParseStart(const std::string& word, ULONGLONG& bytes)
{
    long long number = 0;
    ULONGLONG sectors = 0;
    // The form decides the unit: a count of samples is multiplied by 4, so 588 means 2352 bytes,
    // while #588 means 588. The sample limit is divided by 4 so that the product stays within
    // MAX_MEMBER_SIZE. On failure `bytes` is left alone.
    if (word.size() > 1 && word[0] == '#' &&
        ParseWholeNumber(word.substr(1), 0, static_cast<long long>(MAX_MEMBER_SIZE), number))
        bytes = static_cast<ULONGLONG>(number);
    else if (word.find(':') != std::string::npos && ParseSheetTime(word, sectors))
        bytes = sectors * SECTOR_SIZE;
    else if (ParseWholeNumber(word, 0, static_cast<long long>(MAX_MEMBER_SIZE / 4), number))
        bytes = static_cast<ULONGLONG>(number) * 4;
    else
        return false;
    return true;
}

bool IsLength(const Token& token)
{
    ULONGLONG bytes = 0;
    // A word with '#' is an offset, never a length. Keywords fail ParseStart, so the next
    // statement is not swallowed as a length.
    return !token.quoted && token.text[0] != '#' && ParseStart(token.text, bytes);
}

bool EndsWithWav(const std::string& name)
{
    // The size test comes first because size() - 4 would wrap round on a shorter name.
    return name.size() >= 4 && UpperWord(name.substr(name.size() - 4)) == ".WAV";
}
} // namespace

bool ParseTocSheet(const std::string& text, std::vector<CueFile>& files, CString& why)
{
    files.clear();
    std::vector<Token> tokens;
    // The whole text is cut up before any statement is read, so an unclosed string on a late line
    // is reported ahead of a bad TRACK on an early one.
    if (!Tokens(text, tokens, why))
        return false;
    bool inTrack = false;
    bool audio = false, raw = false;
    std::size_t depth = 0, openLine = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const Token& token = tokens[i];
        // Reports the line of the statement's first word, even after `i` has moved on to its
        // arguments.
        const auto fail = [&](const char* what) { return FailAtLine(token.line, what, why); };
        if (!token.quoted && token.text == "{")
        {
            // Only the outermost brace sets the line, so a block left open is reported where it
            // began, whatever is nested in it.
            if (depth++ == 0)
                openLine = token.line;
            continue;
        }
        if (!token.quoted && token.text == "}")
        {
            if (depth == 0)
                return fail("a '}' without its '{'");
            --depth;
            continue;
        }
        if (depth > 0 || token.quoted)
            continue; // CD-TEXT, and the strings of lines not read here (CATALOG, ISRC, ...)
        const std::string keyword = UpperWord(token.text);
        if (keyword == "TRACK")
        {
            if (i + 1 == tokens.size() || tokens[i + 1].quoted)
                return fail("a TRACK without its mode");
            const std::string mode = UpperWord(tokens[++i].text);
            audio = mode == "AUDIO";
            // The other modes accepted below are valid too, but their tracks are not marked as raw
            // sectors.
            raw = audio || mode == "MODE1_RAW" || mode == "MODE2_RAW";
            if (!raw && mode != "MODE0" && mode != "MODE1" && mode != "MODE2" &&
                mode != "MODE2_FORM1" && mode != "MODE2_FORM2" && mode != "MODE2_FORM_MIX")
                return fail("a TRACK of a mode not known");
            if (i + 1 < tokens.size() && !tokens[i + 1].quoted &&
                (UpperWord(tokens[i + 1].text) == "RW" ||
                 UpperWord(tokens[i + 1].text) == "RW_RAW"))
            {
                raw = false; // each sector followed by its subchannel
                ++i;
            }
            inTrack = true;
        }
        else if (keyword == "FILE" || keyword == "AUDIOFILE" || keyword == "DATAFILE")
        {
            if (!inTrack)
                return fail("a file before any TRACK");
            if (i + 1 == tokens.size() || !tokens[i + 1].quoted || tokens[i + 1].text.empty())
                return fail("a file without its name in quotes");
            const std::string name = tokens[++i].text;
            ULONGLONG start = 0;
            bool startGiven = false;
            // FILE and AUDIOFILE must give a start; for DATAFILE only a '#' word is one. In
            // DATAFILE "a.bin" 00:10:00 the time is therefore skipped as a length.
            if (keyword != "DATAFILE")
            {
                if (i + 1 == tokens.size() || tokens[i + 1].quoted ||
                    !ParseStart(tokens[i + 1].text, start))
                    return fail("an audio file without where the track starts in it");
                ++i;
                startGiven = true;
            }
            else if (i + 1 < tokens.size() && !tokens[i + 1].quoted && tokens[i + 1].text[0] == '#')
            {
                if (!ParseStart(tokens[i + 1].text, start))
                    return fail("a data file's offset that is not #BYTES");
                ++i;
                startGiven = true;
            }
            if (i + 1 < tokens.size() && IsLength(tokens[i + 1]))
                ++i; // the track's length: the file's size says as much
            CueFile* file = nullptr;
            // A name seen before gets another track instead of a second entry, so files stay in
            // the order of their first mention.
            for (CueFile& known : files)
                if (known.name == CString(name))
                    file = &known;
            if (!file)
            {
                files.push_back({name.c_str(), EndsWithWav(name) ? "WAVE" : "BINARY", {}});
                // Taken after the push_back, which may move the elements; the pointer is not kept
                // beyond this statement.
                file = &files.back();
            }
            // Each file statement adds a track, not each TRACK line. A start of 00:02:00 becomes
            // bytes and is divided back to sector 150; an offset inside a sector rounds down.
            CueTrack track;
            track.audio = audio;
            track.rawSectors = raw;
            // A data file given without an offset goes on where the file's last track started.
            track.firstSector = startGiven             ? start / SECTOR_SIZE
                                : file->tracks.empty() ? 0
                                                       : file->tracks.back().firstSector;
            file->tracks.push_back(track);
        }
    }
    if (depth > 0)
        return FailAtLine(openLine, "a '{' without its '}'", why);
    // No single line is at fault here, so the reason carries no line number.
    if (files.empty())
    {
        why = "it names no file";
        return false;
    }
    return true;
}
