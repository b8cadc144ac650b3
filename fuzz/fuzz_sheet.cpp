// A sheet that describes a disc, on arbitrary text: its parser never crashes, a refusal says
// why (naming the line where there is one), and a sheet it reads packs with the files it names
// (or is refused, leaving nothing) and unpacks byte for byte. One target a layout, chosen by
// ZORV_FUZZ_LAYOUT: 0 a cue sheet, 1 a .gdi, 2 a CloneCD .ccd, 3 a cdrdao .toc, 4 a WAVE file
// named by a cue sheet (its header parsed, its samples through FLAC).
//
// Input: the sheet's text (the WAVE file's bytes for 4); seeds in fuzz/sheet_seeds.

#include "archive/archive_ops.h"
#include "archive/clone_cd_sheet.h"
#include "archive/gdi_sheet.h"
#include "archive/toc_sheet.h"
#include "archive/wave_file.h"
#include "fuzz_support.h"

#include <string>

namespace
{
struct Layout
{
    const char* sheet;
    bool (*parse)(const std::string&, std::vector<CueFile>&, CString&);
};

bool ParseCcd(const std::string& text, std::vector<CueFile>& files, CString& why)
{
    std::vector<CueTrack> tracks;
    if (!ParseCloneCdSheet(text, tracks, why))
        return false;
    files = {{"s.img", "BINARY", tracks}, {"s.sub", "SUBCHANNEL", {}}};
    return true;
}

constexpr Layout LAYOUTS[] = {
    {"s.cue", ParseCueSheet}, {"s.gdi", ParseGdiSheet}, {"s.ccd", ParseCcd},
    {"s.toc", ParseTocSheet}, {"s.cue", nullptr},
};

/// Packs `input` from `fs`, then checks that the archive unpacks to every file it was given, or
/// that a refusal left nothing.
void PackAndCheck(CMemoryFileSystem& fs, const char* input)
{
    const std::size_t before = fs.FileCount();
    PackOptions options;
    options.tuned = true;
    options.tuning.levels = {1, 0, -1, -1};
    options.tuning.audioSectors = 3;
    options.tuning.rawBytes = 5000;
    PackReport report;
    const ArchiveResult packed = Pack(fs, input, options, {}, report);
    if (!packed.Succeeded())
    {
        FUZZ_CHECK(fs.FileCount() == before, "a refused pack (%s) left %s", packed.message.c_str(),
                   NameList(fs).c_str());
        return;
    }
    CMemoryFileSystem out;
    CMemoryFileSystem::Bytes archive;
    FUZZ_CHECK(fs.Get(report.archivePath.str(), archive), "no archive");
    out.Put("a.zorv", archive);
    std::vector<CString> written;
    const ArchiveResult unpacked = Unpack(out, "a.zorv", {}, {}, written);
    FUZZ_CHECK(unpacked.Succeeded(), "unpack: %s", unpacked.message.c_str());
    for (const MemberEntry& member : report.members)
    {
        CMemoryFileSystem::Bytes original, back;
        FUZZ_CHECK(fs.Get(member.name.str(), original) && out.Get(member.name.str(), back) &&
                       original == back,
                   "%s did not come back", member.name.c_str());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const Layout& layout = LAYOUTS[ZORV_FUZZ_LAYOUT];
    const std::string text(reinterpret_cast<const char*>(data), size);
    CMemoryFileSystem fs;
    if (!layout.parse)
    {
        ULONGLONG from = 0, count = 0;
        if (FindWaveSamples(data, size, size, from, count))
            FUZZ_CHECK(from + count <= size && count % 4 == 0 && count > 0,
                       "samples %llu+%llu in %zu bytes", from, count, size);
        const std::string cue = "FILE \"w.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
        fs.Put("s.cue", CMemoryFileSystem::Bytes(cue.begin(), cue.end()));
        fs.Put("w.wav", CMemoryFileSystem::Bytes(data, data + size));
        PackAndCheck(fs, "s.cue");
        return 0;
    }
    std::vector<CueFile> files;
    CString why;
    if (!layout.parse(text, files, why))
    {
        FUZZ_CHECK(!why.IsEmpty() &&
                       (why.str().rfind("line ", 0) == 0 || why.str().rfind("it ", 0) == 0),
                   "a refusal that does not say where: %s", why.c_str());
        return 0;
    }
    FUZZ_CHECK(!files.empty(), "a sheet read without files");
    fs.Put(layout.sheet, CMemoryFileSystem::Bytes(text.begin(), text.end()));
    // Each file it names: two sectors, of a size that depends on its place.
    for (std::size_t k = 0; k < files.size() && k < 100; ++k)
    {
        CMemoryFileSystem::Bytes bytes(2 * 2352 + k * 7, static_cast<std::uint8_t>(k));
        if (!files[k].name.IsEmpty() && files[k].name.str().find('/') == std::string::npos)
            fs.Put(files[k].name.str(), bytes);
    }
    PackAndCheck(fs, layout.sheet);
    return 0;
}
