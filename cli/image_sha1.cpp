/*
 * Feeds the image to libgcrypt in order, in blocks of up to 1 MiB, and fills `hex` only after the
 * reader has reached the end without an error.
 */
#include "cli/image_sha1.h"

#include <cstdio>
#include <gcrypt.h>
#include <vector>

bool ImageSha1(CPairReader& reader, std::string& hex, CString& error)
{
    // Initialises the library on first use; later calls only compare versions.
    gcry_check_version(nullptr);
    gcry_md_hd_t hash = nullptr;
    if (gcry_md_open(&hash, GCRY_MD_SHA1, 0) != 0)
    {
        error = "SHA-1 is not available";
        return false;
    }
    std::vector<BYTE> buffer(1 << 20);
    ULONGLONG offset = 0;
    UINT got = 0;
    bool ok = true;
    // A successful read of zero bytes marks the end; a short read is fine, since the offset
    // advances by what arrived.
    while ((ok = reader.Read(offset, buffer.data(), static_cast<UINT>(buffer.size()), got)) &&
           got != 0)
    {
        gcry_md_write(hash, buffer.data(), got);
        offset += got;
    }
    if (ok)
    {
        // The digest lies inside the handle, so it is turned into text before gcry_md_close.
        const unsigned char* digest = gcry_md_read(hash, GCRY_MD_SHA1);
        hex.clear();
        for (unsigned i = 0; i < gcry_md_get_algo_dlen(GCRY_MD_SHA1); ++i)
        {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", digest[i]);
            hex += pair;
        }
    }
    else
        error = reader.GetErrorText();
    gcry_md_close(hash);
    return ok;
}
