// The golden archives (tests/golden, formats 1.0 and 1.1, written once and never again): every
// later version must read them to exactly the bytes their manifest lists, through the reader, the
// unpack and the verify, and read any byte range of them at random.

#include "archive/archive_ops.h"
#include "platform/core/hash.h"
#include "support/test_support.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace
{
namespace fs = std::filesystem;

// Holds one line of the manifest, the measure for the tests below: Manifest() parses the lines,
// ManifestByArchive() groups them, and the tests walk the groups and open the archive each one
// names. Members are mostly matched by position, so an archive's lines must keep the order of its
// directory.
struct GoldenMember
{
    std::string archive;
    std::string sha1;
    ULONGLONG size = 0;
    std::string name;
};

fs::path GoldenDir()
{
    return ZORV_GOLDEN_DIR;
}

/// MANIFEST.txt: "ARCHIVE  SHA-1  SIZE  MEMBER" per member, in directory order.
std::vector<GoldenMember> Manifest()
{
    std::ifstream in(GoldenDir() / "MANIFEST.txt");
    std::vector<GoldenMember> members;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        GoldenMember m;
        // Fields end at white space, so a member's name must not contain any.
        fields >> m.archive >> m.sha1 >> m.size >> m.name;
        members.push_back(m);
    }
    return members;
}

/// The manifest's members grouped by archive, archives in the manifest's order.
std::vector<std::pair<std::string, std::vector<GoldenMember>>> ManifestByArchive()
{
    std::vector<std::pair<std::string, std::vector<GoldenMember>>> archives;
    for (const GoldenMember& m : Manifest())
    {
        // Only the last group is looked at, so an archive's lines must stand together: a, a, b
        // gives two groups, while a, b, a would give three.
        if (archives.empty() || archives.back().first != m.archive)
            archives.push_back({m.archive, {}});
        archives.back().second.push_back(m);
    }
    return archives;
}

// Returns the digest as hex text that is compared with the manifest's as it stands, so both must
// use the same letter case.
std::string Sha1(const Bytes& bytes)
{
    CImageHashes hashes(HashSet::Sha1Only);
    hashes.Update(bytes.data(), bytes.size());
    return hashes.Finish().sha1.str();
}

// Backs up the other tests, which loop over the manifest and so never open an archive it lacks.
// The sets must match both ways: an archive without lines fails, and so do lines without an
// archive.
TEST(GoldenArchives, ManifestListsEveryArchiveInTheFolder)
{
    std::set<std::string> inFolder, inManifest;
    for (const auto& entry : fs::directory_iterator(GoldenDir()))
        if (entry.path().extension() == ".zorv")
            inFolder.insert(entry.path().filename().string());
    for (const auto& [archive, members] : ManifestByArchive())
        inManifest.insert(archive);
    // Two empty sets would be equal, so a folder without archives has to fail here.
    EXPECT_FALSE(inFolder.empty());
    EXPECT_EQ(inFolder, inManifest);
}

// Compares the digests that the reader reports from the directory; the next test computes them
// from the unpacked bytes.
TEST(GoldenArchives, DirectoryHoldsTheManifestsMembers)
{
    for (const auto& [archive, expected] : ManifestByArchive())
    {
        SCOPED_TRACE(archive);
        CArchiveReader reader;
        ASSERT_EQ(reader.Open(Utf8(GoldenDir() / archive)), ArchiveOutcome::Succeeded)
            << reader.GetErrorText().str();
        EXPECT_EQ(reader.GetHeader().major, 1);
        // The file's name tells the format: one with "-1.1." in it must have minor version 1, any
        // other 0.
        EXPECT_EQ(reader.GetHeader().minor, archive.find("-1.1.") == std::string::npos ? 0 : 1);
        const auto& members = reader.GetMembers();
        ASSERT_EQ(members.size(), expected.size());
        for (std::size_t k = 0; k < members.size(); ++k)
        {
            EXPECT_EQ(members[k].name.str(), expected[k].name);
            EXPECT_EQ(members[k].size, expected[k].size);
            EXPECT_EQ(LowerHex(members[k].digests.sha1.data(), 20).str(), expected[k].sha1);
        }
    }
}

TEST(GoldenArchives, UnpackAndVerifyGiveTheManifestsBytes)
{
    for (const auto& [archive, expected] : ManifestByArchive())
    {
        SCOPED_TRACE(archive);
        // Unpack writes beside the archive: a copy in a folder of its own.
        ScratchDir dir;
        fs::copy_file(GoldenDir() / archive, dir / archive);
        std::vector<CString> written;
        const ArchiveResult unpacked =
            Unpack(CFileSystem::Disk(), Utf8(dir / archive), UnpackOptions{}, {}, written);
        ASSERT_TRUE(unpacked.Succeeded()) << unpacked.message.str();
        ASSERT_EQ(written.size(), expected.size());
        for (const GoldenMember& m : expected)
        {
            SCOPED_TRACE(m.name);
            const Bytes bytes = ReadAll(dir / m.name);
            EXPECT_EQ(bytes.size(), m.size);
            EXPECT_EQ(Sha1(bytes), m.sha1);
        }

        std::vector<MemberEntry> verified;
        const ArchiveResult result =
            Verify(CFileSystem::Disk(), Utf8(GoldenDir() / archive), {}, verified);
        ASSERT_TRUE(result.Succeeded()) << result.message.str();
        ASSERT_EQ(verified.size(), expected.size());
        for (std::size_t k = 0; k < verified.size(); ++k)
            EXPECT_EQ(LowerHex(verified[k].digests.sha1.data(), 20).str(), expected[k].sha1);
    }
}

TEST(GoldenArchives, ReadAtGivesTheManifestsBytesInAnyRange)
{
    // With a fixed seed mt19937 gives the same numbers on each run, so the same ranges are read
    // and a failure can be repeated.
    std::mt19937 rng(2024);
    for (const auto& [archive, expected] : ManifestByArchive())
    {
        SCOPED_TRACE(archive);
        CArchiveReader reader;
        ASSERT_EQ(reader.Open(Utf8(GoldenDir() / archive)), ArchiveOutcome::Succeeded)
            << reader.GetErrorText().str();
        for (UINT m = 0; m < expected.size(); ++m)
        {
            SCOPED_TRACE(expected[m].name);
            // ReadAt counts in UINT, so a member has to fit in one. It must not be empty either,
            // as the offsets below are taken modulo its size.
            const auto size = static_cast<UINT>(expected[m].size);
            Bytes whole(size);
            UINT got = 0;
            ASSERT_TRUE(reader.ReadAt(m, 0, whole.data(), size, got))
                << reader.GetErrorText().str();
            ASSERT_EQ(got, size);
            // The whole read is the reference for the ranges below, so it has to match the
            // manifest first.
            ASSERT_EQ(Sha1(whole), expected[m].sha1);

            // Ranges anywhere, across extents and sectors, and up to and past the end.
            for (int i = 0; i < 40; ++i)
            {
                const UINT offset = rng() % size;
                // Odd rounds ask for 1 to 64 bytes, even rounds for 1 byte up to three sectors.
                const UINT count = 1 + rng() % (i % 2 ? 64u : 3u * SECTOR_SIZE);
                // A range past the end is cut short, not refused: 64 bytes at offset 990 of a
                // 1000-byte member must succeed and give 10.
                const UINT expect = std::min(count, size - offset);
                Bytes part(count);
                ASSERT_TRUE(reader.ReadAt(m, offset, part.data(), count, got))
                    << reader.GetErrorText().str();
                ASSERT_EQ(got, expect) << "at " << offset;
                EXPECT_TRUE(std::equal(part.begin(), part.begin() + expect, whole.begin() + offset))
                    << "bytes " << offset << " to " << offset + expect;
            }
        }
    }
}

// The set must go on holding every feature of the format that it was made to hold.
TEST(GoldenArchives, TogetherCoverEveryFeatureOfTheFormat)
{
    // Collected over all the archives: one archive is enough to show a feature, and none has to
    // show them all.
    std::set<Codec> codecs;
    std::set<MemberKind> memberKinds;
    bool firstFrameNot150 = false, pastMinute99 = false, partialSector = false, audioExtent = false,
         emptyPayloads = false, severalMembers = false, extentCrcs = false, copies = false;
    for (const auto& [archive, expected] : ManifestByArchive())
    {
        CArchiveReader reader;
        ASSERT_EQ(reader.Open(Utf8(GoldenDir() / archive)), ArchiveOutcome::Succeeded)
            << reader.GetErrorText().str();
        severalMembers |= reader.GetMembers().size() > 1;
        extentCrcs |= reader.GetHeader().Has(FEATURE_EXTENT_CRC);
        // The feature bit alone is not enough; the writer has to be known as well.
        copies |= reader.GetHeader().Has(FEATURE_CATALOGUE_COPY) && reader.GetWriter().Known();
        for (const MemberEntry& m : reader.GetMembers())
        {
            memberKinds.insert(m.kind);
            if (m.kind == MemberKind::Sectors)
            {
                firstFrameNot150 |= m.firstFrame != FIRST_FRAME;
                // Minute 100 starts at frame 100 * 60 * 75 = 450000, and the sum is the frame
                // after the last whole sector. From frame 150, 449850 sectors give exactly 450000
                // and do not count; one more does.
                pastMinute99 |= m.firstFrame + m.size / SECTOR_SIZE > 100 * 60 * 75;
            }
        }
        for (UINT k = 0; k < reader.GetExtentCount(); ++k)
        {
            ExtentEntry e;
            ASSERT_TRUE(reader.GetExtent(k, e)) << reader.GetErrorText().str();
            const MemberEntry& m = reader.GetMembers()[e.member];
            codecs.insert(e.a.codec);
            if (e.kind == ExtentKind::Sectors)
            {
                codecs.insert(e.b.codec);
                partialSector |= e.length % SECTOR_SIZE != 0;
                emptyPayloads |= e.b.size == 0;
            }
            // A Raw extent counts as audio only inside a Sectors member, not in a Bytes member.
            audioExtent |= e.kind == ExtentKind::Raw && m.kind == MemberKind::Sectors;
        }
    }
    // Equality, not inclusion: a codec outside this list fails the test as well as a missing one.
    EXPECT_EQ(codecs, (std::set<Codec>{Codec::Store, Codec::Zstd, Codec::Lzma, Codec::Flac}));
    EXPECT_EQ(memberKinds, (std::set<MemberKind>{MemberKind::Bytes, MemberKind::Sectors}));
    EXPECT_TRUE(firstFrameNot150);
    EXPECT_TRUE(pastMinute99);
    EXPECT_TRUE(partialSector);
    EXPECT_TRUE(audioExtent);
    EXPECT_TRUE(emptyPayloads);
    EXPECT_TRUE(severalMembers);
    EXPECT_TRUE(extentCrcs);
    EXPECT_TRUE(copies);
}
} // namespace
