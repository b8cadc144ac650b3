/*
 * Runs CDatCatalogue on small XML texts held in the source and checks what it reads, what it
 * refuses and how it answers a lookup. Parse takes text plus a label for messages, and Load takes
 * the text from a file system, here one in memory. Both return false on failure and leave the
 * explanation in a reason string. Find then compares a file's name, size and digests with the roms
 * that were read. The tests share only the constant texts, and each builds its own catalogue.
 */
#include "split/dat_catalogue.h"
#include "support/memory_file.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
// A DOCTYPE that only points to an outside DTD must be accepted, since the first case below parses
// with it. What gets a text refused is an entity declared between the brackets of the DOCTYPE.
const char* const DAT_HEAD = R"D(<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
)D";

// Three roms of two games; hex in either case, one rom with only a CRC, one with no checksum.
const char* const GOOD_DAT = R"D(<datafile>
  <header><name>Test &amp; Discs</name></header>
  <game name="Game A (Europe)">
    <rom name="Game A (Europe).cue" size="80" crc="0A0B0C0D"/>
    <rom name="Game A (Europe).bin" size="710304" crc="D064CBD4"
         md5="23B37AEC2CCFBD8AC5A3917F37AE21AB" sha1="70b651d67810fdeb96e015f829aa20469c3309a5"/>
  </game>
  <machine name="Game B">
    <rom name="Game B.bin" size="2352" crc="11111111" md5="22222222222222222222222222222222"
         sha1="3333333333333333333333333333333333333333"/>
    <rom name="Missing.bin" size="10" status="nodump"/>
  </machine>
</datafile>)D";

// One table drives both outcomes: a row without a refusal must parse into the expected roms, and
// any other row must fail with its fragment in the reason. Matching a fragment leaves the rest of
// the message free to change.
TEST(DatCatalogue, ReadsCataloguesAndRefusesWhatIsNotOneOrIsHostile)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* refusal; ///< nullptr: read
    };
    // Each level repeats the one before ten times: a is 10 characters, b 100, c 1000 and d 10000,
    // so the eight uses of d in the name would expand to 80000 characters. The refusal must name
    // the declarations, not the length of the expanded text.
    const std::string laughs = std::string(R"D(<?xml version="1.0"?>
<!DOCTYPE datafile [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>
<datafile><header><name>&d;&d;&d;&d;&d;&d;&d;&d;</name></header></datafile>)D");
    const Case cases[] = {
        {"a Logiqx DAT", std::string(DAT_HEAD) + GOOD_DAT, nullptr},
        {"nested entities", laughs, "declares entities"},
        {"an external entity", R"D(<!DOCTYPE datafile [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<datafile><game name="&x;"/></datafile>)D",
         "declares entities"},
        {"a parameter entity", R"D(<!DOCTYPE datafile [<!ENTITY % p SYSTEM "http://x/p.dtd"> %p;]>
<datafile/>)D",
         "declares entities"},
        {"broken XML", "<datafile>\n<game name=\"x\">\n</datafile>", "line 3"},
        {"another kind of XML", "<html><body/></html>", "not a DAT catalogue"},
        {"a checksum that is not hex",
         R"D(<datafile><game name="g"><rom name="r" crc="0A0B0C0G"/></game></datafile>)D",
         "not in hex"},
        {"a short checksum",
         R"D(<datafile><game name="g"><rom name="r" sha1="abc"/></game></datafile>)D",
         "not in hex"},
        {"a size that is not a number",
         R"D(<datafile><game name="g"><rom name="r" size="-1" crc="00000000"/></game></datafile>)D",
         "size"},
        {"an overlong name", "<datafile><game name=\"" + std::string(5000, 'x') + "\"/></datafile>",
         "too long"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new catalogue and reason for each row, so nothing left from an earlier row can satisfy
        // the checks below.
        CDatCatalogue dat;
        CString reason;
        const bool ok = dat.Parse(c.text, "test.dat", reason);
        if (!c.refusal)
        {
            // This has to stop the test on failure, as does the count below, because the checks
            // after them index into the list of roms.
            ASSERT_TRUE(ok) << reason;
            EXPECT_EQ(dat.GetName(), "Test & Discs");
            // Four rom elements are listed and the one without a checksum is dropped, leaving
            // three in document order: the cue at 0, the bin at 1 and the rom of Game B at 2. The
            // last comes from a machine element, which is read just as a game element is.
            ASSERT_EQ(dat.GetRoms().size(), 3u) << "the nodump rom is left out";
            const CatalogueRom& bin = dat.GetRoms()[1];
            EXPECT_EQ(bin.game, "Game A (Europe)");
            EXPECT_EQ(bin.size, 710304u);
            // The text has D064CBD4 in capitals. Digests are stored in lower case, the form in
            // which Find is given them.
            EXPECT_EQ(bin.crc32, "d064cbd4");
            EXPECT_EQ(bin.md5, "23b37aec2ccfbd8ac5a3917f37ae21ab");
            EXPECT_EQ(dat.GetRoms()[2].game, "Game B");
        }
        else
        {
            EXPECT_FALSE(ok);
            // The label passed to Parse must appear in the message, so that a user with several
            // catalogues can tell which one was refused.
            EXPECT_NE(reason.str().find("test.dat"), std::string::npos) << reason;
            EXPECT_NE(reason.str().find(c.refusal), std::string::npos) << reason;
            EXPECT_TRUE(dat.GetRoms().empty());
        }
    }
}

TEST(DatCatalogue, LoadsThroughTheFileSystemWithinItsBound)
{
    CMemoryFileSystem fs;
    const std::string text = std::string(DAT_HEAD) + GOOD_DAT;
    fs.Put("c.dat", CMemoryFileSystem::Bytes(text.begin(), text.end()));
    CString reason;
    CDatCatalogue dat;
    ASSERT_TRUE(dat.Load(fs, "c.dat", reason)) << reason;
    EXPECT_EQ(dat.GetRoms().size(), 3u);

    // The constructor's argument is the largest file size that Load accepts. One byte less than
    // the text is just enough to have the same file refused that loaded above.
    CDatCatalogue small(text.size() - 1);
    EXPECT_FALSE(small.Load(fs, "c.dat", reason));
    EXPECT_NE(reason.str().find("larger than"), std::string::npos) << reason;
    EXPECT_FALSE(dat.Load(fs, "none.dat", reason));
    EXPECT_NE(reason.str().find("none.dat"), std::string::npos) << reason;
}

// Covers the three answers of Find: Match when the size and the listed checksums agree, Differs
// when only the name is known, and None when neither applies.
TEST(DatCatalogue, FindsAFileByItsSizeAndEveryChecksumTheRomLists)
{
    CDatCatalogue dat;
    CString reason;
    ASSERT_TRUE(dat.Parse(GOOD_DAT, "test.dat", reason)) << reason;
    const ImageDigests isofs = {"d064cbd4", "23b37aec2ccfbd8ac5a3917f37ae21ab",
                                "70b651d67810fdeb96e015f829aa20469c3309a5"};
    // Agrees with the bin in CRC and MD5 but not in SHA-1. Two equal checksums must not outweigh a
    // third that the rom lists and that differs.
    const ImageDigests other = {"d064cbd4", "23b37aec2ccfbd8ac5a3917f37ae21ab",
                                "0000000000000000000000000000000000000000"};
    // The cue rom lists only a CRC, so the filler MD5 and SHA-1 here must not prevent a match.
    const ImageDigests cue = {"0a0b0c0d", "ffffffffffffffffffffffffffffffff",
                              "ffffffffffffffffffffffffffffffffffffffff"};
    struct Case
    {
        const char* name;
        ULONGLONG size;
        ImageDigests digests;
        CatalogueMatchKind kind;
        const char* rom; ///< the rom named in the answer
    };
    // The first row matches by content despite a new name. With size 81 instead of 80 the cue no
    // longer matches, and as "x.cue" is not a listed name the answer is None. "D:\\discs\\game
    // b.BIN" shows that the name is taken after the last backslash and compared without regard to
    // case: it finds "Game B.bin", whose size agrees but whose checksums do not, so the answer is
    // Differs.
    const Case cases[] = {
        {"/discs/renamed.bin", 710304, isofs, CatalogueMatchKind::Match, "Game A (Europe).bin"},
        {"x.cue", 80, cue, CatalogueMatchKind::Match, "Game A (Europe).cue"},
        {"x.cue", 81, cue, CatalogueMatchKind::None, nullptr},
        {"Game A (Europe).bin", 710304, other, CatalogueMatchKind::Differs, "Game A (Europe).bin"},
        {"D:\\discs\\game b.BIN", 2352, isofs, CatalogueMatchKind::Differs, "Game B.bin"},
        {"unknown.bin", 710304, other, CatalogueMatchKind::None, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CatalogueMatch match = dat.Find(c.name, c.size, c.digests);
        EXPECT_EQ(match.kind, c.kind);
        if (c.rom)
        {
            ASSERT_NE(match.rom, nullptr);
            EXPECT_EQ(match.rom->name, c.rom);
        }
    }

    // The same file listed twice: the rom with the file's own name is the answer.
    const std::string twice = R"D(<datafile>
  <game name="First"><rom name="a.bin" size="4" crc="d064cbd4"/></game>
  <game name="Second"><rom name="b.bin" size="4" crc="d064cbd4"/></game></datafile>)D";
    ASSERT_TRUE(dat.Parse(twice, "twice.dat", reason)) << reason;
    // Both roms match by size and CRC, so the name decides: "b.bin" picks the second game. "c.bin"
    // is the name of neither, and then the first one listed is the answer.
    EXPECT_EQ(dat.Find("b.bin", 4, isofs).rom->game, "Second");
    EXPECT_EQ(dat.Find("c.bin", 4, isofs).rom->game, "First");
}
} // namespace
