/*
 * Turns the text of a .ccd sheet into a list of tracks sorted by first sector. One pass over the
 * lines collects the values of TRACK and Entry sections into two maps, keyed by section number;
 * the tracks are built only after the last line. TRACK sections are preferred, and the Entry
 * sections serve only when there are none. On failure `tracks` may be partly filled and should not
 * be used.
 */
#include "archive/clone_cd_sheet.h"

#include "archive/sheet_text.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace
{
/// A number as CloneCD writes them: decimal, or hexadecimal after 0x.
bool ParseCcdNumber(std::string word, long long& value)
{
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back())))
        word.pop_back();
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
    {
        // At most eight hex digits, so the result stays within 32 bits, the same bound as for
        // decimal. 0x1A gives 1 * 16 + 10 = 26, and 0xFFFFFFFF gives 4294967295, not -1.
        if (word.size() > 10)
            return false;
        value = 0;
        for (std::size_t i = 2; i < word.size(); ++i)
        {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            value =
                value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
        }
        return true;
    }
    return ParseWholeNumber(word, -0xFFFFFFFFLL, 0xFFFFFFFFLL, value);
}

std::string Trimmed(const std::string& text)
{
    std::size_t from = 0, to = text.size();
    while (from < to && std::isspace(static_cast<unsigned char>(text[from])))
        ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1])))
        --to;
    return text.substr(from, to - from);
}

// Values start at -1, meaning not given, which no accepted line can store. `line` is the section's
// heading, for the error about a missing value.
struct TrackSection
{
    std::size_t line = 0;
    long long mode = -1;
    long long index0 = -1, index1 = -1;
};

struct EntrySection
{
    long long point = -1, control = -1, lba = -1;
};
} // namespace

bool ParseCloneCdSheet(const std::string& text, std::vector<CueTrack>& tracks, CString& why)
{
    tracks.clear();
    bool cloneCd = false;
    std::string section;
    // The pointers `track` and `entry` point into these maps. A std::map does not move its
    // elements when others are added, so they stay valid.
    std::map<long long, TrackSection> trackSections;
    std::map<long long, EntrySection> entries;
    TrackSection* track = nullptr;
    EntrySection* entry = nullptr;
    for (const SheetLine& line : SheetLines(text))
    {
        const std::string content = Trimmed(line.text);
        const auto fail = [&](const char* what) { return FailAtLine(line.number, what, why); };
        if (content.empty() || content[0] == ';')
            continue;
        if (content[0] == '[')
        {
            if (content.back() != ']')
                return fail("a section name without its ']'");
            // A lone '[' has already failed the test above, so there are at least two characters
            // here and the length cannot wrap.
            section = UpperWord(Trimmed(content.substr(1, content.size() - 2)));
            // Both are dropped at every heading, so at most one is set, and the lines of a section
            // of another kind change neither.
            track = nullptr;
            entry = nullptr;
            long long number = 0;
            if (section == "CLONECD")
                cloneCd = true;
            else if (section.compare(0, 6, "TRACK ") == 0)
            {
                if (!ParseWholeNumber(Trimmed(section.substr(6)), 1, 99, number))
                    return fail("a TRACK section without a track number (1 to 99)");
                if (trackSections.count(number))
                    return fail("a TRACK section given twice");
                track = &trackSections[number];
                track->line = line.number;
            }
            else if (section.compare(0, 6, "ENTRY ") == 0)
            {
                if (!ParseWholeNumber(Trimmed(section.substr(6)), 0, 0xFFFF, number))
                    return fail("an Entry section without a number");
                // An Entry number seen before continues the same record, with later values
                // replacing earlier ones.
                entry = &entries[number];
            }
            continue;
        }
        const std::size_t equals = content.find('=');
        if (equals == std::string::npos)
            return fail("neither a [section] nor a key=value line");
        if (section.empty())
            return fail("a key=value line before any [section]");
        const std::string key = UpperWord(Trimmed(content.substr(0, equals)));
        const std::string value = Trimmed(content.substr(equals + 1));
        long long number = 0;
        // Not an error by itself: keys that are not used here may hold any text, so the result is
        // judged only in the branches below.
        const bool numeric = ParseCcdNumber(value, number);
        if (track && (key == "MODE" || key == "INDEX 0" || key == "INDEX 1"))
        {
            if (!numeric || number < 0 || (key == "MODE" && number > 2))
                return fail(key == "MODE" ? "a MODE other than 0, 1 or 2"
                                          : "an INDEX that is not a sector number");
            (key == "MODE"      ? track->mode
             : key == "INDEX 0" ? track->index0
                                : track->index1) = number;
        }
        else if (entry && (key == "POINT" || key == "CONTROL" || key == "PLBA"))
        {
            if (!numeric)
                return fail("an Entry's value that is not a number");
            (key == "POINT"     ? entry->point
             : key == "CONTROL" ? entry->control
                                : entry->lba) = number;
        }
    }
    if (!cloneCd)
    {
        why = "it has no [CloneCD] section";
        return false;
    }
    for (const auto& [number, t] : trackSections)
    {
        // A track's sectors are said by its first index; a pregap (INDEX 0) is the track's too.
        const long long start = t.index0 >= 0 ? t.index0 : t.index1;
        if (t.mode < 0 || start < 0)
            return FailAtLine(t.line, "a TRACK section without its MODE and INDEX 1", why);
        CueTrack cue;
        cue.firstSector = static_cast<ULONGLONG>(start);
        cue.audio = t.mode == 0;
        cue.rawSectors = true;
        tracks.push_back(cue);
    }
    // Only points 1 to 99 are tracks; others, such as 0xA0 (160), describe the disc and are
    // skipped, as are entries lacking a value. If no track is found either way, the result is
    // still true with an empty list, which the caller must expect.
    if (trackSections.empty())
        for (const auto& [number, e] : entries)
            if (e.point >= 1 && e.point <= 99 && e.lba >= 0 && e.control >= 0)
            {
                CueTrack cue;
                cue.firstSector = static_cast<ULONGLONG>(e.lba);
                // Bit 0x04 of the control field marks a data track: control 4 gives data, control
                // 0 gives audio.
                cue.audio = (e.control & 0x04) == 0;
                cue.rawSectors = true;
                tracks.push_back(cue);
            }
    // The maps run in order of section number, not of sector, while a lookup such as
    // CueFile::IsAudio takes the last track that starts at or before a sector and so needs
    // ascending starts.
    std::sort(tracks.begin(), tracks.end(),
              [](const CueTrack& a, const CueTrack& b) { return a.firstSector < b.firstSector; });
    return true;
}
