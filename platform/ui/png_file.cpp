// PNG for a screenshot, with zlib's deflate and CRC-32.

#include "platform/ui/png_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

namespace
{
// Builds the whole PNG in memory and then writes it in one call. Write lays the pixels out as RGB
// rows, deflates them and wraps header and data with Chunk, which uses Be32 for the big-endian
// numbers PNG requires. Compression comes before fopen, so its failure leaves an existing file at
// the path untouched.
class PngWriter
{
public:
    static bool Write(const char* path, int width, int height, const std::vector<DWORD>& rgb)
    {
        std::vector<unsigned char> raw;
        for (int y = 0; y < height; ++y)
        {
            raw.push_back(0); // no filter
            for (int x = 0; x < width; ++x)
            {
                // Pixels run row by row, so rgb must hold at least width * height entries; at
                // width 4, x 1 and y 2 read entry 9.
                const auto pixel = rgb[static_cast<size_t>(y * width + x)];
                // The casts keep the low byte: 0x112233 is stored as 0x11, 0x22, 0x33, and bits 24
                // to 31 are dropped.
                raw.push_back(static_cast<unsigned char>(pixel >> 16));
                raw.push_back(static_cast<unsigned char>(pixel >> 8));
                raw.push_back(static_cast<unsigned char>(pixel));
            }
        }
        std::vector<unsigned char> header;
        Be32(header, static_cast<std::uint32_t>(width));
        Be32(header, static_cast<std::uint32_t>(height));
        header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
        // Goes in as the buffer's capacity and comes back as the compressed length, hence the
        // resize below.
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::vector<unsigned char> zlib(size);
        if (compress2(zlib.data(), &size, raw.data(), static_cast<uLong>(raw.size()),
                      Z_BEST_SPEED) != Z_OK)
            return false;
        zlib.resize(size);
        std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        Chunk(file, "IHDR", header);
        Chunk(file, "IDAT", zlib);
        Chunk(file, "IEND", {});
        FILE* out = std::fopen(path, "wb");
        if (!out)
            return false;
        const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
        // Closing comes first so that a short write still releases the file; buffered bytes may
        // fail only at this flush.
        return std::fclose(out) == 0 && written;
    }

private:
    static void Be32(std::vector<unsigned char>& out, std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(value >> shift));
    }
    static void Chunk(std::vector<unsigned char>& out, const char* type,
                      const std::vector<unsigned char>& data)
    {
        Be32(out, static_cast<std::uint32_t>(data.size()));
        // The CRC covers type and data but not the length, so the start is taken after the length.
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        Be32(out, static_cast<std::uint32_t>(
                      crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    }
};
} // namespace

bool UiInput::WritePng(const CString& path, const Pixels& pixels)
{
    return PngWriter::Write(path.c_str(), pixels.width, pixels.height, pixels.rgb);
}
