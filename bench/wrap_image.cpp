// Wraps any file (an ISO image, say) into raw sectors as a drive reads them from a disc mastered
// that way: wrap_image [--mixed] IN OUT. Mode 1 by default; --mixed alternates Mode 2 Form 1 and
// Form 2 sectors, as video discs do. The last block is padded with zeros.

#include "sector/cd_sector.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const bool mixed = argc == 4 && std::string_view(argv[1]) == "--mixed";
    if (argc != 3 + (mixed ? 1 : 0))
    {
        std::fprintf(stderr, "usage: wrap_image [--mixed] IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[argc - 2], std::ios::binary);
    std::ofstream out(argv[argc - 1], std::ios::binary | std::ios::trunc);
    if (!in || !out)
    {
        std::fprintf(stderr, "wrap_image: cannot open the files\n");
        return 1;
    }
    std::vector<std::uint8_t> chunk;
    constexpr std::size_t CHUNK_SECTORS = 512;
    chunk.reserve(CHUNK_SECTORS * SECTOR_SIZE);
    for (std::uint32_t index = 0; in; ++index)
    {
        const int sectorClass =
            !mixed ? SECTOR_MODE1 : (index % 3 == 2 ? SECTOR_MODE2_FORM2 : SECTOR_MODE2_FORM1);
        const SectorClassInfo& info = SECTOR_CLASSES[sectorClass];
        std::uint8_t s[SECTOR_SIZE] = {};
        in.read(reinterpret_cast<char*>(s + info.payloadOffset), info.payloadLength);
        if (in.gcount() == 0)
            break;
        const std::uint32_t frame = FIRST_FRAME + index;
        if (info.hasSubheader)
        {
            // File 1, channel 0, data (Form 1) or real-time data (Form 2), coding 0.
            const std::uint8_t submode = sectorClass == SECTOR_MODE2_FORM2 ? 0x60 : 0x08;
            const std::uint8_t subheader[SUBHEADER_SIZE] = {1, 0, submode, 0};
            std::memcpy(s + SUBHEADER_OFFSET, subheader, SUBHEADER_SIZE);
            std::memcpy(s + SUBHEADER_COPY_OFFSET, subheader, SUBHEADER_SIZE);
        }
        MasterSector(s, sectorClass, frame);
        chunk.insert(chunk.end(), s, s + SECTOR_SIZE);
        if (chunk.size() == CHUNK_SECTORS * SECTOR_SIZE)
        {
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(chunk.size()));
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "wrap_image: cannot write %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}
