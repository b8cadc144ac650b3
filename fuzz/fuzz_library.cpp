// libzorv's C interface on arbitrary bytes, opened from memory through the callbacks: opening,
// the members' fields, reads of random ranges and verifying never crash or read out of bounds;
// every failure comes with a message, gives no byte and leaves zeros; a range reads the same as
// the pieces it is made of. Each input
// is read as it is, then with its checksums made to fit (as fuzz_archive does).
//
// Input: the archive's bytes (seeds: fuzz/make_archive_seeds.cpp, fuzz_archive's).

#include "tests/support/archive_bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include <zorv.h>

// Unlike assert, this stays in every build, which matters because many conditions make the library
// call being tested. The abort is what the fuzzer records as a finding.
#define LIB_CHECK(condition, what)                                                                 \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s): %s\n", __FILE__, __LINE__,         \
                         #condition, what, zorv_last_error());                                     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The archive's read callback. Reaching the end is no error: it returns 0 with a short count, so
// 64 bytes asked at offset 90 of 100 give 10, and an offset past the end gives none.
int Read(void* user, uint64_t offset, void* buffer, size_t count, size_t* got)
{
    const Bytes& bytes = *static_cast<const Bytes*>(user);
    // The offset is compared at 64 bits before it is narrowed, so a huge one cannot wrap to a
    // valid place where size_t is smaller.
    const std::size_t at = offset < bytes.size() ? static_cast<std::size_t>(offset) : bytes.size();
    *got = std::min(count, bytes.size() - at);
    // An empty vector's data() may be null, which memcpy does not allow even for no bytes.
    if (*got != 0)
        std::memcpy(buffer, bytes.data() + at, *got);
    return 0;
}

int Size(void* user, uint64_t* size)
{
    *size = static_cast<const Bytes*>(user)->size();
    return 0;
}

bool Same(const std::uint8_t* a, const std::uint8_t* b, std::size_t count)
{
    return count == 0 || std::memcmp(a, b, count) == 0;
}

/// Reads `count` bytes at `offset`; checks what a failure leaves.
zorv_status ReadChecked(zorv_archive* archive, uint32_t member, uint64_t offset, Bytes& out,
                        std::size_t count, std::size_t& got)
{
    // The buffer and the count start with values no failure should leave, so the zeros checked
    // below must have been written by the library.
    out.assign(count, 0xA5);
    got = 12345;
    const zorv_status status = zorv_read(archive, member, offset, out.data(), count, &got);
    if (status != ZORV_OK)
    {
        LIB_CHECK(got == 0, "a failed read claims bytes");
        LIB_CHECK(*zorv_last_error() != '\0', "a failed read without a message");
        for (std::uint8_t b : out)
            LIB_CHECK(b == 0, "a failed read left bytes");
    }
    else
        LIB_CHECK(got <= count, "more bytes than asked for");
    // An exact count is not checked here, since it depends on the member's size, which Check
    // knows.
    return status;
}

void Check(const Bytes& bytes)
{
    zorv_archive* archive = nullptr;
    // The callbacks take a plain void pointer, hence the cast; they only read through it. The
    // bytes must stay in place until the archive is closed.
    const zorv_status opened =
        zorv_open_callbacks(Read, Size, const_cast<Bytes*>(&bytes), "f.zorv", &archive);
    // Refusing a damaged archive is a valid result. There is nothing to close then, as the handle
    // must still be null.
    if (opened != ZORV_OK)
    {
        LIB_CHECK(archive == nullptr, "a failed open gave an archive");
        LIB_CHECK(std::strstr(zorv_last_error(), "f.zorv") != nullptr, "the message names no file");
        return;
    }
    uint32_t count = 0;
    LIB_CHECK(zorv_member_count(archive, &count) == ZORV_OK, "count");
    // Seeded by the input's size, so the same input repeats the same reads and a finding can be
    // reproduced.
    std::mt19937 rng(static_cast<unsigned>(bytes.size()));
    for (uint32_t m = 0; m < count; ++m)
    {
        const char* name = nullptr;
        zorv_member_kind kind;
        uint64_t size = 0;
        uint32_t frame = 0, crc = 0, found = 0;
        unsigned char md5[16], sha1[20];
        LIB_CHECK(zorv_member_name(archive, m, &name) == ZORV_OK && name, "name");
        // Names may repeat, so the search may give an earlier member with the same name, but not a
        // later one: if members 0 and 2 share a name, 0 is accepted for 2.
        LIB_CHECK(zorv_member_find(archive, name, &found) == ZORV_OK && found <= m, "find");
        LIB_CHECK(zorv_member_kind_of(archive, m, &kind) == ZORV_OK, "kind");
        LIB_CHECK(zorv_member_size(archive, m, &size) == ZORV_OK, "size");
        LIB_CHECK(zorv_member_first_frame(archive, m, &frame) == ZORV_OK, "frame");
        LIB_CHECK(zorv_member_digests(archive, m, &crc, md5, sha1) == ZORV_OK, "digests");
        Bytes whole, piece;
        for (int read = 0; read < 6; ++read)
        {
            // The extra 100 lets some reads start at or past the end: a member of 1000 bytes gets
            // offsets 0 to 1099. An empty member is read at 0.
            const uint64_t offset = size == 0 ? 0 : rng() % (size + 100);
            const std::size_t wanted = rng() % 20000;
            std::size_t got = 0;
            // Damaged data may fail to read, and ReadChecked has already checked how; there are no
            // bytes left to compare.
            if (ReadChecked(archive, m, offset, whole, wanted, got) != ZORV_OK)
                continue;
            // For example, 5000 bytes wanted at offset 900 of a 1000-byte member must give exactly
            // 100.
            LIB_CHECK(got == (offset >= size ? 0 : std::min<uint64_t>(wanted, size - offset)),
                      "a short read before the member's end");
            // The same range in two pieces: the same bytes.
            const std::size_t split = got == 0 ? 0 : rng() % got;
            // The split lies below got, so the second piece has at least one byte unless the whole
            // read was empty. With got 100 and split 30, the pieces are 30 and 70 bytes.
            std::size_t first = 0, second = 0;
            if (ReadChecked(archive, m, offset, piece, split, first) == ZORV_OK)
            {
                LIB_CHECK(first == split && Same(piece.data(), whole.data(), split),
                          "the first piece differs");
                // This reuses the buffer, so the first piece has to be compared before it. A piece
                // that fails is not held against the whole read.
                if (ReadChecked(archive, m, offset + split, piece, got - split, second) == ZORV_OK)
                    LIB_CHECK(second == got - split &&
                                  Same(piece.data(), whole.data() + split, second),
                              "the second piece differs");
            }
        }
        // Either verdict is accepted, even after good reads, because those cover only parts of the
        // member.
        const zorv_status verified = zorv_verify_member(archive, m);
        LIB_CHECK(verified == ZORV_OK || *zorv_last_error() != '\0', "verify without a message");
    }
    // The index count is one past the last member, or 0 in an empty archive. Null outputs, and a
    // read of no bytes, must still give the argument error.
    LIB_CHECK(zorv_member_name(archive, count, nullptr) == ZORV_ERROR_ARGUMENT, "past the last");
    LIB_CHECK(zorv_read(archive, count, 0, nullptr, 0, nullptr) == ZORV_ERROR_ARGUMENT, "past");
    zorv_close(archive);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes archive(data, data + size);
    Check(archive);
    Bytes resealed = archive;
    // Reseal changes its argument in place, hence the copy. A size such as 1003, which leaves 3
    // when divided by 4, keeps the header's checksum as it came.
    archive_bytes::Reseal(resealed, size % 4 == 3
                                        ? archive_bytes::RESEAL_ALL & ~archive_bytes::RESEAL_HEADER
                                        : archive_bytes::RESEAL_ALL);
    // If resealing changed nothing, a second pass would only repeat the first.
    if (resealed != archive)
        Check(resealed);
    return 0;
}
