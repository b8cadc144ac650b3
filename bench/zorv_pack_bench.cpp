// The single-file form's operations from the command line, for bench/compare.sh and for tuning
// codecs and extents against other archivers until `zorv pack` and `zorv unpack` exist:
//
//   zorv-pack-bench pack [--best] [--force] [--verify] [--delete] [--zstd L] [--flac L]
//                        [--lzma P] [--engine SECTORS] [--audio SECTORS] [--workers N] FILE...
//   zorv-pack-bench unpack [--force] ARCHIVE...
//   zorv-pack-bench verify ARCHIVE...      catalogue lines
//   zorv-pack-bench info ARCHIVE...        members, codecs and sizes
//
// Errors go to stderr as "zorv-pack-bench: reason"; the exit status is 1 when anything failed.

#include "archive/archive_ops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Returns the exit status for a failure, so that a caller can print the reason and set its status
// in one statement.
int Failed(const ArchiveResult& result)
{
    std::fprintf(stderr, "zorv-pack-bench: %s\n", result.message.c_str());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: zorv-pack-bench pack|unpack|verify|info [options] FILE...\n");
        return 2;
    }
    const std::string command = argv[1];
    PackOptions pack;
    UnpackOptions unpack;
    std::vector<CString> files;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the option's value and moves i onto it, so that the loop does not read it again as
        // a file: in "--zstd 19 a.bin" the 19 is consumed and the next pass sees a.bin. An option
        // that comes last, or a value that is not a number, gives 0.
        const auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (arg == "-q" || arg == "--quiet")
            continue; // it prints only the summary and errors anyway
        // The command is not looked at while the options are read, so they are accepted with every
        // command. --force is therefore set for packing and unpacking alike.
        if (arg == "--best")
            pack.best = true;
        else if (arg == "--force")
            pack.force = unpack.force = true;
        else if (arg == "--verify")
            pack.verify = true;
        else if (arg == "--delete")
            pack.del = true;
        else if (arg == "--zstd")
            pack.tuning.levels.zstd = number(), pack.tuned = true;
        else if (arg == "--flac")
            pack.tuning.levels.flac = number(), pack.tuned = true;
        else if (arg == "--lzma")
            pack.tuning.levels.lzma = number(), pack.tuned = true;
        else if (arg == "--engine")
            pack.tuning.engineSectors = static_cast<UINT>(number());
        else if (arg == "--audio")
            pack.tuning.audioSectors = static_cast<UINT>(number());
        else if (arg == "--workers")
            pack.tuning.workers = number();
        else
            files.push_back(argv[i]);
    }
    // Checked after the loop so that the order of the options does not matter. Only the three
    // codec levels set `tuned`; --engine, --audio and --workers leave it alone and can be combined
    // with --best.
    if (pack.tuned && pack.best)
    {
        std::fprintf(stderr, "zorv-pack-bench: --best and explicit levels do not mix\n");
        return 2;
    }
    // Once a file has failed this stays 1, while the files after it are still worked on.
    int status = 0;
    // Each file is an operation of its own: with pack, two files make two archives, not one
    // archive of two members.
    for (const CString& file : files)
    {
        CFileSystem& fs = CFileSystem::Disk();
        if (command == "pack")
        {
            PackReport report;
            // The empty braces are the progress callback: none is given here, so nothing is shown
            // while the operation runs.
            const ArchiveResult result = Pack(fs, file, pack, {}, report);
            // The percentage is the archive's size against the input's, so 1000 bytes packed into
            // 400 print 40.0%; an empty input prints 0.0 instead of dividing by zero. The words
            // about kept inputs appear only when --delete was given and the inputs were not
            // removed.
            if (!result.Succeeded())
                status = Failed(result);
            else
                std::printf("%s: %llu -> %llu bytes (%.1f%%)%s%s\n", report.archivePath.c_str(),
                            static_cast<unsigned long long>(report.inputBytes),
                            static_cast<unsigned long long>(report.archiveBytes),
                            report.inputBytes ? 100.0 * report.archiveBytes / report.inputBytes
                                              : 0.0,
                            pack.del && !report.inputsRemoved ? ", inputs kept: " : "",
                            report.keptReason.c_str());
        }
        else if (command == "unpack")
        {
            std::vector<CString> written;
            const ArchiveResult result = Unpack(fs, file, unpack, {}, written);
            if (!result.Succeeded())
                status = Failed(result);
        }
        else if (command == "verify")
        {
            std::vector<MemberEntry> members;
            // The catalogue lines are printed only when the whole archive has passed; after a
            // failure the members are not listed, even if some were read.
            const ArchiveResult result = Verify(fs, file, {}, members);
            if (!result.Succeeded())
                status = Failed(result);
            else
                for (const MemberEntry& member : members)
                    std::printf("%s\n", CatalogueLine(member).c_str());
        }
        else if (command == "info")
        {
            ArchiveDescription description;
            const ArchiveResult result = Describe(fs, file, description);
            if (!result.Succeeded())
            {
                // Goes on to the next archive, since the description of this one was not filled in
                // by a successful call.
                status = Failed(result);
                continue;
            }
            std::printf("%s: format %u.%u, %llu bytes\n", file.c_str(), description.major,
                        description.minor,
                        static_cast<unsigned long long>(description.archiveBytes));
            // One line for each member, with its stored size as a share of its real size, and 0.0
            // for an empty member.
            for (const MemberDescription& m : description.members)
            {
                std::printf("  %s: %llu bytes, %s, %u extents, stored %llu (%.1f%%)\n",
                            m.entry.name.c_str(), static_cast<unsigned long long>(m.entry.size),
                            m.entry.kind == MemberKind::Sectors ? "sectors" : "bytes", m.extents,
                            static_cast<unsigned long long>(m.storedBytes),
                            m.entry.size ? 100.0 * m.storedBytes / m.entry.size : 0.0);
                // A codec that was given no bytes of this member is left out of the list.
                for (std::size_t c = 0; c < CODEC_COUNT; ++c)
                    if (m.bytesByCodec[c] != 0)
                        std::printf("    %s: %llu -> %llu\n", CODEC_NAMES[c],
                                    static_cast<unsigned long long>(m.bytesByCodec[c]),
                                    static_cast<unsigned long long>(m.storedByCodec[c]));
            }
        }
        else
        {
            // Ends the program at the first file, before anything has been read or written,
            // because the command is the same for all of them.
            std::fprintf(stderr, "zorv-pack-bench: unknown command %s\n", command.c_str());
            return 2;
        }
    }
    return status;
}
