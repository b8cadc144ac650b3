// MD5 and SHA-1 from libgcrypt (the Linux builds, which link it shared); CRC-32 from zlib.

#include "platform/core/hash.h"
#include "platform/core/hash_crc.h"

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
constexpr std::array<Algorithm, 2> ALGORITHMS = {{
    {GCRY_MD_MD5, &ImageDigests::md5},
    {GCRY_MD_SHA1, &ImageDigests::sha1},
}};
} // namespace

struct CImageHashes::Impl
{
    gcry_md_hd_t handle = nullptr; // none when only the CRC is asked for
    HashSet set;
    bool ready = false;
    CString error;
    ImageDigests digests;
    std::uint32_t crc = 0;
    ULONGLONG size = 0;
    bool finished = false;

    bool Uses(const Algorithm& algorithm) const
    {
        return set == HashSet::All || (set == HashSet::Sha1Only && algorithm.id == GCRY_MD_SHA1);
    }
    bool UsesCrc() const { return set == HashSet::All || set == HashSet::Crc32Only; }
};

CImageHashes::CImageHashes(HashSet set) : m_impl(std::make_unique<Impl>())
{
    m_impl->set = set;
    if (set == HashSet::Crc32Only)
    {
        m_impl->ready = true;
        return;
    }
    if (!InitGcrypt(m_impl->error))
        return;
    // One handle for both digests: each block of the image is passed to the library once.
    gcry_error_t result = gcry_md_open(&m_impl->handle, 0, 0);
    for (const Algorithm& algorithm : ALGORITHMS)
        if (!result && m_impl->Uses(algorithm))
            result = gcry_md_enable(m_impl->handle, algorithm.id);
    if (result)
    {
        m_impl->error = CString("the hash library refused: ") + gcry_strerror(result);
        gcry_md_close(m_impl->handle);
        m_impl->handle = nullptr;
        return;
    }
    m_impl->ready = true;
}

CImageHashes::~CImageHashes()
{
    gcry_md_close(m_impl->handle);
}

bool CImageHashes::IsReady() const
{
    return m_impl->ready;
}

const CString& CImageHashes::GetErrorText() const
{
    return m_impl->error;
}

void CImageHashes::Update(const void* data, std::size_t size)
{
    if (!m_impl->ready || m_impl->finished)
        return;
    if (m_impl->handle)
        gcry_md_write(m_impl->handle, data, size);
    if (m_impl->UsesCrc())
        m_impl->crc = Crc32Update(m_impl->crc, data, size);
    m_impl->size += size;
}

const ImageDigests& CImageHashes::Finish()
{
    if (m_impl->ready && !m_impl->finished)
    {
        if (m_impl->handle)
        {
            gcry_md_final(m_impl->handle);
            for (const Algorithm& algorithm : ALGORITHMS)
                if (m_impl->Uses(algorithm))
                    m_impl->digests.*algorithm.digest =
                        LowerHex(gcry_md_read(m_impl->handle, algorithm.id),
                                 gcry_md_get_algo_dlen(algorithm.id));
        }
        if (m_impl->UsesCrc())
            m_impl->digests.crc32 = Crc32Hex(m_impl->crc);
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
    m_impl->crc = 0;
    m_impl->size = 0;
    m_impl->finished = false;
}

ULONGLONG CImageHashes::GetSize() const
{
    return m_impl->size;
}
