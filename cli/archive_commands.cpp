// The commands on the single-file form, over archive/archive_ops.h, and verify --dat.

#include "cli/archive_commands.h"

#include "archive/archive_ops.h"
#include "cli/json.h"

#include <cstdio>
#include <string>
#include <string_view>

#ifdef ZORV_HAVE_CATALOGUE
#include "split/dat_catalogue.h"
#endif

namespace
{
/// The archive operations' progress, shown and polled through the console's observer.
ArchiveProgress ProgressOf(const CString& file, IConsoleObserver& observer)
{
    // The file name is copied into the callback, but the observer is held by reference and has to
    // outlive the operation. A total of 0 counts as complete, so nothing is divided by zero; 50 of
    // 200 bytes shows as 0.25. The value returned tells the operation whether to go on, which is
    // how an interrupt reaches it.
    return [&observer, file](ULONGLONG done, ULONGLONG total)
    {
        observer.Progress(file, total ? static_cast<double>(done) / static_cast<double>(total) : 1,
                          done);
        return observer.KeepGoing();
    };
}

/// A failed operation: `zorv: FILE: reason`; an abandoned one is the interrupt's to report.
/// --force is pointed to only where it would help: an output that exists, without it (not a
/// folder, a read-only file or one of the inputs at the output's name).
void ReportArchiveFailure(const CString& file, const ArchiveResult& result, bool force = false)
{
    if (result.outcome == ArchiveOutcome::Abandoned)
        return;
    const std::string& message = result.message.str();
    // The reasons are constants without a full stop, while a message ends with one and may have
    // other text before the reason, so only the tail is compared. The length is tested first
    // because a message shorter than the reason would make the unsigned subtraction wrap round.
    const auto endsWith = [&message](const char* reason)
    {
        const std::string end = std::string(reason) + ".";
        return message.size() >= end.size() &&
               message.compare(message.size() - end.size(), end.size(), end) == 0;
    };
    // The outcome alone is not enough for the hint, as other obstacles at the output's name share
    // it; the two tests below look at the wording as well, and what fits neither is reported
    // plainly.
    const bool exists = result.outcome == ArchiveOutcome::Exists && !force;
    if (exists && endsWith(OUTPUT_EXISTS))
        ReportError(file, result.message + " (use --force to replace it)");
    else if (exists && endsWith(OUTPUTS_EXIST))
        ReportError(file, result.message + " (use --force to replace them)");
    else
        ReportError(file, result.message);
}

/// What the archive's catalogue had damaged and its copy gave instead, said even on success.
void ReportNotes(const CString& file, const ArchiveResult& result)
{
    for (const CString& note : result.notes)
        ReportError(file, note);
}

// 1 of 4 gives 25.0, and an empty whole gives 0.0 instead of a division by zero. The result passes
// 100 when the stored form is larger than the original.
double Percent(ULONGLONG part, ULONGLONG whole)
{
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// Turns the binary digests of the directory into the text form the catalogue lookup and the JSON
// output use: 16 bytes of MD5 become 32 hex digits, 20 bytes of SHA-1 become 40.
ImageDigests DigestsOf(const MemberEntry& member)
{
    return {HexCrc32(member.digests.crc32), LowerHex(member.digests.md5.data(), 16),
            LowerHex(member.digests.sha1.data(), 20)};
}

/// A failed operation that went on past damage: each damaged range on a line of its own.
void ReportDamage(const CString& file, const ArchiveResult& result,
                  const std::vector<ArchiveDamage>& damage, bool force = false)
{
    for (const ArchiveDamage& range : damage)
        ReportError(file, range.message);
    // When ranges were listed, the result's message is often just their summary, which would say
    // the same again. It is printed only if it differs, meaning that something else went wrong as
    // well, or if no range was listed at all.
    if (damage.empty() || result.message != DamageResult(damage).message)
        ReportArchiveFailure(file, result, force);
}

/// Reads the whole archive, checking every member; its directory's entries, or false (every
/// damaged range reported). `repaired`: its catalogue was read from its copy.
bool VerifiedMembers(const CString& archive, IConsoleObserver& observer,
                     std::vector<MemberEntry>& members, bool* repaired = nullptr)
{
    std::vector<ArchiveDamage> damage;
    const ArchiveResult result =
        Verify(CFileSystem::Disk(), archive, ProgressOf(archive, observer), members, &damage);
    // The progress display is cleared before any note or error is written, so that the two do not
    // mix on the console.
    observer.Clear();
    // Comes before the test for success because an archive read through its catalogue's copy can
    // pass and still have something to report.
    ReportNotes(archive, result);
    if (repaired)
        *repaired = !result.notes.empty();
    if (result.Succeeded())
        return true;
    ReportDamage(archive, result, damage);
    return false;
}

// The same words serve the text and the JSON output, so a change here also changes what scripts
// read.
const char* KindName(MemberKind kind)
{
    return kind == MemberKind::Sectors ? "sectors" : "bytes";
}
} // namespace

// Names the files a pack of `input` would write, without touching the disk.
std::vector<CString> PackOutputs(const CString& input)
{
    if (IsArchivePath(input))
        return {}; // refused: an archive is not packed again
    return {ArchivePathFor(input)};
}

// Names the files an unpack would write, taken from the archive's directory. An archive that
// cannot be opened gives an empty list and no message here.
std::vector<CString> UnpackOutputs(const CString& archive, const CString& into)
{
    CArchiveReader reader(CFileSystem::Disk());
    if (reader.Open(archive) != ArchiveOutcome::Succeeded)
        return {};
    const CString folder = UnpackFolder(archive, into);
    std::vector<CString> outputs;
    for (const MemberEntry& member : reader.GetMembers())
        outputs.push_back(folder + member.name);
    return outputs;
}

// The case of one input, whose archive is named after it; all the work and the reporting are in
// PackInto.
bool PackOne(const CString& input, const CommandOptions& given, const std::vector<FileId>& protect,
             IConsoleObserver& observer)
{
    return PackInto({input}, ArchivePathFor(input), given, protect, observer);
}

// Packs all the inputs into one archive. True means that everything asked for was done: the
// archive was written and, with the remove option, the inputs are gone as well.
bool PackInto(const std::vector<CString>& inputs, const CString& archive,
              const CommandOptions& given, const std::vector<FileId>& protect,
              IConsoleObserver& observer)
{
    // One input is named as itself; several by the archive they go to.
    const CString input = inputs.size() == 1 ? inputs.front() : archive;
    PackOptions options;
    options.best = given.best;
    options.force = given.force;
    options.verify = given.verify;
    options.del = given.remove;
    options.protect = protect;
    PackReport report;
    const ArchiveResult result =
        Pack(CFileSystem::Disk(), inputs, archive, options, ProgressOf(input, observer), report);
    observer.Clear();
    // Returns before anything is said about removal, so no input is reported as removed after a
    // failed pack.
    if (!result.Succeeded())
    {
        ReportArchiveFailure(input, result, given.force);
        return false;
    }
    // Quiet holds back the lines about success only; errors are reported either way.
    if (!given.quiet)
        std::printf("%s: %llu -> %llu bytes (%.1f%%) in %s%s\n", input.c_str(), report.inputBytes,
                    report.archiveBytes, Percent(report.archiveBytes, report.inputBytes),
                    report.archivePath.c_str(), given.verify ? ", verified" : "");
    if (!given.remove)
        return true;
    // What was removed, file by file: a removal can stop part way.
    for (const CString& path : report.inputs)
    {
        FileStatus status;
        // When the pack says that all were removed, the disk is not asked. Otherwise a file that
        // Stat cannot find counts as removed: if a.bin is gone and b.bin stopped the removal, only
        // a.bin gets its line.
        const bool gone = report.inputsRemoved || !CFileSystem::Disk().Stat(path, status);
        if (gone && !given.quiet)
            std::printf("%s: removed; %s holds it\n", path.c_str(), report.archivePath.c_str());
    }
    if (report.inputsRemoved)
        return true;
    // The archive exists and is complete at this point, but the command still fails, because the
    // removal was part of what was asked.
    ReportError(input, CString("not removed: ") + report.keptReason);
    return false;
}

// Unpacks one archive and lists what was written. The result is false whenever the archive was
// damaged, even if salvaging wrote files, so the exit status does not hide the damage.
bool UnpackOne(const CString& archive, const CommandOptions& given,
               const std::vector<FileId>& protect, IConsoleObserver& observer)
{
    UnpackOptions options;
    options.force = given.force;
    options.protect = protect;
    options.salvage = given.salvage;
    options.folder = given.directoryPath;
    std::vector<CString> written;
    std::vector<ArchiveDamage> damage;
    const ArchiveResult result = Unpack(CFileSystem::Disk(), archive, options,
                                        ProgressOf(archive, observer), written, &damage);
    // Progress is cleared first, then the notes come, then the files written, and the damage last,
    // so the reason for a failure stands at the end of the output.
    observer.Clear();
    ReportNotes(archive, result);
    // Salvaged, the files are written though the archive is damaged.
    if (!given.quiet)
        for (const CString& path : written)
            std::printf("%s -> %s\n", archive.c_str(), path.c_str());
    if (result.Succeeded())
        return true;
    // The force setting goes along so that a user who already gave --force is not told to use it.
    ReportDamage(archive, result, damage, given.force);
    return false;
}

// Checks the whole archive first and prints the members only if all of them passed. Their
// catalogue lines are the result itself and appear even with `quiet`, which drops just the closing
// summary.
bool VerifyOne(const CString& archive, bool quiet, IConsoleObserver& observer)
{
    std::vector<MemberEntry> members;
    bool repaired = false;
    if (!VerifiedMembers(archive, observer, members, &repaired))
        return false;
    ULONGLONG bytes = 0;
    for (const MemberEntry& member : members)
    {
        std::printf("%s\n", CatalogueLine(member).c_str());
        bytes += member.size;
    }
    // The files are intact even where the catalogue came from its copy; the archive is not.
    if (!quiet)
        std::printf("%s: %s: %u file%s, %llu bytes, each read whole and matching its size, "
                    "CRC-32, MD5 and SHA-1\n",
                    archive.c_str(),
                    repaired ? "its files intact (its catalogue read from its copy, above)"
                             : "intact",
                    static_cast<unsigned>(members.size()), members.size() == 1 ? "" : "s", bytes);
    return true;
}

// Describes one archive as a JSON object or as text, from the same description. A failure goes
// through `output` instead of ReportError, so that it takes the form chosen for the rest of the
// output.
bool DescribeOne(const CString& archive, CInfoOutput& output)
{
    ArchiveDescription description;
    const ArchiveResult result = Describe(CFileSystem::Disk(), archive, description);
    if (!result.Succeeded())
    {
        output.Failed(archive, result.message);
        return false;
    }
    if (output.IsJson())
    {
        // The array is put together by hand. Its length is over 1 as soon as something follows the
        // bracket, which is when a comma is due; the closing bracket is added where the array is
        // placed in the outer object. An archive without members gives [].
        std::string members = "[";
        for (const MemberDescription& m : description.members)
        {
            const ImageDigests digests = DigestsOf(m.entry);
            // Holds only the codecs that took bytes of this member. It is nested with AddRaw,
            // which takes finished JSON, where Add would treat the text as a string value.
            CJsonObject codecs;
            for (std::size_t c = 0; c < CODEC_COUNT; ++c)
                if (m.bytesByCodec[c])
                    codecs.AddRaw(CODEC_NAMES[c], CJsonObject()
                                                      .Add("bytes", m.bytesByCodec[c])
                                                      .Add("storedBytes", m.storedByCodec[c])
                                                      .Text());
            members += (members.size() > 1 ? ", " : "") + CJsonObject()
                                                              .Add("name", m.entry.name.str())
                                                              .Add("kind", KindName(m.entry.kind))
                                                              .Add("bytes", m.entry.size)
                                                              .Add("crc32", digests.crc32.str())
                                                              .Add("md5", digests.md5.str())
                                                              .Add("sha1", digests.sha1.str())
                                                              .Add("storedBytes", m.storedBytes)
                                                              .Add("extents", ULONGLONG(m.extents))
                                                              .AddRaw("codecs", codecs.Text())
                                                              .Text();
        }
        output.AddObject(CJsonObject()
                             .Add("file", archive.str())
                             .Add("kind", "archive")
                             .Add("formatVersion", ULONGLONG(description.major))
                             .Add("bytes", description.archiveBytes)
                             .Add("memberBytes", description.memberBytes)
                             .AddRaw("members", members + "]")
                             .Text());
        return true;
    }
    // Stays empty when the writer is not known, so the line below simply ends its bracket after
    // the format number.
    CString writer;
    if (description.writer.Known())
        writer.Format(", written by ZORV %u.%u.%u", unsigned(description.writer.major),
                      unsigned(description.writer.minor), unsigned(description.writer.patch));
    // What an unpack would write comes first: an archive may claim far more than it holds.
    std::printf("%s: archive (format %u.%u%s) of %llu bytes, %u member%s of %llu bytes in all\n",
                archive.c_str(), unsigned(description.major), unsigned(description.minor),
                writer.c_str(), description.archiveBytes,
                static_cast<unsigned>(description.members.size()),
                description.members.size() == 1 ? "" : "s", description.memberBytes);
    // Repairs are listed ahead of the members, because they concern the catalogue from which the
    // members' lines are taken.
    for (const CString& repair : description.repairs)
        std::printf("  %s\n", repair.c_str());
    // Each member's second line is printed in pieces: sizes up to the colon, then one piece for
    // each codec used, then the line end after the loop.
    for (const MemberDescription& m : description.members)
    {
        std::printf("  %s\n    %s, %u extent%s; stored in %llu bytes (%.1f%%):",
                    CatalogueLine(m.entry).c_str(), KindName(m.entry.kind), m.extents,
                    m.extents == 1 ? "" : "s", m.storedBytes, Percent(m.storedBytes, m.entry.size));
        for (std::size_t c = 0; c < CODEC_COUNT; ++c)
            if (m.bytesByCodec[c])
                std::printf(" %s %llu -> %llu", CODEC_NAMES[c], m.bytesByCodec[c],
                            m.storedByCodec[c]);
        std::printf("\n");
    }
    return true;
}

#ifdef ZORV_HAVE_CATALOGUE
namespace
{
/// What of a listed rom `size` and `digests` do not have: its size, or the checksums that differ.
std::string Differences(const CatalogueRom& rom, ULONGLONG size, const ImageDigests& digests)
{
    // A different size settles it alone: data of another length is another file, and naming the
    // checksums too would add nothing.
    if (rom.hasSize && rom.size != size)
        return "size";
    std::string which;
    const auto add = [&which](const std::string& listed, const CString& actual, const char* name)
    {
        // A checksum the catalogue does not list is passed over, not counted as a difference. The
        // comparison is of exact text, so both sides need the same letter case. With an equal
        // CRC-32 but other MD5 and SHA-1 the result is "MD5, SHA-1".
        if (!listed.empty() && listed != actual.str())
            which += (which.empty() ? "" : ", ") + std::string(name);
    };
    add(rom.crc32, digests.crc32, "CRC-32");
    add(rom.md5, digests.md5, "MD5");
    add(rom.sha1, digests.sha1, "SHA-1");
    return which;
}

/// What the catalogue says of `file` (printed as `label`); false when it is not a match.
/// `unread`: the size and digests are what an archive's directory lists, its bytes not read,
/// which is said instead of a match.
bool SayMatch(const CDatCatalogue& dat, const CString& label, const CString& file, ULONGLONG size,
              const ImageDigests& digests, bool unread = false)
{
    const CatalogueMatch match = dat.Find(file, size, digests);
    // Empty when the lookup found no entry, which the last message does not need. The Differs case
    // below reads match.rom directly, so a result of that kind has to carry one.
    const CString rom =
        match.rom ? Quoted(match.rom->name.c_str()) + " of " + Quoted(match.rom->game.c_str())
                  : CString();
    switch (match.kind)
    {
    case CatalogueMatchKind::Match:
        if (unread)
            std::printf("%s: listed in the archive as %s (its bytes not read)\n", label.c_str(),
                        rom.c_str());
        else
            std::printf("%s: matches %s\n", label.c_str(), rom.c_str());
        // An entry that was only listed counts as a match for the exit status; just the wording
        // tells the user that the bytes were not read.
        return true;
    case CatalogueMatchKind::Differs:
        std::printf("%s: differs from %s (%s)\n", label.c_str(), rom.c_str(),
                    Differences(*match.rom, size, digests).c_str());
        return false;
    case CatalogueMatchKind::None:
        break;
    }
    std::printf("%s: not in the catalogue\n", label.c_str());
    return false;
}

// Looks up each member of an archive by itself, and is true only if all of them match. In full
// mode the archive has to pass its own check first; if it does not, no member is looked up.
bool MatchArchive(const CDatCatalogue& dat, const CString& archive, bool full,
                  IConsoleObserver& observer)
{
    std::vector<MemberEntry> members;
    if (full)
    {
        if (!VerifiedMembers(archive, observer, members))
            return false;
    }
    else
    {
        // The directory alone: its digests are what the packer read.
        CArchiveReader reader(CFileSystem::Disk());
        if (reader.Open(archive) != ArchiveOutcome::Succeeded)
        {
            ReportError(archive, reader.GetErrorText());
            return false;
        }
        // Taken into the outer list because the reader is destroyed at the end of this block.
        members = reader.GetMembers();
    }
    bool all = true;
    // SayMatch stands before `all` in the expression on purpose: && stops at a false left side, so
    // the other order would leave the members after the first mismatch without a line. If the
    // second of three differs, the third is still looked up and the result remains false.
    for (const MemberEntry& member : members)
        all = SayMatch(dat, archive + ": " + member.name, member.name, member.size,
                       DigestsOf(member), !full) &&
              all;
    return all;
}

// Chooses by the target's name how its digests are obtained: from an archive's members, from the
// image a split pair stands for, or by hashing the file itself. The lookup is the same for all
// three.
bool MatchOne(const CDatCatalogue& dat, const CString& target, const CommandOptions& given,
              const RunSettings& run, IConsoleObserver& observer)
{
    // Archives are read in full unless the quick option was given, and the full option wins if
    // both are.
    if (IsArchivePath(target))
        return MatchArchive(dat, target, given.full || !given.quick, observer);
    if (IsModePath(target))
    {
        VerifyOptions options;
        options.checkChecksumFile = !given.noChecksum;
        options.run = run;
        const VerifyResult result = VerifyPair(CFileSystem::Disk(), target, options, observer);
        observer.Clear();
        if (!result.Succeeded())
        {
            ReportFailure(result);
            return false;
        }
        // The pair is labelled by the path the user gave, but looked up by its image's path, since
        // the size and digests are those of the image and not of the mode file.
        return SayMatch(dat, target, result.imagePath, result.imageBytes, result.digests);
    }
    const HashResult result = HashImage(CFileSystem::Disk(), target, observer);
    observer.Clear();
    if (!result.Succeeded())
    {
        ReportFailure(result);
        return false;
    }
    return SayMatch(dat, target, target, result.bytes, result.digests);
}
} // namespace

// Loads the catalogue once and tries every target against it. If it cannot be loaded, no target is
// read and the status is 1.
int RunVerifyDat(const ParsedCommandLine& line, const RunSettings& run, IConsoleObserver& observer)
{
    CDatCatalogue dat;
    CString reason;
    if (!dat.Load(CFileSystem::Disk(), line.options.datPath, reason))
    {
        std::fprintf(stderr, "zorv: %s\n", reason.c_str());
        return 1;
    }
    int status = 0;
    for (const CString& target : line.files)
    {
        // Asked before each target, so an interrupt during one file keeps the next from starting;
        // the status gathered so far is returned.
        if (!observer.KeepGoing())
            break;
        // A mismatch or an unreadable file sets the status but does not stop the run, so one call
        // reports on all the targets.
        if (!MatchOne(dat, target, line.options, run, observer))
            status = 1;
    }
    return status;
}
#else
// Has the same signature as the full version, so callers need no condition of their own; it reads
// nothing and fails with a message.
int RunVerifyDat(const ParsedCommandLine&, const RunSettings&, IConsoleObserver&)
{
    std::fputs("zorv: verify --dat: not available in this build (it needs expat)\n", stderr);
    return 1;
}
#endif
