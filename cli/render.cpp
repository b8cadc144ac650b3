/*
 * Turns the outcomes of commands into terminal text: reports go to stdout, while errors, hints and
 * the progress line go to stderr. The free functions print at once and keep nothing between calls.
 * The progress line remembers its name, its start and its last drawing, so Clear has to run before
 * other text can take its place on the screen. The info output prints each description as it is
 * added, or in JSON mode gathers the objects' texts in m_objects. Nothing of that JSON appears
 * until Finish, which belongs after the last Add or Failed.
 */
#include "cli/render.h"

#include "cli/json.h"
#include "jobs/job_outputs.h"
#include "sector/cd_sector.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace
{
// `sectorClass` must be below SECTOR_CLASS_COUNT; the loops in AddImage keep it there.
const char* ClassName(std::size_t sectorClass)
{
    // The order is that of the class numbers, since the class is the index. A shorter list would
    // still compile and leave null names at its end.
    static constexpr std::array<const char*, SECTOR_CLASS_COUNT> NAMES = {
        "zero", "Mode 1", "Mode 2 formless", "Mode 2 Form 1", "Mode 2 Form 2", "stored whole"};
    return NAMES[sectorClass];
}

// An empty whole gives 0 instead of a division by zero. The result can pass 100: a pair of 110
// bytes for an image of 100 gives 110.0.
double Percent(ULONGLONG part, ULONGLONG whole)
{
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// Adds up the sectors of every class. The bytes of a partial final sector are not in the sum;
// AddImage shows them separately from tailBytes.
ULONGLONG SectorCount(const SplitCounts& counts)
{
    ULONGLONG sectors = 0;
    for (ULONGLONG n : counts.sectors)
        sectors += n;
    return sectors;
}

// Shared by the text forms of images and pairs. With 600 bytes of data, 100 of mode and an image
// of 1000 it shows 700 bytes and 70.0%.
void PrintPairSize(ULONGLONG dataBytes, ULONGLONG modeBytes, ULONGLONG imageBytes)
{
    const ULONGLONG pair = dataBytes + modeBytes;
    std::printf("  pair: %llu bytes of data + %llu bytes of mode = %llu bytes (%.1f%% of the "
                "image)\n",
                dataBytes, modeBytes, pair, Percent(pair, imageBytes));
}
} // namespace

// Written to stderr so that stdout, which may be piped as JSON or a checksum list, holds results
// only.
void ReportError(const CString& file, const CString& reason)
{
    std::fprintf(stderr, "zorv: %s: %s\n", file.c_str(), reason.c_str());
}

// Call it for failures only: the outcome is not tested for success, and one without a case of its
// own prints its bare reason.
void ReportFailure(const OperationResult& result)
{
    switch (result.outcome)
    {
    case OperationOutcome::SetupFailed:
        // The --force advice is added for this one reason, as it would not help with any other
        // failure of the setup.
        ReportError(result.file, result.reason == OUTPUT_EXISTS
                                     ? result.reason + " (use --force to replace it)"
                                     : result.reason);
        break;
    case OperationOutcome::ChecksumUnusable:
        ReportError(result.file, result.reason + " Use --no-checksum to go on without it.");
        break;
    case OperationOutcome::Refused:
        ReportError(result.file, CString("--delete refused: ") + result.reason);
        break;
    case OperationOutcome::NotRemoved:
        ReportError(result.file, CString("not removed: ") + result.reason);
        break;
    default:
        ReportError(result.file, result.reason);
        break;
    }
}

// `fraction` runs from 0 to 1, and `imageBytes` is the running total for `name`, not the step
// since the last call, because the rate divides it by the whole time elapsed.
void CProgressLine::Update(const CString& name, double fraction, ULONGLONG imageBytes)
{
    if (!m_enabled)
        return;
    const auto now = Clock::now();
    // A new name, or the first call after Clear, restarts the clock and is drawn at once.
    // Otherwise a call within 100 ms of the last drawing is dropped, so frequent callers do not
    // flood the terminal.
    if (!(name == m_name) || m_start == Clock::time_point{})
    {
        m_name = name;
        m_start = now;
        // Lifts the 100 ms limit for the next name; Clear relies on the same flag to know whether
        // a line is on the screen.
        m_drawn = false;
    }
    else if (m_drawn && now - m_last < std::chrono::milliseconds(100))
        return;
    m_last = now;
    m_drawn = true;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    // Megabytes here are 10^6 bytes: 50,000,000 bytes after 2 s give 25.0 MB/s. No time elapsed
    // gives 0.
    const double rate = seconds > 0 ? static_cast<double>(imageBytes) / seconds / 1e6 : 0;
    // Assumes the rest goes at the average pace so far: 2 s for a fraction of 0.25 leave 2 * 0.75
    // / 0.25 = 6 s. At fraction 0 there is no pace yet, so 0 is shown.
    const double left = fraction > 0 ? seconds * (1 - fraction) / fraction : 0;
    // The carriage return overwrites the previous drawing, and the escape sequence erases what a
    // longer one left behind. The casts round down: 0.999 shows as 99%, and 125.8 s as 2:05.
    std::fprintf(stderr, "\r%s: %3d%%  %7.1f MB/s  %d:%02d left \x1b[K", m_name.c_str(),
                 static_cast<int>(fraction * 100), rate, static_cast<int>(left) / 60,
                 static_cast<int>(left) % 60);
}

void CProgressLine::Clear()
{
    // Without a drawn line no escape sequence is written, which keeps a redirected stderr free of
    // them when progress is off.
    if (m_drawn)
        std::fputs("\r\x1b[K", stderr);
    m_drawn = false;
    m_name.Empty();
    // Makes the next Update start a new clock even if it brings the same name again.
    m_start = Clock::time_point{};
}

void PrintCompressed(const CString& imagePath, const CompressResult& result, bool verified,
                     bool checksumFile)
{
    const ULONGLONG after = result.counts.dataBytes + result.counts.modeBytes;
    std::printf("%s: %llu -> %llu bytes (%.1f%%)%s%s\n", imagePath.c_str(), result.imageBytes,
                after, Percent(after, result.imageBytes), verified ? ", verified" : "",
                checksumFile ? ", SHA-1 in .sha1" : "");
}

namespace
{
/// What sheet `path` is by its extension (any case), or nullptr.
const char* SheetKind(const CString& path)
{
    // Extensions must be in lower case here: only the path's characters are lowered before the
    // comparison.
    static constexpr struct
    {
        const char* extension;
        const char* kind;
    } SHEETS[] = {{".cue", "a cue sheet"}, {".gdi", "a .gdi sheet"}, {".ccd", "a CloneCD sheet"}};
    const std::string& name = path.str();
    for (const auto& sheet : SHEETS)
    {
        const std::size_t n = std::strlen(sheet.extension);
        // The size test keeps the iterator inside the name and leaves out a path that is nothing
        // but the extension. "DISC.CUE" matches ".cue". The cast is needed because tolower is
        // undefined for negative char values.
        if (name.size() > n &&
            std::equal(name.end() - static_cast<std::ptrdiff_t>(n), name.end(), sheet.extension,
                       [](char a, char b)
                       { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return sheet.kind;
    }
    return nullptr;
}

#ifdef _WIN32
constexpr bool CMD_QUOTES = true; ///< cmd's double quotes: a name cannot hold one
#else
constexpr bool CMD_QUOTES = false;
#endif

/// `path` as one word the system's shell reads back as it is.
std::string ShellWord(const std::string& path)
{
    // Words made of these characters alone stay unquoted. The backslash joins them only for cmd,
    // where it separates folders; a POSIX shell would take it as an escape.
    const std::string safe = std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789_-+.,/:@%") +
                             (CMD_QUOTES ? "\\" : "");
    // An empty path has to be quoted too, or the word would vanish from the command.
    if (!path.empty() && path.find_first_not_of(safe) == std::string::npos)
        return path;
    if constexpr (CMD_QUOTES)
        return '"' + path + '"';
    // Inside single quotes a POSIX shell treats no character specially except the closing quote.
    // Each quote in the path therefore closes the word, adds an escaped quote and opens it again:
    // it's becomes 'it'\''s'.
    std::string word = "'";
    for (char c : path)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}
} // namespace

// `result` may be null, when there are no counts to judge by; then only the hint about sheets can
// appear. At most one hint is printed, the sheet's first.
void HintPack(const CString& image, const CompressResult* result)
{
    const std::string pack = "zorv pack " + ShellWord(image.str());
    if (const char* sheet = SheetKind(image))
    {
        std::fprintf(stderr,
                     "zorv: hint: %s is %s, not a CD image: compress splits its text like any "
                     "file. To store the disc it describes in one archive, run: %s\n",
                     image.c_str(), sheet, pack.c_str());
        return;
    }
    if (!result)
        return;
    const ULONGLONG sectors = SectorCount(result->counts);
    // The hint needs more than half of the sectors demoted: of 100 sectors, 50 give no hint and 51
    // do.
    if (result->counts.demoted == 0 || result->counts.demoted * 2 <= sectors)
        return;
    std::fprintf(stderr,
                 "zorv: hint: %s: the pair stores %llu of its %llu sectors whole, since their "
                 "addresses do not start at 00:02:00 (a track after the first?); an archive reads "
                 "the first address from the track and rebuilds them. Run: %s (or give it the "
                 "disc's cue sheet)\n",
                 image.c_str(), result->counts.demoted, sectors, pack.c_str());
}

void PrintRemoved(const CString& imagePath)
{
    std::printf("%s: removed; the pair rebuilds it\n", imagePath.c_str());
}

void PrintVerified(const CString& modePath, const VerifyResult& result)
{
    // The pair holds no checksum: without the checksum file only its structure was checked.
    std::printf("%s: rebuilds %s, %llu bytes%s\n", modePath.c_str(), result.imagePath.c_str(),
                result.imageBytes,
                result.checked ? ", SHA-1 matches .sha1"
                               : " (no .sha1 checked: the pair's "
                                 "structure only)");
}

void PrintDecompressed(const CString& modePath, const DecompressResult& result)
{
    std::printf("%s -> %s: %llu bytes%s\n", modePath.c_str(), result.imagePath.c_str(),
                result.imageBytes, result.checked ? ", SHA-1 matches .sha1" : "");
}

// The name comes last, so spaces in it do not disturb the columns before it.
void PrintChecksums(ULONGLONG size, const ImageDigests& digests, const CString& file)
{
    std::printf("%llu  %s  %s  %s  %s\n", size, digests.crc32.c_str(), digests.md5.c_str(),
                digests.sha1.c_str(), file.c_str());
}

void CInfoOutput::Add(const CString& path, const DescribeResult& result)
{
    if (result.kind == DescribedKind::Pair)
        AddPair(path, result);
    else
        AddImage(path, result);
}

void CInfoOutput::AddImage(const CString& path, const DescribeResult& result)
{
    const SplitCounts& counts = result.counts;
    const ULONGLONG size = result.imageBytes;
    const ULONGLONG sectors = SectorCount(counts);
    const ULONGLONG pair = counts.dataBytes + counts.modeBytes;
    if (m_json)
    {
        // JSON lists every class, even one without sectors, whereas the text form below skips
        // those.
        std::string classes = "[";
        for (std::size_t c = 0; c < SECTOR_CLASS_COUNT; ++c)
        {
            const SectorClassInfo& info = SECTOR_CLASSES[c];
            CJsonObject entry;
            entry.Add("class", ULONGLONG(c))
                .Add("name", ClassName(c))
                .Add("sectors", counts.sectors[c]);
            // The two stored counts are left out, not set to 0, for classes they do not apply to.
            if (info.Regenerated())
                entry.Add("edcStored", counts.edcStored[c]);
            if (info.hasEcc)
                entry.Add("parityStored", counts.eccStored[c]);
            classes += (c ? ", " : "") + entry.Text();
        }
        // The class list and the nested pair are JSON text already, hence AddRaw for them instead
        // of Add.
        m_objects.push_back(CJsonObject()
                                .Add("file", path.str())
                                .Add("kind", "image")
                                .Add("bytes", size)
                                .Add("sectors", sectors)
                                .Add("partialSectorBytes", counts.tailBytes)
                                .AddRaw("classes", classes + "]")
                                .Add("storedWholeUnrebuildable", counts.demoted)
                                .AddRaw("pair", CJsonObject()
                                                    .Add("dataBytes", counts.dataBytes)
                                                    .Add("modeBytes", counts.modeBytes)
                                                    .Add("bytes", pair)
                                                    .Add("percentOfImage", Percent(pair, size))
                                                    .Text())
                                .Text());
        return;
    }
    std::printf("%s: %llu bytes, %llu sectors", path.c_str(), size, sectors);
    if (counts.tailBytes)
        std::printf(" and a partial final sector of %llu bytes", counts.tailBytes);
    std::printf("\n");
    for (std::size_t c = 0; c < SECTOR_CLASS_COUNT; ++c)
    {
        if (!counts.sectors[c])
            continue;
        std::printf("  class %zu, %-16s %9llu", c, ClassName(c), counts.sectors[c]);
        const SectorClassInfo& info = SECTOR_CLASSES[c];
        if (info.Regenerated())
        {
            std::printf("  (EDC stored for %llu", counts.edcStored[c]);
            if (info.hasEcc)
                std::printf(", parity for %llu", counts.eccStored[c]);
            std::printf(")");
        }
        // Demoted sectors are part of the count for the class stored whole, not an addition to it.
        if (c == SECTOR_RAW && counts.demoted)
            std::printf("  (%llu of them with an address or bytes the pair cannot rebuild)",
                        counts.demoted);
        std::printf("\n");
    }
    PrintPairSize(counts.dataBytes, counts.modeBytes, size);
}

void CInfoOutput::AddPair(const CString& path, const DescribeResult& result)
{
    const SplitCounts& counts = result.counts;
    if (m_json)
    {
        m_objects.push_back(CJsonObject()
                                .Add("file", path.str())
                                .Add("kind", "pair")
                                .Add("image", result.imagePath.str())
                                .Add("records", result.records)
                                .Add("imageBytes", result.imageBytes)
                                .Add("dataBytes", counts.dataBytes)
                                .Add("modeBytes", counts.modeBytes)
                                .Text());
        return;
    }
    std::printf("%s: %llu records, rebuilds %s of %llu bytes\n", path.c_str(), result.records,
                result.imagePath.c_str(), result.imageBytes);
    PrintPairSize(counts.dataBytes, counts.modeBytes, result.imageBytes);
}

// The reason goes to stderr in both modes; in JSON the file also gets an object with "error" in
// place of "kind", so the array still accounts for it.
void CInfoOutput::Failed(const CString& path, const CString& reason)
{
    ReportError(path, reason);
    if (m_json)
        m_objects.push_back(
            CJsonObject().Add("file", path.str()).Add("error", reason.str()).Text());
}

void CInfoOutput::Finish() const
{
    if (!m_json)
        return;
    // The comma goes before each object but the first, so none trails. With no objects the output
    // is still a valid empty array.
    std::fputs("[", stdout);
    for (std::size_t i = 0; i < m_objects.size(); ++i)
        std::printf("%s\n%s", i ? "," : "", m_objects[i].c_str());
    std::fputs("\n]\n", stdout);
}
