// Seeds for fuzz_archive: small archives of a cue sheet with data and audio tracks, of a single
// image with a partial last sector (with the catalogue copy and without), and of bytes.
//
// Usage: make_archive_seeds DIR  (makes DIR/seeds/fuzz_archive and an empty
// DIR/corpus/fuzz_archive)

#include "archive/archive_ops.h"
#include "tests/support/memory_file.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// Packs four small sets of generated files in memory and writes each resulting archive to disk as
// a numbered seed. The sector data is built once and shared between the sets, while each set gets
// a fresh memory file system. The random generator starts from a constant. A wrong argument count
// returns 2; the first pack that fails returns 1 and leaves the seeds already written.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_archive_seeds DIR\n");
        return 2;
    }
    const fs::path seeds = fs::path(argv[1]) / "seeds" / "fuzz_archive";
    fs::create_directories(seeds);
    fs::create_directories(fs::path(argv[1]) / "corpus" / "fuzz_archive");
    std::mt19937 rng(1);

    Bytes audio(4 * SECTOR_SIZE);
    for (std::size_t i = 0; i < audio.size(); i += 2)
    {
        // Going through int16_t keeps the negative half of the wave well defined: -2 becomes
        // 0xFFFE and is stored low byte first, as FE FF.
        const auto v = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(9000 * std::sin(static_cast<double>(i) / 40)));
        audio[i] = static_cast<std::uint8_t>(v);
        audio[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    Bytes data;
    for (std::uint32_t k = 0; k < 3; ++k)
    {
        const Bytes sector = MakeSector(SECTOR_MODE1, FIRST_FRAME + k, Bytes(2048, 'a' + k));
        data.insert(data.end(), sector.begin(), sector.end());
    }
    Bytes tailed = data;
    // Three sectors of 2352 bytes plus 100 make 7156, so the last sector is partial.
    tailed.resize(tailed.size() + 100, 7);
    const std::string cue = "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                            "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    struct Seed
    {
        const char* input;
        std::vector<std::pair<std::string, Bytes>> files;
        bool copy = true; ///< the catalogue copy and closing block
    };
    const Seed list[] = {
        {"s.cue", {{"s.cue", Bytes(cue.begin(), cue.end())}, {"d.bin", data}, {"a.bin", audio}}},
        {"t.bin", {{"t.bin", tailed}}},
        {"b.iso", {{"b.iso", RandomBytes(rng, 3000)}}},
        {"t.bin", {{"t.bin", tailed}}, false},
    };
    int n = 0;
    for (const Seed& seed : list)
    {
        CMemoryFileSystem memory;
        for (const auto& [name, bytes] : seed.files)
            memory.Put(name, bytes);
        PackOptions options;
        // The limits lie below the inputs' own sizes: 2 sectors against 3 of data and 4 of audio,
        // and 1000 bytes against 3000.
        options.tuning.engineSectors = 2;
        options.tuning.audioSectors = 2;
        options.tuning.rawBytes = 1000;
        options.tuning.catalogueCopy = seed.copy;
        PackReport report;
        const ArchiveResult result = Pack(memory, seed.input, options, {}, report);
        Bytes archive;
        if (!result.Succeeded() || !memory.Get(report.archivePath.str(), archive))
        {
            std::fprintf(stderr, "make_archive_seeds: %s\n", result.message.c_str());
            return 1;
        }
        // The number follows the order of `list`, so the archive without the catalogue copy is
        // seed3. The temporary stream is closed at the end of this statement.
        std::ofstream(seeds / ("seed" + std::to_string(n++)), std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()),
                   static_cast<std::streamsize>(archive.size()));
    }
    return 0;
}
