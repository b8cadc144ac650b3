#pragma once

// The checksums disc catalogues list for an image: CRC-32 (the zlib/ISO-HDLC one, check value
// cbf43926), MD5 and SHA-1, computed in one streamed pass. A seam over well-kept libraries, so
// no hash is written by hand here: zlib's CRC-32 everywhere (hash_common.cpp); MD5 and SHA-1 from
// libgcrypt on Linux (hash_gcrypt.cpp) and from the system's CNG on Windows (hash_cng.cpp).

#include "platform/core/cstring.h"
#include "platform/core/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

/// Which digests a CImageHashes computes.
enum class HashSet
{
    All,       ///< CRC-32, MD5 and SHA-1
    Sha1Only,  ///< SHA-1 alone (the pair's checksum file)
    Crc32Only, ///< CRC-32 alone (a checksum inside a file, over more than one buffer)
};

/// Digests in lower-case hex; a digest that was not asked for is empty.
struct ImageDigests
{
    CString crc32; ///< 8 digits, most significant first, as catalogues print it
    CString md5;   ///< 32 digits
    CString sha1;  ///< 40 digits
};

class CImageHashes
{
public:
    explicit CImageHashes(HashSet set = HashSet::All);
    ~CImageHashes();
    CImageHashes(const CImageHashes&) = delete;
    CImageHashes& operator=(const CImageHashes&) = delete;

    /// False when the library refused to set the hashes up (or, later, to hash: then the
    /// digests are empty); GetErrorText() says why.
    bool IsReady() const;
    const CString& GetErrorText() const;

    /// Adds bytes to the stream; ignored once Finish() was called.
    void Update(const void* data, std::size_t size);
    /// Ends the stream and gives its digests; later calls give the same.
    const ImageDigests& Finish();
    bool IsFinished() const;
    /// Starts a new, empty stream.
    void Reset();
    /// Bytes added since the start.
    ULONGLONG GetSize() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// `count` bytes as lower-case hex, two digits a byte, as digests are printed.
CString LowerHex(const void* bytes, std::size_t count);

/// CRC-32 (zlib/ISO-HDLC, check value cbf43926) of one buffer, for checksums inside files.
/// False when the hash library could not be set up.
bool Crc32(const void* data, std::size_t size, std::uint32_t& crc);
