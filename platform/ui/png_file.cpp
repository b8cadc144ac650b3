// PNG with stored (uncompressed) deflate blocks: enough for a screenshot, no library needed.

#include "platform/ui/png_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace
{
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
                const auto pixel = rgb[static_cast<size_t>(y * width + x)];
                raw.push_back(static_cast<unsigned char>(pixel >> 16));
                raw.push_back(static_cast<unsigned char>(pixel >> 8));
                raw.push_back(static_cast<unsigned char>(pixel));
            }
        }
        std::vector<unsigned char> header;
        Be32(header, static_cast<std::uint32_t>(width));
        Be32(header, static_cast<std::uint32_t>(height));
        header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
        std::vector<unsigned char> zlib = {0x78, 0x01};
        for (size_t at = 0; at < raw.size() || at == 0; at += 65535)
        {
            const size_t length = std::min<size_t>(65535, raw.size() - at);
            zlib.push_back(at + length == raw.size() ? 1 : 0);
            zlib.push_back(static_cast<unsigned char>(length));
            zlib.push_back(static_cast<unsigned char>(length >> 8));
            zlib.push_back(static_cast<unsigned char>(~length));
            zlib.push_back(static_cast<unsigned char>(~length >> 8));
            zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at),
                        raw.begin() + static_cast<long>(at + length));
        }
        Be32(zlib, Adler32(raw));
        std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        Chunk(file, "IHDR", header);
        Chunk(file, "IDAT", zlib);
        Chunk(file, "IEND", {});
        FILE* out = std::fopen(path, "wb");
        if (!out)
            return false;
        const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
        return std::fclose(out) == 0 && written;
    }

private:
    static void Be32(std::vector<unsigned char>& out, std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(value >> shift));
    }
    static std::uint32_t Adler32(const std::vector<unsigned char>& data)
    {
        std::uint32_t a = 1, b = 0;
        for (const unsigned char byte : data)
        {
            a = (a + byte) % 65521;
            b = (b + a) % 65521;
        }
        return (b << 16) | a;
    }
    // CRC-32 (polynomial 0xEDB88320, reflected), as PNG chunks carry it.
    static std::uint32_t Crc32(const unsigned char* data, size_t size)
    {
        std::uint32_t crc = 0xFFFFFFFF;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= data[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        return ~crc;
    }
    static void Chunk(std::vector<unsigned char>& out, const char* type,
                      const std::vector<unsigned char>& data)
    {
        Be32(out, static_cast<std::uint32_t>(data.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        Be32(out, Crc32(out.data() + start, out.size() - start));
    }
};
} // namespace

bool UiInput::WritePng(const CString& path, const Pixels& pixels)
{
    return PngWriter::Write(path.c_str(), pixels.width, pixels.height, pixels.rgb);
}
