#include "archive/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace
{
/// Splits a line into words; a word in double quotes may hold spaces.
std::vector<std::string> Words(const std::string& line)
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

std::string Upper(std::string word)
{
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return word;
}

/// mm:ss:ff, 75 frames a second.
bool ParseTime(const std::string& text, ULONGLONG& sectors)
{
    unsigned m = 0, s = 0, f = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%u%c", &m, &s, &f, &end) != 3 || s >= 60 || f >= 75)
        return false;
    sectors = (ULONGLONG{m} * 60 + s) * 75 + f;
    return true;
}
} // namespace

bool CueFile::IsAudio(ULONGLONG sector) const
{
    const CueTrack* track = tracks.empty() ? nullptr : &tracks.front();
    for (const CueTrack& t : tracks)
        if (t.firstSector <= sector)
            track = &t;
    return track && track->audio;
}

bool CueFile::HoldsRawSectors() const
{
    return type == "BINARY" && !tracks.empty() &&
           std::all_of(tracks.begin(), tracks.end(),
                       [](const CueTrack& t) { return t.rawSectors; });
}

bool ParseCueSheet(const std::string& text, std::vector<CueFile>& files, CString& why)
{
    files.clear();
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    bool indexSeen = false;
    // A track says where it starts only by its INDEX: one without says nothing of what its
    // sectors hold, so the sheet is refused rather than guessed at.
    std::size_t trackLine = 0; ///< of the last TRACK, while it has no INDEX
    std::string trackNumber;
    const auto trackIndexed = [&]
    {
        if (trackLine == 0)
            return true;
        why.Format("line %llu: TRACK %s has no INDEX", static_cast<unsigned long long>(trackLine),
                   trackNumber.c_str());
        return false;
    };
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3); // a UTF-8 byte order mark
        const std::vector<std::string> words = Words(line);
        if (words.empty())
            continue;
        const std::string keyword = Upper(words[0]);
        const auto fail = [&](const char* what)
        {
            why.Format("line %llu: %s", static_cast<unsigned long long>(lineNumber), what);
            return false;
        };
        if ((keyword == "FILE" || keyword == "TRACK") && !trackIndexed())
            return false;
        if (keyword == "FILE")
        {
            if (words.size() < 3)
                return fail("a FILE line without a name and a type");
            files.push_back({words[1], Upper(words[2]), {}});
            indexSeen = false;
        }
        else if (keyword == "TRACK")
        {
            if (files.empty())
                return fail("a TRACK before any FILE");
            if (words.size() < 3)
                return fail("a TRACK line without a number and a type");
            const std::string type = Upper(words[2]);
            CueTrack track;
            track.audio = type == "AUDIO";
            track.rawSectors =
                track.audio || type == "MODE1/2352" || type == "MODE2/2352" || type == "CDI/2352";
            files.back().tracks.push_back(track);
            indexSeen = false;
            trackLine = lineNumber;
            trackNumber = words[1];
        }
        else if (keyword == "INDEX")
        {
            if (files.empty() || files.back().tracks.empty())
                return fail("an INDEX before any TRACK");
            ULONGLONG sectors = 0;
            if (words.size() < 3 || !ParseTime(words[2], sectors))
                return fail("an INDEX without a time mm:ss:ff");
            if (!indexSeen)
                files.back().tracks.back().firstSector = sectors;
            indexSeen = true;
            trackLine = 0;
        }
    }
    if (!trackIndexed())
        return false;
    if (files.empty())
    {
        why = "it names no FILE";
        return false;
    }
    return true;
}
