#pragma once

// zlib's CRC-32 for the hashes of each system (hash_gcrypt.cpp, hash_cng.cpp): theirs are MD5
// and SHA-1 alone.

#include "platform/core/cstring.h"

#include <cstddef>
#include <cstdint>

/// `crc` (0 to start) extended by `size` bytes.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t size);
/// As catalogues print it: 8 lower-case digits, most significant first.
CString Crc32Hex(std::uint32_t crc);
