#pragma once

// Catalogues of verified discs, as published in the Logiqx XML DAT format:
//   <datafile><header><name>...</name></header>
//     <game name="..."><rom name="..." size="..." crc="..." md5="..." sha1="..."/>...</game>
//   </datafile>
// (`<machine>` is read as `<game>`). A DAT comes from outside, so it is parsed by expat with
// every entity declaration refused (no entity expansion, internal or external, ever happens),
// within fixed bounds on its size, its roms and its texts.
//
// Usage:
//   CDatCatalogue dat;
//   if (!dat.Load(fs, "redump.dat", reason)) ...          // reason names the file and line
//   CatalogueMatch m = dat.Find("game.bin", size, digests); // digests: HashSet::All
//   switch (m.kind) ...                                     // Match, Differs or None

#include "platform/core/file.h"
#include "platform/core/hash.h"

#include <string>
#include <string_view>
#include <vector>

/// One file of a game, as the catalogue lists it; a digest it does not list is empty.
struct CatalogueRom
{
    std::string game;
    std::string name;
    ULONGLONG size = 0;
    bool hasSize = false;
    std::string crc32, md5, sha1; ///< lower-case hex
};

enum class CatalogueMatchKind
{
    Match,   ///< a rom with this size and every digest it lists
    Differs, ///< no rom matches, but one has the file's name: the file is not what it lists
    None,    ///< nothing in the catalogue is this file or has its name
};

struct CatalogueMatch
{
    CatalogueMatchKind kind = CatalogueMatchKind::None;
    const CatalogueRom* rom = nullptr; ///< the match, or the rom of the same name
};

class CDatCatalogue
{
public:
    static constexpr ULONGLONG MAX_FILE_BYTES = 1ULL << 30;
    static constexpr std::size_t MAX_ROMS = 8'000'000;
    static constexpr std::size_t MAX_TEXT_BYTES = 4096; ///< a name or any attribute

    /// `maxFileBytes` bounds the DAT's length (MAX_FILE_BYTES unless a caller needs less).
    explicit CDatCatalogue(ULONGLONG maxFileBytes = MAX_FILE_BYTES) : m_maxFileBytes(maxFileBytes)
    {
    }

    /// Reads the DAT at `path`; false, with a reason that names it (and the line), when it
    /// cannot be read, is not such a catalogue, breaks a bound or declares entities.
    bool Load(CFileSystem& fileSystem, const CString& path, CString& reason);
    /// The same for a DAT already in memory; `source` names it in the reason.
    bool Parse(std::string_view text, const CString& source, CString& reason);

    /// What the catalogue says of a file named `name` (its folder is ignored) with `size` and
    /// `digests`. A rom of the same name is preferred among several that match.
    CatalogueMatch Find(const CString& name, ULONGLONG size, const ImageDigests& digests) const;

    /// The catalogue's own name (its header), empty when it gives none.
    const std::string& GetName() const { return m_name; }
    const std::vector<CatalogueRom>& GetRoms() const { return m_roms; }

private:
    friend struct CDatParser;
    ULONGLONG m_maxFileBytes;
    std::string m_name;
    std::vector<CatalogueRom> m_roms;
};
