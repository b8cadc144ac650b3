/*
 * Streams an XML catalogue through expat into a flat list of roms, then looks files up in that
 * list by size and digests. Load and Parse clear the catalogue, then hand bytes to a CDatParser,
 * which writes straight into it. Expat calls back from inside Feed, and the callbacks keep the
 * enclosing header and game as state between elements. The first fault ends the parse and becomes
 * the reason. Roms collected before a fault stay in the catalogue until the next Load or Parse, so
 * a false return does not imply an empty list.
 */
#include "split/dat_catalogue.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <expat.h>
#include <memory>

namespace
{
constexpr std::size_t READ_BLOCK = 1 << 16;

// Folds ASCII letters alone, whatever the locale; other bytes, such as those of UTF-8 sequences,
// must be identical. Passing both end iterators makes std::equal compare the lengths too, so a
// prefix is not a match.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y)
                      {
                          const auto lower = [](char c)
                          { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
                          return lower(x) == lower(y);
                      });
}

/// `text` as `digits` lower-case hex digits; false when it is anything else.
bool ToHex(std::string_view text, std::size_t digits, std::string& hex)
{
    if (text.size() != digits)
        return false;
    hex.resize(digits);
    for (std::size_t i = 0; i < digits; ++i)
    {
        char c = text[i];
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c + 32);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
        // Lower case is what lets Find compare digests with plain string equality: "0A1B2C3D" is
        // stored as "0a1b2c3d". A bad digit further on leaves `hex` partly written.
        hex[i] = c;
    }
    return true;
}

bool ToSize(std::string_view text, ULONGLONG& size)
{
    // Nineteen digits at most keep the sum below from overflowing: 9999999999999999999 is under
    // 2^64, while twenty digits might not be. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 19)
        return false;
    size = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + static_cast<ULONGLONG>(c - '0');
    }
    return true;
}

/// The file name after the last folder separator of either kind: catalogues name files
/// without folders, and a target's folder says nothing of which file it is.
std::string_view FileNameOf(std::string_view path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}
} // namespace

/// Expat's callbacks, collecting roms into a catalogue until the first fault.
struct CDatParser
{
    explicit CDatParser(CDatCatalogue& catalogue) : m_catalogue(catalogue)
    {
        // A failure here leaves m_parser null, which Feed turns into a reason. Naming the encoding
        // overrides whatever the document declares, so the callbacks' text is read from UTF-8.
        m_parser = XML_ParserCreate("UTF-8");
        if (!m_parser)
            return;
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, OnStart, OnEnd);
        XML_SetCharacterDataHandler(m_parser, OnText);
        // Entities are how XML is made to explode or to read other files: a DAT needs none.
        XML_SetEntityDeclHandler(m_parser, OnEntity);
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~CDatParser()
    {
        if (m_parser)
            XML_ParserFree(m_parser);
    }
    // Expat holds `this` as its user data and the destructor frees the parser, so a copy would
    // free it twice and its callbacks would still reach the first object.
    CDatParser(const CDatParser&) = delete;
    CDatParser& operator=(const CDatParser&) = delete;

    // Takes the document in pieces of any split; `last` marks the final one, which may be empty.
    // `size` must fit an int, as Load's 65536-byte blocks do.
    bool Feed(const char* data, std::size_t size, bool last, const CString& source, CString& reason)
    {
        if (!m_parser)
        {
            reason = source + ": the XML parser could not be set up";
            return false;
        }
        if (XML_Parse(m_parser, data, static_cast<int>(size), last) == XML_STATUS_OK &&
            m_fault.empty())
        {
            // Only at the end is it certain that no <datafile> is coming; until then its absence
            // proves nothing.
            if (last && !m_sawDatafile)
                return Refuse(source, "it is not a DAT catalogue (no <datafile> element)", reason);
            return true;
        }
        // After Stop, expat reports merely that parsing was aborted, so its own message is used
        // just when no callback has recorded a fault.
        if (m_fault.empty())
            m_fault = XML_ErrorString(XML_GetErrorCode(m_parser));
        return Refuse(source, m_fault, reason);
    }

private:
    bool Refuse(const CString& source, const std::string& why, CString& reason)
    {
        CString line;
        line.Format(", line %lu", static_cast<unsigned long>(XML_GetCurrentLineNumber(m_parser)));
        reason = source + line + ": " + CString(why);
        return false;
    }

    // The first fault is kept, since expat may still deliver a callback or two after being
    // stopped, such as the end of an empty element. XML_FALSE makes the stop final: XML_Parse
    // returns an error and cannot be resumed.
    void Stop(const char* why)
    {
        if (m_fault.empty())
            m_fault = why;
        XML_StopParser(m_parser, XML_FALSE);
    }

    // Predefined entities such as &amp; need no declaration, so names that use them do not end up
    // here.
    static void OnEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<CDatParser*>(self)->Stop("it declares entities, which a DAT catalogue never "
                                             "needs; refused");
    }

    static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<CDatParser*>(self)->Start(name, attributes);
    }
    static void OnEnd(void* self, const XML_Char* name)
    {
        CDatParser& parser = *static_cast<CDatParser*>(self);
        // Dropping the game's name makes Start ignore any <rom> that follows outside a game.
        if (!std::strcmp(name, "game") || !std::strcmp(name, "machine"))
            parser.m_game.reset();
        else if (!std::strcmp(name, "name"))
            parser.m_inHeaderName = false;
        else if (!std::strcmp(name, "header"))
            parser.m_inHeader = false;
    }
    static void OnText(void* self, const XML_Char* text, int length)
    {
        CDatParser& parser = *static_cast<CDatParser*>(self);
        if (!parser.m_inHeaderName)
            return;
        std::string& name = parser.m_catalogue.m_name;
        // Expat may split one run of text over several calls, so the bound is on the total so far:
        // 4000 bytes held and 97 more make 4097, which is refused.
        if (name.size() + static_cast<std::size_t>(length) > CDatCatalogue::MAX_TEXT_BYTES)
            return parser.Stop("the catalogue's name is too long");
        name.append(text, static_cast<std::size_t>(length));
    }

    void Start(const char* element, const XML_Char** attributes)
    {
        const auto attribute = [&](const char* key) -> const char*
        {
            // Expat passes names and values alternately, ended by a null pointer, hence the steps
            // of two.
            for (const XML_Char** a = attributes; *a; a += 2)
                if (!std::strcmp(a[0], key))
                    return a[1];
            return nullptr;
        };
        // Checked before any value is copied, and for every element, including those that are
        // otherwise ignored.
        for (const XML_Char** a = attributes; *a; a += 2)
            if (std::strlen(a[1]) > CDatCatalogue::MAX_TEXT_BYTES)
                return Stop("an attribute is too long");

        if (!std::strcmp(element, "datafile"))
            m_sawDatafile = true;
        else if (!std::strcmp(element, "header"))
            m_inHeader = true;
        else if (!std::strcmp(element, "name") && m_inHeader)
            m_inHeaderName = true;
        else if (!std::strcmp(element, "game") || !std::strcmp(element, "machine"))
        {
            const char* name = attribute("name");
            if (!name)
                return Stop("a game has no name");
            m_game = std::make_unique<std::string>(name);
        }
        else if (!std::strcmp(element, "rom") && m_game)
            AddRom(attribute);
    }

    template <typename Attribute> void AddRom(const Attribute& attribute)
    {
        if (m_catalogue.m_roms.size() >= CDatCatalogue::MAX_ROMS)
            return Stop("it lists more roms than ZORV reads");
        CatalogueRom rom;
        rom.game = *m_game;
        const char* name = attribute("name");
        if (!name || !*name)
            return Stop("a rom has no name");
        rom.name = name;
        // A missing size is allowed and matches any size in Find, but size="" is refused, because
        // ToSize rejects empty text.
        if (const char* size = attribute("size"))
        {
            if (!ToSize(size, rom.size))
                return Stop("a rom's size is not a number");
            rom.hasSize = true;
        }
        struct Digest
        {
            const char* key;
            std::size_t digits;
            std::string CatalogueRom::*field;
        };
        static constexpr std::array<Digest, 3> DIGESTS = {{{"crc", 8, &CatalogueRom::crc32},
                                                           {"md5", 32, &CatalogueRom::md5},
                                                           {"sha1", 40, &CatalogueRom::sha1}}};
        // An empty checksum attribute counts as not listed and leaves the field empty; one that is
        // present must have exactly the digits its kind needs.
        for (const Digest& digest : DIGESTS)
            if (const char* text = attribute(digest.key))
                if (*text && !ToHex(text, digest.digits, rom.*digest.field))
                    return Stop("a rom's checksum is not in hex of the right length");
        // A rom with no checksum (status="nodump") can match nothing.
        if (!rom.crc32.empty() || !rom.md5.empty() || !rom.sha1.empty())
            m_catalogue.m_roms.push_back(std::move(rom));
    }

    CDatCatalogue& m_catalogue;
    XML_Parser m_parser = nullptr;
    // The first fault, empty while all is well; once set, Feed refuses.
    std::string m_fault;
    std::unique_ptr<std::string> m_game; ///< the name of the game being read
    bool m_sawDatafile = false;
    bool m_inHeader = false;
    bool m_inHeaderName = false;
};

bool CDatCatalogue::Parse(std::string_view text, const CString& source, CString& reason)
{
    m_name.clear();
    m_roms.clear();
    if (text.size() > m_maxFileBytes)
    {
        reason = source + ": it is larger than a DAT catalogue ZORV reads";
        return false;
    }
    CDatParser parser(*this);
    return parser.Feed(text.data(), text.size(), true, source, reason);
}

bool CDatCatalogue::Load(CFileSystem& fileSystem, const CString& path, CString& reason)
{
    m_name.clear();
    m_roms.clear();
    auto file = fileSystem.NewFile();
    ULONGLONG length = 0;
    if (!file->Open(path, CFile::modeRead) || !file->GetLength64(length))
    {
        reason = path + ": " + file->GetErrorText();
        return false;
    }
    if (length > m_maxFileBytes)
    {
        reason = path + ": it is larger than a DAT catalogue ZORV reads";
        return false;
    }
    CDatParser parser(*this);
    std::vector<char> block(READ_BLOCK);
    ULONGLONG done = 0;
    for (;;)
    {
        const UINT count = file->Read(block.data(), static_cast<UINT>(block.size()));
        if (file->HasFailed())
        {
            reason = path + ": " + file->GetErrorText();
            return false;
        }
        // The end is seen as a read of zero bytes, so a file of 70000 bytes takes three passes:
        // 65536, 4464 and 0. The length check comes before Feed so that surplus bytes are never
        // parsed.
        done += count;
        // Exactly the length it had when opened: a file that grows or shrinks is not trusted.
        if (done > length || (count == 0 && done != length))
        {
            reason = path + ": it changed length while it was read";
            return false;
        }
        // The empty block at the end is still fed, with `last` set: that is how expat finds an
        // unclosed element and Feed a missing <datafile>.
        if (!parser.Feed(block.data(), count, count == 0, path, reason))
            return false;
        if (count == 0)
            return true;
    }
}

// The result points into m_roms, so it holds only until the next Load or Parse, or the catalogue's
// end.
CatalogueMatch CDatCatalogue::Find(const CString& name, ULONGLONG size,
                                   const ImageDigests& digests) const
{
    const std::string_view fileName = FileNameOf(name.str());
    // A digest the catalogue leaves out agrees with anything. AddRom keeps no rom without a
    // digest, so at least one is always compared.
    const auto same = [](const std::string& listed, const CString& actual)
    { return listed.empty() || listed == actual.str(); };
    CatalogueMatch result;
    for (const CatalogueRom& rom : m_roms)
    {
        const bool named = EqualNoCase(FileNameOf(rom.name), fileName);
        if ((!rom.hasSize || rom.size == size) && same(rom.crc32, digests.crc32) &&
            same(rom.md5, digests.md5) && same(rom.sha1, digests.sha1))
        {
            // A match replaces None, Differs or, if it has the file's name, an earlier match under
            // another name. For "game.bin", a matching "other.bin" is held until a matching
            // "GAME.BIN" takes over and ends the search.
            if (result.kind != CatalogueMatchKind::Match || named)
                result = {CatalogueMatchKind::Match, &rom};
            if (named)
                break;
        }
        else if (named && result.kind == CatalogueMatchKind::None)
            result = {CatalogueMatchKind::Differs, &rom};
    }
    return result;
}
