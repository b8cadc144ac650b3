// libzorv through its C interface (lib/include/zorv.h): an archive opened by its path and through
// callbacks reads the same, member by member and in any range across extents, from two threads
// at once; the golden archives read to their manifest's bytes; a damaged archive or a failing
// callback gives a code and a message and never a byte; each argument is checked.

#include "archive/archive_ops.h"
#include "support/archive_bytes.h"
#include "support/test_support.h"
#include "zorv_version.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <zorv.h>

namespace
{
namespace fs = std::filesystem;

/// An archive's bytes in memory, read through the callbacks; reads may be made to fail.
struct MemoryArchive
{
    Bytes bytes;
    std::size_t failFrom = SIZE_MAX; ///< reads that reach this byte fail
    int calls = 0;

    // A nonzero return means that the read failed; zero with a short `*got` means that the bytes
    // ran out. `user` is the MemoryArchive whose address went to the open, so a change to
    // `failFrom` after the open takes effect at the next read.
    static int Read(void* user, uint64_t offset, void* buffer, size_t count, size_t* got)
    {
        auto* self = static_cast<MemoryArchive*>(user);
        ++self->calls;
        // The end of the range decides, not its start: with `failFrom` 1000 a read of 100 bytes at
        // 900 passes, since it ends at 1000, and one at 901 fails. The default, SIZE_MAX, is a
        // bound no read here reaches.
        if (offset + count > self->failFrom)
            return 1;
        // An offset past the end is clamped to the size, which keeps the subtraction below from
        // wrapping and makes `*got` 0. With 500 bytes, a read of 100 at 450 gives 50, and one at
        // 600 gives none.
        const std::size_t at =
            static_cast<std::size_t>(std::min<uint64_t>(offset, self->bytes.size()));
        *got = std::min(count, self->bytes.size() - at);
        std::memcpy(buffer, self->bytes.data() + at, *got);
        return 0;
    }
    static int Size(void* user, uint64_t* size)
    {
        *size = static_cast<MemoryArchive*>(user)->bytes.size();
        return 0;
    }
};

/// Closes the archive at the end of the scope.
struct Archive
{
    // A failed open leaves it null, which zorv_close takes. Pass the struct by reference: a copy
    // would close the same handle a second time.
    zorv_archive* handle = nullptr;
    ~Archive() { zorv_close(handle); }
};

/// Opens `memory` through the callbacks, as a program that holds archives in memory does.
zorv_status OpenInMemory(MemoryArchive& memory, Archive& archive, const char* name = nullptr)
{
    // The library gets the address of `memory`, so `memory` has to stay where it is while members
    // are read. `name` is what error messages call the archive; it may be null.
    return zorv_open_callbacks(MemoryArchive::Read, MemoryArchive::Size, &memory, name,
                               &archive.handle);
}

/// A data track of sectors of every class and an audio track, packed with a cue sheet in small
/// extents: tracks of many extents, and one of each kind.
struct Disc
{
    Bytes data, audio, cue, archive;
};

const Disc& TheDisc()
{
    // Built at the first call and kept for the rest of the run, so the packing happens once for
    // the whole test program. Tests take copies of `archive` before they change a byte.
    static const Disc disc = []
    {
        Disc d;
        std::mt19937 rng(23);
        std::vector<Bytes> sectors;
        // The kind runs 1, 2, 3, 4, 1 and so on with i, and each sector gets the frame after its
        // neighbour's. The first has FIRST_FRAME, which is what the tests expect as the track's
        // first frame.
        for (std::uint32_t i = 0; i < 60; ++i)
            sectors.push_back(MakeSector(1 + static_cast<int>(i % 4), FIRST_FRAME + i,
                                         RandomBytes(rng, 2336),
                                         static_cast<std::uint32_t>(rng())));
        d.data = Concat(sectors);
        d.audio.resize(2352 * 40);
        for (std::size_t i = 0; i < d.audio.size(); i += 2)
        {
            // The sum lies between -8000 and 8063, so it fits 16 bits. The noise of 0 to 63 keeps
            // the wave from being exactly predictable.
            const auto sample = static_cast<std::int16_t>(8000 * std::sin(double(i) / 300) +
                                                          static_cast<int>(rng() % 64));
            // Low byte first: a sample of 0x1234 is stored as 0x34, 0x12.
            d.audio[i] = static_cast<std::uint8_t>(sample);
            d.audio[i + 1] = static_cast<std::uint8_t>(sample >> 8);
        }
        const std::string cue = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                "    INDEX 01 00:00:00\nFILE \"audio.bin\" BINARY\n"
                                "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
        d.cue.assign(cue.begin(), cue.end());
        CMemoryFileSystem files;
        files.Put("disc.cue", d.cue);
        files.Put("data.bin", d.data);
        files.Put("audio.bin", d.audio);
        PackOptions options;
        // With at most 7 sectors to an extent, 60 data sectors need nine extents or more and 40
        // audio sectors six or more, so the range tests have borders to cross. Neither count
        // divides by 7, which leaves a shorter extent too.
        options.tuning.engineSectors = 7;
        options.tuning.rawBytes = 5000;
        PackReport report;
        const ArchiveResult result = Pack(files, "disc.cue", options, {}, report);
        EXPECT_TRUE(result.Succeeded()) << result.message;
        files.Get("disc.zorv", d.archive);
        return d;
    }();
    return disc;
}

/// The member named `name`, with its bytes compared in pieces of every size.
::testing::AssertionResult ReadsAs(zorv_archive* archive, const char* name, const Bytes& expected)
{
    uint32_t member = 0;
    if (zorv_member_find(archive, name, &member) != ZORV_OK)
        return ::testing::AssertionFailure() << zorv_last_error();
    uint64_t size = 0;
    zorv_member_size(archive, member, &size);
    if (size != expected.size())
        return ::testing::AssertionFailure() << name << ": size " << size;
    // The first piece takes the whole member in one call, the second goes sector by sector, and
    // 777 does not divide a sector, so its reads start and end inside sectors.
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{2352}, std::size_t{777}})
    {
        // Ten bytes more than expected, so that the last read asks for more than there is and
        // comes back short. In pieces of 777, the 141120 bytes of the data track take 181 full
        // reads; the next asks for 493 and gets 483, which ends the loop.
        Bytes out(expected.size() + 10, 0xEE);
        std::size_t done = 0;
        for (;;)
        {
            size_t got = 0;
            const std::size_t count = std::min(piece, out.size() - done);
            const zorv_status status =
                zorv_read(archive, member, done, out.data() + done, count, &got);
            if (status != ZORV_OK)
                return ::testing::AssertionFailure() << zorv_last_error();
            done += got;
            if (got < count)
                break;
        }
        out.resize(done);
        if (out != expected)
            return ::testing::AssertionFailure() << name << ": other bytes in pieces of " << piece;
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(Library, VersionOfTheHeaderIsTheLibrarys)
{
    unsigned number = 0;
    EXPECT_STREQ(zorv_version(&number), ZORV_VERSION_STRING);
    EXPECT_EQ(number, unsigned(ZORV_VERSION_NUMBER));
    // Null is allowed for the number, and the text comes back all the same.
    EXPECT_STREQ(zorv_version(nullptr), ZORV_VERSION);
}

TEST(Library, OpenedByPathAndByCallbacksTheMembersReadAsPacked)
{
    const Disc& disc = TheDisc();
    ScratchDir dir;
    WriteAll(dir / "disc.zorv", disc.archive);
    MemoryArchive memory{disc.archive};
    Archive byPath, byCallbacks;
    ASSERT_EQ(zorv_open(Utf8(dir / "disc.zorv"), &byPath.handle), ZORV_OK) << zorv_last_error();
    ASSERT_EQ(OpenInMemory(memory, byCallbacks, "in memory"), ZORV_OK) << zorv_last_error();
    struct Expected
    {
        const char* name;
        zorv_member_kind kind;
        const Bytes* bytes;
        uint32_t firstFrame;
    };
    // In the order of the archive's member numbers: the cue sheet comes first, then the files in
    // the order of its FILE lines. The loop below uses the index as the member number, so the rows
    // must keep this order.
    const Expected members[] = {{"disc.cue", ZORV_MEMBER_BYTES, &disc.cue, 0},
                                {"data.bin", ZORV_MEMBER_SECTORS, &disc.data, FIRST_FRAME},
                                {"audio.bin", ZORV_MEMBER_SECTORS, &disc.audio, 0}};
    for (zorv_archive* archive : {byPath.handle, byCallbacks.handle})
    {
        uint32_t count = 0;
        ASSERT_EQ(zorv_member_count(archive, &count), ZORV_OK);
        ASSERT_EQ(count, 3u);
        for (uint32_t m = 0; m < count; ++m)
        {
            const Expected& e = members[m];
            SCOPED_TRACE(e.name);
            const char* name = nullptr;
            zorv_member_kind kind = ZORV_MEMBER_BYTES;
            // The frame starts at 1, so that the 0 expected for the cue sheet must have been
            // written by the call.
            uint32_t frame = 1, crc = 0;
            unsigned char md5[16], sha1[20];
            ASSERT_EQ(zorv_member_name(archive, m, &name), ZORV_OK);
            EXPECT_STREQ(name, e.name);
            ASSERT_EQ(zorv_member_kind_of(archive, m, &kind), ZORV_OK);
            EXPECT_EQ(kind, e.kind);
            ASSERT_EQ(zorv_member_first_frame(archive, m, &frame), ZORV_OK);
            // The audio track is the case left out: a sector member with firstFrame 0 in the
            // table, whose frame is not compared. The call itself must still succeed for it.
            if (e.kind == ZORV_MEMBER_BYTES || e.firstFrame != 0)
            {
                EXPECT_EQ(frame, e.firstFrame);
            }
            ASSERT_EQ(zorv_member_digests(archive, m, &crc, md5, sha1), ZORV_OK);
            // The digests are worked out from the bytes that went into the pack, not from what the
            // archive gives back, and compared as hexadecimal text.
            CImageHashes hashes;
            hashes.Update(e.bytes->data(), e.bytes->size());
            const ImageDigests& hex = hashes.Finish();
            EXPECT_EQ(HexCrc32(crc).str(), hex.crc32.str());
            EXPECT_EQ(LowerHex(md5, 16).str(), hex.md5.str());
            EXPECT_EQ(LowerHex(sha1, 20).str(), hex.sha1.str());
            EXPECT_TRUE(ReadsAs(archive, e.name, *e.bytes));
            EXPECT_EQ(zorv_verify_member(archive, m), ZORV_OK) << zorv_last_error();
        }
    }
}

TEST(Library, AnyRangeAcrossExtentsGivesTheMembersBytes)
{
    const Disc& disc = TheDisc();
    MemoryArchive memory{disc.archive};
    Archive archive;
    ASSERT_EQ(OpenInMemory(memory, archive), ZORV_OK);
    std::mt19937 rng(5);
    for (const auto& [m, bytes] : {std::pair{1u, &disc.data}, std::pair{2u, &disc.audio}})
        for (int i = 0; i < 300; ++i)
        {
            // Ranges crossing several extents (7 sectors each), and past the end.
            const std::size_t offset = rng() % (bytes->size() + 100);
            // Up to 47039 bytes, and a full extent is 16464, so a range can touch four extents:
            // 40000 bytes from offset 10000 run from extent 0 into extent 3.
            const std::size_t count = rng() % (2352 * 20);
            Bytes out(count);
            size_t got = 0;
            ASSERT_EQ(zorv_read(archive.handle, m, offset, out.data(), count, &got), ZORV_OK)
                << zorv_last_error();
            // Running past the end is no error: the read gives what is left. In the data track of
            // 141120 bytes, 500 bytes at 141000 give 120, and at 141150 none. The offset is
            // compared first, because the subtraction would wrap for one past the end.
            const std::size_t want =
                offset >= bytes->size() ? 0 : std::min(count, bytes->size() - offset);
            ASSERT_EQ(got, want) << offset << " + " << count;
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(got),
                                   bytes->begin() + static_cast<long>(offset)));
        }
}

TEST(Library, TwoThreadsReadTheDataAndTheAudioTrackOfOneArchive)
{
    const Disc& disc = TheDisc();
    MemoryArchive memory{disc.archive};
    Archive archive;
    ASSERT_EQ(OpenInMemory(memory, archive), ZORV_OK);
    // Each thread reads its track sector by sector, as an emulator plays it, three times over.
    auto play = [&](uint32_t member, const Bytes* bytes, bool* good)
    {
        *good = true;
        Bytes sector(2352);
        for (int pass = 0; pass < 3; ++pass)
            for (std::size_t at = 0; at < bytes->size(); at += 2352)
            {
                size_t got = 0;
                if (zorv_read(archive.handle, member, at, sector.data(), 2352, &got) != ZORV_OK ||
                    got != 2352 ||
                    !std::equal(sector.begin(), sector.end(),
                                bytes->begin() + static_cast<long>(at)))
                    *good = false;
                // A verify of the whole member, once in each thread, put among the reads so that
                // it can overlap the other thread's reads.
                if (pass == 1 && at == 0 && zorv_verify_member(archive.handle, member) != ZORV_OK)
                    *good = false;
            }
    };
    // Each thread writes its own flag, and the flags are read only after both joins, so they need
    // no lock.
    bool dataGood = false, audioGood = false;
    std::thread data(play, 1u, &disc.data, &dataGood);
    std::thread audio(play, 2u, &disc.audio, &audioGood);
    data.join();
    audio.join();
    EXPECT_TRUE(dataGood);
    EXPECT_TRUE(audioGood);
}

TEST(Library, DamagedArchivesGiveACodeAndAMessageNeverBytes)
{
    const Disc& disc = TheDisc();
    // The first chunk of the data track: the stored bytes of extent 0 of member 1.
    CMemoryFileSystem files;
    files.Put("disc.zorv", disc.archive);
    CArchiveReader reader(files);
    ASSERT_EQ(reader.Open("disc.zorv"), ArchiveOutcome::Succeeded);
    const MemberEntry& data = reader.GetMembers()[1];
    ExtentEntry second;
    // The second extent of the data track is the one damaged, so that a read of the whole track
    // passes an intact extent first.
    ASSERT_TRUE(reader.GetExtent(data.firstExtent + 1, second));
    const std::size_t chunk = static_cast<std::size_t>(second.a.offset + second.a.stored / 2);

    struct Case
    {
        const char* what;
        std::function<void(Bytes&)> damage;
        zorv_status open; ///< ZORV_OK: the open succeeds and the read fails
        // Not looked at where the open fails: the loop goes on to the next case there.
        zorv_status read;
    };
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, ZORV_ERROR_NOT_ARCHIVE, ZORV_OK},
        {"not an archive", [](Bytes& b) { b[0] = 'X'; }, ZORV_ERROR_NOT_ARCHIVE, ZORV_OK},
        {"cut in its header", [](Bytes& b) { b.resize(20); }, ZORV_ERROR_DAMAGED, ZORV_OK},
        {"newer major version",
         [](Bytes& b)
         {
             archive_bytes::Put32(b, 8, 2); // major 2, minor 0
             // Fits the checksums to the new version number, so that the version is what the open
             // has to refuse and not a checksum.
             archive_bytes::Reseal(b);
         },
         ZORV_ERROR_NEWER_VERSION, ZORV_OK},
        {"a byte of a chunk flipped", [&](Bytes& b) { b[chunk] ^= 0x40; }, ZORV_OK,
         ZORV_ERROR_DAMAGED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MemoryArchive memory{disc.archive};
        c.damage(memory.bytes);
        Archive archive;
        const zorv_status open = OpenInMemory(memory, archive, "damaged.zorv");
        ASSERT_EQ(open, c.open) << zorv_last_error();
        if (open != ZORV_OK)
        {
            EXPECT_EQ(archive.handle, nullptr);
            EXPECT_NE(std::string(zorv_last_error()).find("damaged.zorv"), std::string::npos)
                << zorv_last_error();
            continue;
        }
        // The whole track: the extents before the damaged one are good, yet nothing is given.
        Bytes out(disc.data.size(), 0xEE);
        // Starts at 1, so that a 0 afterwards must come from the call.
        size_t got = 1;
        ASSERT_EQ(zorv_read(archive.handle, 1, 0, out.data(), out.size(), &got), c.read);
        EXPECT_EQ(got, 0u);
        // The buffer was filled with 0xEE and has to be all zeros after the failure, even where
        // the first extent's good bytes would have gone.
        EXPECT_EQ(out, Bytes(out.size(), 0));
        const std::string message = zorv_last_error();
        EXPECT_NE(message.find("damaged.zorv"), std::string::npos) << message;
        EXPECT_NE(message.find("data.bin"), std::string::npos) << message;
        EXPECT_EQ(zorv_verify_member(archive.handle, 1), c.read);
        // The other tracks still read.
        EXPECT_TRUE(ReadsAs(archive.handle, "audio.bin", disc.audio));
    }
}

TEST(Library, VerifyFindsAMemberThatDoesNotMatchTheDirectory)
{
    const Disc& disc = TheDisc();
    MemoryArchive memory{disc.archive};
    // The audio track's SHA-1 in the directory changed and every checksum made to fit: the
    // extents read, the member does not match.
    CMemoryFileSystem files;
    files.Put("disc.zorv", disc.archive);
    CArchiveReader reader(files);
    ASSERT_EQ(reader.Open("disc.zorv"), ArchiveOutcome::Succeeded);
    // The search starts at the directory, so that it cannot hit the same 20 bytes by chance among
    // the chunks before it.
    const auto directory = static_cast<std::size_t>(reader.GetHeader().directoryOffset);
    const std::array<BYTE, 20> sha1 = reader.GetMembers()[2].digests.sha1;
    const auto at = std::search(memory.bytes.begin() + static_cast<long>(directory),
                                memory.bytes.end(), sha1.begin(), sha1.end());
    ASSERT_NE(at, memory.bytes.end());
    *at ^= 1;
    archive_bytes::Reseal(memory.bytes);
    Archive archive;
    ASSERT_EQ(OpenInMemory(memory, archive, "x.zorv"), ZORV_OK) << zorv_last_error();
    EXPECT_EQ(zorv_verify_member(archive.handle, 1), ZORV_OK) << zorv_last_error();
    // A mismatch and not damage: the extents pass their own checks, and only the digest of the
    // whole member differs from the directory's.
    EXPECT_EQ(zorv_verify_member(archive.handle, 2), ZORV_ERROR_MISMATCH);
    EXPECT_NE(std::string(zorv_last_error()).find("audio.bin"), std::string::npos);
}

TEST(Library, FailingCallbacksAndAMissingFileGiveReadErrors)
{
    const Disc& disc = TheDisc();
    Archive archive;
    EXPECT_EQ(zorv_open("/nonexistent/disc.zorv", &archive.handle), ZORV_ERROR_READ);
    EXPECT_EQ(archive.handle, nullptr);
    EXPECT_NE(std::string(zorv_last_error()).find("/nonexistent/disc.zorv"), std::string::npos);

    auto noSize = [](void*, uint64_t*) { return 1; };
    MemoryArchive memory{disc.archive};
    EXPECT_EQ(zorv_open_callbacks(MemoryArchive::Read, noSize, &memory, "x.zorv", &archive.handle),
              ZORV_ERROR_READ);
    EXPECT_NE(std::string(zorv_last_error()).find("x.zorv"), std::string::npos);

    // Reads of the catalogue work; those of the tracks' chunks fail.
    CMemoryFileSystem files;
    files.Put("disc.zorv", disc.archive);
    CArchiveReader reader(files);
    ASSERT_EQ(reader.Open("disc.zorv"), ArchiveOutcome::Succeeded);
    ExtentEntry first;
    ASSERT_TRUE(reader.GetExtent(reader.GetMembers()[1].firstExtent, first));
    ASSERT_GT(reader.GetHeader().directoryOffset, first.a.offset) << "the chunks come first";
    ASSERT_EQ(OpenInMemory(memory, archive, "x.zorv"), ZORV_OK);
    // Set after the open, since the directory lies beyond the chunks and the open could not have
    // read it with this limit.
    memory.failFrom = static_cast<std::size_t>(first.a.offset);
    Bytes out(2352, 0xEE);
    size_t got = 1;
    EXPECT_EQ(zorv_read(archive.handle, 1, 0, out.data(), out.size(), &got), ZORV_ERROR_READ);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(out, Bytes(out.size(), 0));
    EXPECT_NE(std::string(zorv_last_error()).find("x.zorv"), std::string::npos)
        << zorv_last_error();
}

TEST(Library, EveryArgumentIsCheckedWithAMessage)
{
    const Disc& disc = TheDisc();
    MemoryArchive memory{disc.archive};
    Archive archive;
    ASSERT_EQ(OpenInMemory(memory, archive, "x.zorv"), ZORV_OK);
    zorv_archive* a = archive.handle;
    const char* name = nullptr;
    uint64_t size = 0;
    uint32_t u32 = 0;
    zorv_member_kind kind;
    Bytes buffer(10);
    size_t got = 0;
    // The archive has members 0 to 2, so 3 is the first number to be refused. Null places alone do
    // not make the digests call wrong: the golden test passes null for two of them and succeeds.
    const std::pair<const char*, std::function<zorv_status()>> calls[] = {
        {"open, no place", [] { return zorv_open("x", nullptr); }},
        {"open, no path",
         []
         {
             zorv_archive* none;
             return zorv_open(nullptr, &none);
         }},
        {"callbacks, none",
         []
         {
             zorv_archive* none;
             return zorv_open_callbacks(nullptr, nullptr, nullptr, nullptr, &none);
         }},
        {"count, no archive", [&] { return zorv_member_count(nullptr, &u32); }},
        {"count, no place", [&] { return zorv_member_count(a, nullptr); }},
        {"name, member past the last", [&] { return zorv_member_name(a, 3, &name); }},
        {"name, no place", [&] { return zorv_member_name(a, 0, nullptr); }},
        {"kind, no archive", [&] { return zorv_member_kind_of(nullptr, 0, &kind); }},
        {"size, member past the last", [&] { return zorv_member_size(a, 99, &size); }},
        {"frame, no place", [&] { return zorv_member_first_frame(a, 1, nullptr); }},
        {"digests, member past the last",
         [&] { return zorv_member_digests(a, 3, nullptr, nullptr, nullptr); }},
        {"find, no name", [&] { return zorv_member_find(a, nullptr, &u32); }},
        {"read, member past the last",
         [&] { return zorv_read(a, 3, 0, buffer.data(), buffer.size(), &got); }},
        {"read, no buffer", [&] { return zorv_read(a, 1, 0, nullptr, 10, &got); }},
        {"read, no count", [&] { return zorv_read(a, 1, 0, buffer.data(), 10, nullptr); }},
        {"verify, no archive", [&] { return zorv_verify_member(nullptr, 0); }},
    };
    for (const auto& [what, call] : calls)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), ZORV_ERROR_ARGUMENT);
        EXPECT_STRNE(zorv_last_error(), "");
        EXPECT_STRNE(zorv_status_text(ZORV_ERROR_ARGUMENT), zorv_status_text(ZORV_OK));
    }
    // A name that is not there has a code of its own: the arguments are fine, the search came up
    // empty.
    EXPECT_EQ(zorv_member_find(a, "none.bin", &u32), ZORV_ERROR_NOT_FOUND);
    EXPECT_NE(std::string(zorv_last_error()).find("none.bin"), std::string::npos);
    // Closing null has to be accepted; Archive relies on it after a failed open.
    zorv_close(nullptr);
}

TEST(Library, GoldenArchivesReadToTheirManifestsBytes)
{
    const fs::path golden = ZORV_GOLDEN_DIR;
    std::ifstream manifest(golden / "MANIFEST.txt");
    std::string line;
    int members = 0;
    while (std::getline(manifest, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string file, sha1, name;
        uint64_t size = 0;
        // Four fields parted by white space: archive, SHA-1, size, member name. A name with a
        // space in it would be cut at the space.
        fields >> file >> sha1 >> size >> name;
        SCOPED_TRACE(file + ": " + name);
        Archive archive;
        ASSERT_EQ(zorv_open(Utf8(golden / file), &archive.handle), ZORV_OK) << zorv_last_error();
        uint32_t m = 0;
        ASSERT_EQ(zorv_member_find(archive.handle, name.c_str(), &m), ZORV_OK);
        uint64_t stored = 0;
        unsigned char digest[20];
        ASSERT_EQ(zorv_member_size(archive.handle, m, &stored), ZORV_OK);
        EXPECT_EQ(stored, size);
        ASSERT_EQ(zorv_member_digests(archive.handle, m, nullptr, nullptr, digest), ZORV_OK);
        EXPECT_EQ(LowerHex(digest, 20).str(), sha1);
        // One byte more than the manifest's size, so that a member that is too long shows up as a
        // larger `got`.
        Bytes bytes(size + 1);
        size_t got = 0;
        ASSERT_EQ(zorv_read(archive.handle, m, 0, bytes.data(), bytes.size(), &got), ZORV_OK)
            << zorv_last_error();
        ASSERT_EQ(got, size);
        bytes.resize(got);
        CImageHashes hashes(HashSet::Sha1Only);
        hashes.Update(bytes.data(), bytes.size());
        EXPECT_EQ(hashes.Finish().sha1.str(), sha1);
        EXPECT_EQ(zorv_verify_member(archive.handle, m), ZORV_OK) << zorv_last_error();
        ++members;
    }
    // Without this a missing or empty manifest would pass: getline fails at once and the loop
    // checks nothing.
    EXPECT_GE(members, 10);
}
