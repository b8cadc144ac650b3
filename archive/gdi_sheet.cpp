/*
 * Turns the text of a sheet into one CueFile a track, each holding a single CueTrack, in a single
 * pass over the lines. The first line that isn't blank sets the expected count, and the lines
 * after it are checked field by field and appended. The number of files gathered so far serves as
 * the parser's position, and it must equal the count at the end.
 */
#include "archive/gdi_sheet.h"

#include "archive/sheet_text.h"

namespace
{
/// The most tracks a disc holds.
constexpr long long MAX_TRACKS = 99;
} // namespace

bool ParseGdiSheet(const std::string& text, std::vector<CueFile>& files, CString& why)
{
    files.clear();
    long long count = -1;
    std::size_t countLine = 0;
    for (const SheetLine& line : SheetLines(text))
    {
        const std::vector<std::string> words = SheetWords(line.text);
        if (words.empty())
            continue;
        const auto fail = [&](const char* what) { return FailAtLine(line.number, what, why); };
        // A negative count means that the count line is still to come; a parsed one is at least 1.
        if (count < 0)
        {
            if (words.size() != 1 || !ParseWholeNumber(words[0], 1, MAX_TRACKS, count))
                return fail("not a track count (1 to 99)");
            countLine = line.number;
            continue;
        }
        // With a count of 3, a fourth track line arrives when three files are held and fails here.
        if (static_cast<long long>(files.size()) == count)
            return fail("a track more than the count says");
        if (words.size() != 6)
            return fail("not a track: number, first sector, type, sector size, file, offset");
        long long number = 0, start = 0, type = 0, size = 0, offset = 0;
        if (!ParseWholeNumber(words[0], 1, MAX_TRACKS, number) ||
            number != static_cast<long long>(files.size()) + 1)
            return fail("a track number out of order");
        // Checked but not stored: firstSector counts from the file's own start, which is 0 for a
        // track alone in its file.
        if (!ParseWholeNumber(words[1], 0, 0xFFFFFFFFLL, start))
            return fail("a first sector that is not a number");
        if (!ParseWholeNumber(words[2], 0, 4, type) || (type != 0 && type != 4))
            return fail("a track type other than 0 (audio) or 4 (data)");
        if (!ParseWholeNumber(words[3], 1, 0xFFFF, size))
            return fail("a sector size that is not a number");
        if (!ParseWholeNumber(words[5], -0xFFFFFFFFLL, 0xFFFFFFFFLL, offset))
            return fail("an offset that is not a number");
        CueTrack track;
        track.audio = type == 0;
        track.rawSectors = size == 2352;
        files.push_back({words[4].c_str(), "BINARY", {track}});
    }
    if (count < 0)
    {
        why = "it holds no track count";
        return false;
    }
    // Too few tracks show only once the text ends, so the message points back to the count's line.
    if (static_cast<long long>(files.size()) != count)
    {
        why.Format("line %llu: %lld tracks, but %llu follow",
                   static_cast<unsigned long long>(countLine), count,
                   static_cast<unsigned long long>(files.size()));
        return false;
    }
    return true;
}
