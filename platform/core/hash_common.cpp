// What every system's hashes share: zlib's CRC-32 and the digests' hex.

#include "platform/core/hash.h"
#include "platform/core/hash_crc.h"

#include <zlib.h>

// Turns digest bytes and CRC values into lower-case hex and runs zlib's CRC-32, either block by
// block or over one buffer.
CString LowerHex(const void* bytes, std::size_t count)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string text(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i)
    {
        // The high half comes first: 0xA7 becomes "a7".
        text[2 * i] = DIGITS[p[i] >> 4];
        text[2 * i + 1] = DIGITS[p[i] & 0x0F];
    }
    return CString(std::move(text));
}

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size)
{
    // crc32_z takes any size; its CRC is the zlib/ISO-HDLC one.
    return static_cast<std::uint32_t>(
        crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

CString Crc32Hex(std::uint32_t crc)
{
    // Shifting gives the same order on every machine, and leading zeros stay: 0x1F prints as
    // "0000001f".
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    return LowerHex(bytes, sizeof bytes);
}

// The one-call form: it starts from 0 and cannot fail, so it always returns true.
bool Crc32(const void* data, std::size_t size, std::uint32_t& crc)
{
    crc = Crc32Update(0, data, size);
    return true;
}
