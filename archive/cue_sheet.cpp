/*
 * Reads a cue sheet's text into its files and their tracks, and answers what the sectors of a file
 * hold. ParseCueSheet goes line by line, attaching each TRACK to the latest FILE and each INDEX to
 * the latest TRACK, so the order of lines matters. Keywords other than these three are passed
 * over. On failure `files` may hold the part read so far.
 */
#include "archive/cue_sheet.h"

#include "archive/sheet_text.h"

#include <algorithm>

bool CueFile::IsAudio(ULONGLONG sector) const
{
    // The last track starting at or before the sector wins, so tracks must be in ascending order.
    // With starts at 0 and 20000, sector 19999 belongs to the first and 20000 to the second. A
    // sector before the first start counts as the first track's; with no tracks the answer is
    // false.
    const CueTrack* track = tracks.empty() ? nullptr : &tracks.front();
    for (const CueTrack& t : tracks)
        if (t.firstSector <= sector)
            track = &t;
    return track && track->audio;
}

bool CueFile::HoldsRawSectors() const
{
    // The test for no tracks is needed because all_of is true for an empty list. A single track of
    // another sector size makes the whole file not raw.
    return type == "BINARY" && !tracks.empty() &&
           std::all_of(tracks.begin(), tracks.end(),
                       [](const CueTrack& t) { return t.rawSectors; });
}

bool ParseCueSheet(const std::string& text, std::vector<CueFile>& files, CString& why)
{
    files.clear();
    bool indexSeen = false;
    // A track says where it starts only by its INDEX: one without says nothing of what its
    // sectors hold, so the sheet is refused rather than guessed at.
    std::size_t trackLine = 0; ///< of the last TRACK, while it has no INDEX
    std::string trackNumber;
    const auto trackIndexed = [&]
    {
        // Zero means no track is waiting, which relies on line numbers starting above zero.
        if (trackLine == 0)
            return true;
        why.Format("line %llu: TRACK %s has no INDEX", static_cast<unsigned long long>(trackLine),
                   trackNumber.c_str());
        return false;
    };
    for (const SheetLine& line : SheetLines(text))
    {
        const std::size_t lineNumber = line.number;
        const std::vector<std::string> words = SheetWords(line.text);
        if (words.empty())
            continue;
        const std::string keyword = UpperWord(words[0]);
        const auto fail = [&](const char* what) { return FailAtLine(lineNumber, what, why); };
        // Checked before the line is handled, as a new TRACK would overwrite the number and line
        // that the error names.
        if ((keyword == "FILE" || keyword == "TRACK") && !trackIndexed())
            return false;
        if (keyword == "FILE")
        {
            if (words.size() < 3)
                return fail("a FILE line without a name and a type");
            files.push_back({words[1], UpperWord(words[2]), {}});
            indexSeen = false;
        }
        else if (keyword == "TRACK")
        {
            if (files.empty())
                return fail("a TRACK before any FILE");
            if (words.size() < 3)
                return fail("a TRACK line without a number and a type");
            const std::string type = UpperWord(words[2]);
            CueTrack track;
            track.audio = type == "AUDIO";
            // Other types are accepted too, but leave the track marked as not raw.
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
            if (words.size() < 3 || !ParseSheetTime(words[2], sectors))
                return fail("an INDEX without a time mm:ss:ff");
            // Only a track's first INDEX sets its start, whatever its number: 00:10:00 followed by
            // 00:12:00 leaves it at the sector for ten seconds.
            if (!indexSeen)
                files.back().tracks.back().firstSector = sectors;
            indexSeen = true;
            trackLine = 0;
        }
    }
    // The last track has no later FILE or TRACK line to trigger the check, so it is made once more
    // here.
    if (!trackIndexed())
        return false;
    if (files.empty())
    {
        why = "it names no FILE";
        return false;
    }
    return true;
}
