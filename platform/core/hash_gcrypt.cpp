#include "platform/core/hash.h"

#include <array>
#include <gcrypt.h>

namespace
{
/// libgcrypt must be told once, before any other call, that the program is ready; the
/// version check does that. Secure memory is for keys, and an image has none.
bool InitGcrypt(CString& error)
{
    static const CString failure = []
    {
        if (!gcry_check_version(GCRYPT_VERSION))
            return CString("libgcrypt is older than the version ZORV was built with");
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return CString();
    }();
    error = failure;
    return failure.IsEmpty();
}

struct Algorithm
{
    int id;
    CString ImageDigests::*digest;
};
constexpr std::array<Algorithm, 3> ALGORITHMS = {{
    {GCRY_MD_CRC32, &ImageDigests::crc32}, // libgcrypt's CRC32 is the zlib/ISO CRC-32
    {GCRY_MD_MD5, &ImageDigests::md5},
    {GCRY_MD_SHA1, &ImageDigests::sha1},
}};
} // namespace

struct CImageHashes::Impl
{
    gcry_md_hd_t handle = nullptr;
    HashSet set;
    CString error;
    ImageDigests digests;
    ULONGLONG size = 0;
    bool finished = false;

    bool Uses(const Algorithm& algorithm) const
    {
        return set == HashSet::All || (set == HashSet::Sha1Only && algorithm.id == GCRY_MD_SHA1) ||
               (set == HashSet::Crc32Only && algorithm.id == GCRY_MD_CRC32);
    }
};

CImageHashes::CImageHashes(HashSet set) : m_impl(std::make_unique<Impl>())
{
    m_impl->set = set;
    if (!InitGcrypt(m_impl->error))
        return;
    // One handle for every digest: each block of the image is passed to the library once.
    gcry_error_t result = gcry_md_open(&m_impl->handle, 0, 0);
    for (const Algorithm& algorithm : ALGORITHMS)
        if (!result && m_impl->Uses(algorithm))
            result = gcry_md_enable(m_impl->handle, algorithm.id);
    if (result)
    {
        m_impl->error = CString("the hash library refused: ") + gcry_strerror(result);
        gcry_md_close(m_impl->handle);
        m_impl->handle = nullptr;
    }
}

CImageHashes::~CImageHashes()
{
    gcry_md_close(m_impl->handle);
}

bool CImageHashes::IsReady() const
{
    return m_impl->handle != nullptr;
}

const CString& CImageHashes::GetErrorText() const
{
    return m_impl->error;
}

void CImageHashes::Update(const void* data, std::size_t size)
{
    if (!m_impl->handle || m_impl->finished)
        return;
    gcry_md_write(m_impl->handle, data, size);
    m_impl->size += size;
}

const ImageDigests& CImageHashes::Finish()
{
    if (m_impl->handle && !m_impl->finished)
    {
        gcry_md_final(m_impl->handle);
        for (const Algorithm& algorithm : ALGORITHMS)
            if (m_impl->Uses(algorithm))
                m_impl->digests.*algorithm.digest =
                    LowerHex(gcry_md_read(m_impl->handle, algorithm.id),
                             gcry_md_get_algo_dlen(algorithm.id));
    }
    m_impl->finished = true;
    return m_impl->digests;
}

bool CImageHashes::IsFinished() const
{
    return m_impl->finished;
}

void CImageHashes::Reset()
{
    if (m_impl->handle)
        gcry_md_reset(m_impl->handle);
    m_impl->digests = ImageDigests{};
    m_impl->size = 0;
    m_impl->finished = false;
}

ULONGLONG CImageHashes::GetSize() const
{
    return m_impl->size;
}

CString LowerHex(const void* bytes, std::size_t count)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string text(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i)
    {
        text[2 * i] = DIGITS[p[i] >> 4];
        text[2 * i + 1] = DIGITS[p[i] & 0x0F];
    }
    return CString(std::move(text));
}

bool Crc32(const void* data, std::size_t size, std::uint32_t& crc)
{
    CString error;
    if (!InitGcrypt(error))
        return false;
    unsigned char digest[4];
    gcry_md_hash_buffer(GCRY_MD_CRC32, digest, data, size);
    // libgcrypt gives the CRC most significant byte first.
    crc = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
          (std::uint32_t{digest[2]} << 8) | digest[3];
    return true;
}
