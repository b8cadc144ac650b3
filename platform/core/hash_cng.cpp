// MD5 and SHA-1 from Windows' own CNG (bcrypt.dll, part of every Windows since Vista), so that the
// program links no hash library of its own; CRC-32 from zlib.

#include "platform/core/hash.h"
#include "platform/core/hash_crc.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <bcrypt.h>

namespace
{
// Hashes an image in one pass as it arrives in blocks. The constructor opens a provider and a hash
// object for each digest the chosen set needs; Update feeds every block to those objects and to a
// running CRC; Finish turns them into hex text once and then keeps returning that result. Once
// finished, further blocks are ignored until Reset makes new hash objects on the open providers. A
// failed provider call leaves its reason in the error text and makes IsReady false.
struct Algorithm
{
    const wchar_t* id;
    // The member of the result this digest is stored in; Uses also tells SHA-1 by it.
    CString ImageDigests::*digest;
};
// Entry i belongs to Impl::digests[i]. Each Digest keeps a pointer to its entry, so the table must
// outlive them all.
const std::array<Algorithm, 2> ALGORITHMS = {{
    {BCRYPT_MD5_ALGORITHM, &ImageDigests::md5},
    {BCRYPT_SHA1_ALGORITHM, &ImageDigests::sha1},
}};

CString Refusal(const char* call, NTSTATUS status)
{
    // The longest call name passed here has 27 characters and gives 83 in all, so the text fits;
    // snprintf would cut a longer one.
    char text[96];
    std::snprintf(text, sizeof text, "the system's hash provider refused: %s (status 0x%08lx)",
                  call, static_cast<unsigned long>(status));
    return CString(text);
}

/// One digest in progress: its provider and its hash object. A hash object that has been
/// finished cannot be reused on Windows 7, so Reset makes a new one.
struct Digest
{
    const Algorithm* algorithm = nullptr;
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // In bytes, as the provider reports it: 16 for MD5, 20 for SHA-1. BCryptFinishHash wants
    // exactly this size.
    ULONG length = 0;

    // Owns both handles: a copied Digest would close them a second time.
    ~Digest() { Close(); }
    // The hash object goes before the provider it was made from. Nulling both makes a second call
    // do nothing.
    void Close()
    {
        if (hash)
            BCryptDestroyHash(hash);
        if (provider)
            BCryptCloseAlgorithmProvider(provider, 0);
        hash = nullptr;
        provider = nullptr;
    }
    // Needs `algorithm` set. If a later step fails, the provider stays open until the destructor
    // closes it.
    bool Open(CString& error)
    {
        NTSTATUS status = BCryptOpenAlgorithmProvider(&provider, algorithm->id, nullptr, 0);
        if (!BCRYPT_SUCCESS(status))
        {
            provider = nullptr;
            error = Refusal("BCryptOpenAlgorithmProvider", status);
            return false;
        }
        DWORD lengthSize = 0;
        status = BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                   sizeof length, &lengthSize, 0);
        if (!BCRYPT_SUCCESS(status))
        {
            error = Refusal("BCryptGetProperty", status);
            return false;
        }
        return Start(error);
    }
    // Used by Open for the first hash and by Reset for each further one; the provider stays open
    // throughout.
    bool Start(CString& error)
    {
        if (hash)
            BCryptDestroyHash(hash);
        hash = nullptr;
        // The object's memory left to the provider (nullptr, 0): Windows 7 and later.
        const NTSTATUS status = BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
        if (!BCRYPT_SUCCESS(status))
        {
            hash = nullptr;
            error = Refusal("BCryptCreateHash", status);
            return false;
        }
        return true;
    }
};
} // namespace

struct CImageHashes::Impl
{
    HashSet set;
    // Unused slots keep null handles, which is how the loops below skip them.
    std::array<Digest, 2> digests; // those in use have an algorithm
    // Set only when every digest asked for has opened; Reset does not change it.
    bool ready = false;
    bool failed = false; // a call failed after the start: no digest is given
    CString error;
    ImageDigests result;
    std::uint32_t crc = 0;
    ULONGLONG size = 0;
    bool finished = false;

    // Crc32Only matches neither digest, so no provider is opened for it.
    bool Uses(const Algorithm& algorithm) const
    {
        return set == HashSet::All ||
               (set == HashSet::Sha1Only && algorithm.digest == &ImageDigests::sha1);
    }
    bool UsesCrc() const { return set == HashSet::All || set == HashSet::Crc32Only; }
};

CImageHashes::CImageHashes(HashSet set) : m_impl(std::make_unique<Impl>())
{
    m_impl->set = set;
    for (std::size_t i = 0; i < ALGORITHMS.size(); ++i)
    {
        if (!m_impl->Uses(ALGORITHMS[i]))
            continue;
        Digest& digest = m_impl->digests[i];
        digest.algorithm = &ALGORITHMS[i];
        // `ready` stays false, and a digest opened before this one is closed by the destructor.
        if (!digest.Open(m_impl->error))
            return;
    }
    m_impl->ready = true;
}

CImageHashes::~CImageHashes() = default;

bool CImageHashes::IsReady() const
{
    return m_impl->ready && !m_impl->failed;
}

const CString& CImageHashes::GetErrorText() const
{
    return m_impl->error;
}

void CImageHashes::Update(const void* data, std::size_t size)
{
    if (!m_impl->ready || m_impl->finished)
        return;
    for (Digest& digest : m_impl->digests)
    {
        // One failed digest stops the others too, in this call and in later ones until Reset.
        if (!digest.hash || m_impl->failed)
            continue;
        // BCryptHashData takes at most a ULONG's worth at a time.
        auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
        for (std::size_t left = size; left > 0 && !m_impl->failed;)
        {
            // The minimum is taken in size_t, before the cast can lose bits: 5 GiB goes as
            // 4294967295 bytes, then 1073741825.
            const ULONG part = static_cast<ULONG>(std::min<std::size_t>(left, ULONG_MAX));
            const NTSTATUS status = BCryptHashData(digest.hash, bytes, part, 0);
            if (!BCRYPT_SUCCESS(status))
            {
                m_impl->failed = true;
                m_impl->error = Refusal("BCryptHashData", status);
            }
            bytes += part;
            left -= part;
        }
    }
    // The CRC and the size go on counting after a provider failure, but Finish then gives no
    // digest at all.
    if (m_impl->UsesCrc())
        m_impl->crc = Crc32Update(m_impl->crc, data, size);
    m_impl->size += size;
}

// The reference stays valid as long as the object, but Reset empties what it refers to. Without a
// successful start the digests come back empty.
const ImageDigests& CImageHashes::Finish()
{
    if (m_impl->ready && !m_impl->finished && !m_impl->failed)
    {
        for (Digest& digest : m_impl->digests)
        {
            if (!digest.hash)
                continue;
            // Room for 64 bytes, the length of a SHA-512 digest; a longer one is reported as a
            // failure before anything is written.
            std::array<UCHAR, 64> value{};
            const NTSTATUS status =
                digest.length <= value.size()
                    ? BCryptFinishHash(digest.hash, value.data(), digest.length, 0)
                    : static_cast<NTSTATUS>(0xC0000023L); // STATUS_BUFFER_TOO_SMALL
            if (!BCRYPT_SUCCESS(status))
            {
                m_impl->failed = true;
                m_impl->error = Refusal("BCryptFinishHash", status);
                // All or nothing: an MD5 already stored is dropped when SHA-1 fails.
                m_impl->result = ImageDigests{};
                break;
            }
            // `->` binds tighter than `.*`, so this picks the member named by the algorithm's
            // entry.
            m_impl->result.*digest.algorithm->digest = LowerHex(value.data(), digest.length);
        }
        if (!m_impl->failed && m_impl->UsesCrc())
            m_impl->result.crc32 = Crc32Hex(m_impl->crc);
    }
    m_impl->finished = true;
    return m_impl->result;
}

bool CImageHashes::IsFinished() const
{
    return m_impl->finished;
}

void CImageHashes::Reset()
{
    // Cleared first, so that an earlier failure does not outlast the restart; a hash object that
    // cannot be made sets it again.
    m_impl->failed = false;
    for (Digest& digest : m_impl->digests)
        if (digest.provider && !digest.Start(m_impl->error))
            m_impl->failed = true;
    m_impl->result = ImageDigests{};
    m_impl->crc = 0;
    m_impl->size = 0;
    m_impl->finished = false;
}

ULONGLONG CImageHashes::GetSize() const
{
    return m_impl->size;
}
