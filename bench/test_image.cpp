/*
 * Fills an image of the wanted size by going round the sectors of the real images again and again.
 * The real images are first read whole into one buffer; each sector is then copied out,
 * classified, given a new address if it is a data sector, and gathered into a chunk that is
 * written when full. Errors are returned as text, and a failed write also ends the loop early.
 */
#include "test_image.h"

#include "sector/cd_sector.h"
#include "tests/support/test_support.h"

#include <cstring>
#include <fstream>
#include <vector>

bool MakeTestImage(const std::filesystem::path& testData, std::uint64_t megabytes,
                   const std::filesystem::path& out, std::string& error)
{
    // Data tracks and audio (zero and unsynced sectors) in the proportions of the real images.
    Bytes source;
    for (const char* name : REAL_IMAGES)
    {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(testData / name, ec))
        {
            error = "missing " + (testData / name).string();
            return false;
        }
        const Bytes image = ReadAll(testData / name);
        source.insert(source.end(), image.begin(), image.end());
    }
    const std::size_t sourceSectors = source.size() / SECTOR_SIZE;
    // Rounds down to whole sectors: 200 MB gives 200,000,000 / 2352 = 85,034 sectors.
    const std::uint64_t sectors = megabytes * 1000000 / SECTOR_SIZE;

    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    CCdSector sector;
    std::vector<std::uint8_t> chunk;
    constexpr std::size_t CHUNK_SECTORS = 512;
    chunk.reserve(CHUNK_SECTORS * SECTOR_SIZE);
    for (std::uint64_t i = 0; i < sectors && file; ++i)
    {
        std::uint8_t s[SECTOR_SIZE];
        std::memcpy(s, source.data() + (i % sourceSectors) * SECTOR_SIZE, SECTOR_SIZE);
        sector.Load(s);
        const int sectorClass = sector.GetClass();
        // Sectors of other classes, audio among them, are copied byte for byte. The range test
        // relies on the data classes being numbered together, from Mode 1 to Mode 2 Form 2.
        if (sectorClass >= SECTOR_MODE1 && sectorClass <= SECTOR_MODE2_FORM2)
            MasterSector(s, sectorClass, FIRST_FRAME + static_cast<std::uint32_t>(i));
        chunk.insert(chunk.end(), s, s + SECTOR_SIZE);
        // The last sector also writes the chunk, full or not: 85,034 sectors make 166 full chunks
        // and one of 42.
        if (chunk.size() == CHUNK_SECTORS * SECTOR_SIZE || i + 1 == sectors)
        {
            file.write(reinterpret_cast<const char*>(chunk.data()),
                       static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    file.close();
    // Tested after close, which writes out what the stream still buffers, so a disk that fills at
    // the very end is noticed too.
    if (!file)
    {
        error = "cannot write " + out.string();
        return false;
    }
    return true;
}
