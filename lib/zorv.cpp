// libzorv's C interface (lib/include/zorv.h) over the archive reader: CArchiveReader opens and
// checks the catalogue, CSharedReader reads ranges from any thread. No decoding of its own here.

#include "archive/archive_reader.h"
#include "archive/shared_reader.h"
#include "platform/core/hash.h"
#include "sector/cd_sector.h"
#include "zorv_version.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#include <zorv.h>

// ZORV_VERSION is the project's (CMakeLists.txt); the header's macros must follow it.
static_assert(std::string_view(ZORV_VERSION) == ZORV_VERSION_STRING,
              "zorv.h's version macros must follow the project's version");
// The public header spells out its own sector size, so that C callers need no internal header;
// this stops the build if the two ever differ.
static_assert(ZORV_SECTOR_SIZE == SECTOR_SIZE);

namespace
{
// Each thread has its own text, so a failure on one thread does not overwrite what another is
// about to read. A success does not clear it: the text means something only after a call that
// returned a failure.
thread_local std::string t_lastError;

// Copies `message`, so callers may pass text from a temporary or from a handle about to be freed.
// It must not throw, because Guarded calls it from its catch blocks, where a new exception would
// leave the C function.
zorv_status Failed(zorv_status status, const char* message)
{
    try
    {
        t_lastError = message;
    }
    catch (...)
    {
        t_lastError.clear(); // the code alone then
    }
    return status;
}

// For failures only: success has no case here and would come out as ZORV_ERROR_READ, as does any
// other outcome not listed.
zorv_status StatusOf(ArchiveOutcome outcome)
{
    switch (outcome)
    {
    case ArchiveOutcome::NotArchive:
        return ZORV_ERROR_NOT_ARCHIVE;
    case ArchiveOutcome::NewerVersion:
        return ZORV_ERROR_NEWER_VERSION;
    case ArchiveOutcome::Damaged:
        return ZORV_ERROR_DAMAGED;
    case ArchiveOutcome::Mismatch:
        return ZORV_ERROR_MISMATCH;
    case ArchiveOutcome::BadName:
        return ZORV_ERROR_BAD_NAME;
    default:
        return ZORV_ERROR_READ;
    }
}

/// Runs `body` (which returns a zorv_status), turning what it throws into a status.
template <class Body> zorv_status Guarded(Body body)
{
    // The order of the handlers matters: std::bad_alloc derives from std::exception, so caught
    // after it a lack of memory would be reported as ZORV_ERROR_READ.
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return Failed(ZORV_ERROR_MEMORY, "Out of memory.");
    }
    catch (const std::exception& e)
    {
        return Failed(ZORV_ERROR_READ, e.what());
    }
    catch (...)
    {
        return Failed(ZORV_ERROR_READ, "An unexpected failure.");
    }
}

/// The caller's bytes behind the reader's file class; the reader calls one at a time.
class CCallbackFile final : public CFile
{
public:
    CCallbackFile(zorv_read_fn read, zorv_size_fn size, void* user, const char* name)
        : m_read(read), m_size(size), m_user(user)
    {
        SetOpen(name);
    }

    // The callback takes an absolute offset, so the position is kept here. It moves only after a
    // good read and by the bytes really given, so a failed read leaves it where it was.
    UINT Read(void* buffer, UINT count) override
    {
        std::size_t got = 0;
        if (m_read(m_user, m_position, buffer, count, &got) != 0)
        {
            SetFailed("the read callback failed");
            return 0;
        }
        // A count above the request cannot describe what is in `buffer`, and it would push the
        // position past bytes nobody received. The cast to UINT below also relies on this limit.
        if (got > count)
        {
            SetFailed("the read callback claimed more bytes than asked for");
            return 0;
        }
        m_position += got;
        return static_cast<UINT>(got);
    }
    BOOL Write(const void*, UINT) override
    {
        SetFailed("it is open for reading only");
        return FALSE;
    }
    void SeekToBegin() override { m_position = 0; }
    // Any position is accepted, even one past the end; the callback finds out at the next Read.
    bool Seek(ULONGLONG position) override
    {
        m_position = position;
        return true;
    }
    bool GetLength64(ULONGLONG& length) override
    {
        // The callback needs a pointer to exactly uint64_t, which ULONGLONG need not be, so a
        // local takes the answer. The callback is asked on each call; nothing is cached.
        std::uint64_t size = 0;
        if (m_size(m_user, &size) != 0)
            return Fail("the size callback failed");
        length = size;
        return true;
    }
    // Identity and change time stay at their defaults, since the callbacks have none to give. The
    // status fails when the size callback does.
    bool GetStatus(FileStatus& status) override
    {
        status = FileStatus();
        status.kind = FileKind::Regular;
        status.permissions = 0444;
        return GetLength64(status.size);
    }
    BOOL Flush() override { return TRUE; }
    // Changes only this object's state: the bytes behind the callbacks stay the caller's to
    // release.
    BOOL Close() override
    {
        SetClosed();
        return TRUE;
    }

private:
    zorv_read_fn m_read;
    zorv_size_fn m_size;
    void* m_user;
    ULONGLONG m_position = 0;
};
} // namespace

// What the C interface's opaque handle points to. The order of the fields matters: they are
// destroyed last to first, so the shared reader goes before the reader it works on, and the reader
// before the callback file it may still refer to.
struct zorv_archive
{
    std::unique_ptr<CCallbackFile> callbacks; ///< the caller's bytes, or none: a file on disk
    CArchiveReader reader;
    std::unique_ptr<CSharedReader> shared;
};

namespace
{
// The common end of both open functions, which takes ownership of the handle. On failure the
// handle is freed on return, after Failed has copied the reader's text.
zorv_status Opened(std::unique_ptr<zorv_archive> handle, ArchiveOutcome outcome,
                   zorv_archive** archive)
{
    if (outcome != ArchiveOutcome::Succeeded)
        return Failed(StatusOf(outcome), handle->reader.GetErrorText());
    // Made before the handle is released to the caller: if this throws, the unique_ptr still frees
    // everything and `*archive` stays null.
    handle->shared = std::make_unique<CSharedReader>(handle->reader);
    *archive = handle.release();
    return ZORV_OK;
}

/// The entry of `member`, or null after setting the failure.
const MemberEntry* Member(const zorv_archive* archive, std::uint32_t member, zorv_status& status)
{
    if (!archive)
    {
        status = Failed(ZORV_ERROR_ARGUMENT, "No archive was given (a null pointer).");
        return nullptr;
    }
    const std::vector<MemberEntry>& members = archive->reader.GetMembers();
    // Members count from 0, so an archive of 3 has members 0 to 2, and asking for 3 gives "has no
    // member 3: it has 3".
    if (member >= members.size())
    {
        CString text;
        text.Format("The archive %s has no member %u: it has %u.",
                    Quoted(archive->reader.GetPath()).c_str(), member,
                    static_cast<unsigned>(members.size()));
        status = Failed(ZORV_ERROR_ARGUMENT, text);
        return nullptr;
    }
    return &members[member];
}

// `what` completes the sentence: "path" gives "No path was given (a null pointer)." The temporary
// string lives until Failed has returned, long enough to be copied.
zorv_status NullArgument(const char* what)
{
    return Failed(ZORV_ERROR_ARGUMENT,
                  (std::string("No ") + what + " was given (a null pointer).").c_str());
}

/// One field of a member into `out`: the member looked up and the place checked first.
template <class T, class Get>
zorv_status MemberField(const zorv_archive* archive, std::uint32_t member, T* out, const char* what,
                        Get get)
{
    // Member writes the status only when it returns null, so it is read only then.
    zorv_status status = ZORV_OK;
    const MemberEntry* entry = Member(archive, member, status);
    if (!entry)
        return status;
    if (!out)
        return NullArgument(what);
    *out = get(*entry);
    return ZORV_OK;
}

/// ReadAt in pieces of at most a UINT.
zorv_status ReadRange(zorv_archive* archive, std::uint32_t member, std::uint64_t offset,
                      unsigned char* buffer, std::size_t count, std::size_t& got)
{
    // A count of 0 skips the loop and succeeds without touching `buffer`, which zorv_read allows
    // to be null in that case.
    got = 0;
    while (got < count)
    {
        // ReadAt takes a UINT count, while size_t may be wider. With a 32-bit UINT, 5 GiB
        // (5368709120 bytes) is read as pieces of 4294967295 and 1073741825.
        const auto piece =
            static_cast<UINT>(std::min<std::size_t>(count - got, std::numeric_limits<UINT>::max()));
        UINT n = 0;
        ArchiveResult failure;
        if (!archive->shared->ReadAt(member, offset + got, buffer + got, piece, n, failure))
        {
            // Pieces before this one may have been read well, but the range succeeds or fails as a
            // whole, so their count is withdrawn.
            got = 0;
            return Failed(StatusOf(failure.outcome), failure.message);
        }
        got += n;
        if (n < piece)
            break; // the member's end
    }
    return ZORV_OK;
}
} // namespace

extern "C"
{

    const char* zorv_version(unsigned* number)
    {
        // For version 1.2.0 the number is 10200.
        if (number)
            *number = ZORV_VERSION_NUMBER;
        return ZORV_VERSION_STRING;
    }

    const char* zorv_last_error(void)
    {
        return t_lastError.c_str();
    }

    const char* zorv_status_text(zorv_status status)
    {
        // With no default label, a compiler that checks switches over enums can point out a status
        // added without a text. A value outside the enum reaches the return after the switch.
        switch (status)
        {
        case ZORV_OK:
            return "success";
        case ZORV_ERROR_ARGUMENT:
            return "invalid argument";
        case ZORV_ERROR_READ:
            return "read error";
        case ZORV_ERROR_NOT_ARCHIVE:
            return "not a ZORV archive";
        case ZORV_ERROR_NEWER_VERSION:
            return "archive of a newer format version";
        case ZORV_ERROR_DAMAGED:
            return "damaged archive";
        case ZORV_ERROR_MISMATCH:
            return "member does not match its checksums";
        case ZORV_ERROR_BAD_NAME:
            return "unsafe member name";
        case ZORV_ERROR_MEMORY:
            return "out of memory";
        case ZORV_ERROR_NOT_FOUND:
            return "no such member";
        }
        return "unknown status";
    }

    zorv_status zorv_open(const char* path, zorv_archive** archive)
    {
        return Guarded(
            [&]
            {
                // The place is checked and set to null before anything else can fail, so a later
                // failure, an exception included, leaves null there.
                if (!archive)
                    return NullArgument("place for the archive");
                *archive = nullptr;
                if (!path)
                    return NullArgument("path");
                auto handle = std::make_unique<zorv_archive>();
                // A statement of its own, not an argument of Opened: the order in which arguments
                // are evaluated is not fixed, and the handle could be moved away before its reader
                // was used.
                const ArchiveOutcome outcome = handle->reader.Open(path);
                return Opened(std::move(handle), outcome, archive);
            });
    }

    zorv_status zorv_open_callbacks(zorv_read_fn read, zorv_size_fn size, void* user,
                                    const char* name, zorv_archive** archive)
    {
        return Guarded(
            [&]
            {
                if (!archive)
                    return NullArgument("place for the archive");
                *archive = nullptr;
                if (!read || !size)
                    return NullArgument("read or size callback");
                if (!name)
                    name = "(callbacks)";
                auto handle = std::make_unique<zorv_archive>();
                // The handle owns the file before the reader opens on it, so the file lives as
                // long as the reader, also when opening fails.
                handle->callbacks = std::make_unique<CCallbackFile>(read, size, user, name);
                const ArchiveOutcome outcome = handle->reader.OpenOn(*handle->callbacks, name);
                return Opened(std::move(handle), outcome, archive);
            });
    }

    void zorv_close(zorv_archive* archive)
    {
        if (!archive)
            return;
        archive->shared.reset(); // before the reader it reads
        archive->reader.Close();
        // The callback file is freed only here, so it is still there while the two steps above
        // run.
        delete archive;
    }

    zorv_status zorv_member_count(const zorv_archive* archive, uint32_t* count)
    {
        if (!archive)
            return NullArgument("archive");
        if (!count)
            return NullArgument("place for the count");
        *count = static_cast<std::uint32_t>(archive->reader.GetMembers().size());
        return ZORV_OK;
    }

    zorv_status zorv_member_find(const zorv_archive* archive, const char* name, uint32_t* member)
    {
        if (!archive)
            return NullArgument("archive");
        if (!name || !member)
            return NullArgument("name or place for the member");
        const std::vector<MemberEntry>& members = archive->reader.GetMembers();
        // A scan in the archive's order with an exact comparison: "Game.cue" does not find
        // "game.cue". `*member` is written only on a match.
        for (std::size_t m = 0; m < members.size(); ++m)
            if (members[m].name.str() == name)
            {
                *member = static_cast<std::uint32_t>(m);
                return ZORV_OK;
            }
        // Composing the sentence allocates; if that runs out of memory, the caller gets
        // ZORV_ERROR_MEMORY instead of ZORV_ERROR_NOT_FOUND.
        return Guarded(
            [&]
            {
                return Failed(ZORV_ERROR_NOT_FOUND,
                              CString("The archive ") + Quoted(archive->reader.GetPath()) +
                                  " has no member named " + Quoted(name) + ".");
            });
    }

    zorv_status zorv_member_name(const zorv_archive* archive, uint32_t member, const char** name)
    {
        // The pointer leads into the archive's own entry, so the caller must not free it. The
        // lambda has to take the entry by reference: with a copy, the pointer would outlive the
        // string.
        return MemberField(archive, member, name, "place for the name",
                           [](const MemberEntry& e) { return e.name.c_str(); });
    }

    zorv_status zorv_member_kind_of(const zorv_archive* archive, uint32_t member,
                                    zorv_member_kind* kind)
    {
        return MemberField(archive, member, kind, "place for the kind",
                           [](const MemberEntry& e) {
                               // Any kind other than Sectors is given as bytes.
                               return e.kind == MemberKind::Sectors ? ZORV_MEMBER_SECTORS
                                                                    : ZORV_MEMBER_BYTES;
                           });
    }

    zorv_status zorv_member_size(const zorv_archive* archive, uint32_t member, uint64_t* size)
    {
        return MemberField(archive, member, size, "place for the size",
                           [](const MemberEntry& e) { return static_cast<uint64_t>(e.size); });
    }

    zorv_status zorv_member_first_frame(const zorv_archive* archive, uint32_t member,
                                        uint32_t* frame)
    {
        return MemberField(
            archive, member, frame, "place for the frame",
            [](const MemberEntry& e)
            { return static_cast<uint32_t>(e.kind == MemberKind::Sectors ? e.firstFrame : 0); });
    }

    zorv_status zorv_member_digests(const zorv_archive* archive, uint32_t member, uint32_t* crc32,
                                    unsigned char md5[16], unsigned char sha1[20])
    {
        zorv_status status = ZORV_OK;
        const MemberEntry* entry = Member(archive, member, status);
        if (!entry)
            return status;
        // Each place is optional, unlike in MemberField, which refuses a null one; a call with all
        // three null succeeds and only checks the member.
        if (crc32)
            *crc32 = entry->digests.crc32;
        // The array bounds in the parameter list are not enforced, as such parameters are plain
        // pointers: the caller must provide the full 16 and 20 bytes.
        if (md5)
            std::memcpy(md5, entry->digests.md5.data(), entry->digests.md5.size());
        if (sha1)
            std::memcpy(sha1, entry->digests.sha1.data(), entry->digests.sha1.size());
        return ZORV_OK;
    }

    zorv_status zorv_read(zorv_archive* archive, uint32_t member, uint64_t offset, void* buffer,
                          size_t count, size_t* got)
    {
        zorv_status status = ZORV_OK;
        // Cleared before any check, so a refused argument also leaves a count of 0.
        if (got)
            *got = 0;
        if (!Member(archive, member, status))
            return status;
        // A null buffer is accepted only for a count of 0. The clearing after a failed read
        // depends on this check.
        if (!got || (!buffer && count != 0))
            return NullArgument("buffer or place for the count");
        status = Guarded(
            [&] {
                return ReadRange(archive, member, offset, static_cast<unsigned char*>(buffer),
                                 count, *got);
            });
        // ReadRange resets the count for a failure it reports, but an exception could leave the
        // bytes of earlier pieces counted, so it is reset here for both.
        if (status != ZORV_OK)
        {
            *got = 0;
            if (count != 0)
                std::memset(buffer, 0, count); // what a failed extent left is not the member's
        }
        return status;
    }

    zorv_status zorv_verify_member(zorv_archive* archive, uint32_t member)
    {
        zorv_status status = ZORV_OK;
        const MemberEntry* entry = Member(archive, member, status);
        if (!entry)
            return status;
        return Guarded(
            [&]
            {
                CImageHashes hashes;
                // A failure of the hashing itself is reported as ZORV_ERROR_READ, not as a
                // mismatch: it says nothing about the member's bytes.
                if (!hashes.IsReady())
                    return Failed(ZORV_ERROR_READ, hashes.GetErrorText());
                std::vector<unsigned char> buffer(1u << 20);
                std::uint64_t offset = 0;
                for (;;)
                {
                    std::size_t got = 0;
                    const zorv_status read =
                        ReadRange(archive, member, offset, buffer.data(), buffer.size(), got);
                    // ReadRange has already set the message, so the status goes on as it is.
                    if (read != ZORV_OK)
                        return read;
                    hashes.Update(buffer.data(), got);
                    offset += got;
                    // A short piece marks the member's end. A member of exactly 2 MiB takes three
                    // rounds, the third getting 0 bytes and adding nothing to the hashes.
                    if (got < buffer.size())
                        break;
                }
                const ImageDigests& hex = hashes.Finish();
                MemberDigests digests;
                // Finish gives the digests as hex text, while the directory's entry holds bytes,
                // so they are converted before the comparison. IsReady is asked again because
                // hashing may have failed since the first check.
                if (!hashes.IsReady() || !DigestsFromHex(hex.crc32, hex.md5, hex.sha1, digests))
                    return Failed(ZORV_ERROR_READ, hashes.GetErrorText());
                // The message shows only the SHA-1 values; if both are equal, the difference lies
                // in the size, the CRC-32 or the MD5.
                if (offset != entry->size || !(digests == entry->digests))
                    return Failed(ZORV_ERROR_MISMATCH,
                                  CString("The archive ") + Quoted(archive->reader.GetPath()) +
                                      " is damaged: member " + Quoted(entry->name) +
                                      " does not match its size and checksums (its SHA-1 is " +
                                      LowerHex(digests.sha1.data(), 20) + ", the directory holds " +
                                      LowerHex(entry->digests.sha1.data(), 20) + ").");
                return ZORV_OK;
            });
    }

} // extern "C"
