/*
 * Packs a cue sheet with its files, a pair, or a lone image into one archive, and unpacks,
 * verifies and describes such archives. An input becomes a list of members with sequential read
 * callbacks, which WriteArchive turns into the archive. Reading back goes through one stream class
 * that decodes extents ahead on workers, hashes the bytes in order and compares each member with
 * the directory; unpacking, verifying and the checks after a pack share it. Outputs are created
 * through a COutputSet and take their final names at Commit. The stepwise forms must be begun,
 * stepped until done and then committed or abandoned.
 */
#include "archive/archive_ops.h"

#include "archive/work_pool.h"
#include "platform/core/hash.h"
#include "split/hash_thread.h"
#include "split/image_checksum.h"
#include "split/image_removal.h"
#include "split/job_outputs.h"
#include "split/pair_names.h"
#include "split/pair_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <system_error>

namespace
{
/// The largest cue sheet read: a sheet of 99 tracks is a few kilobytes.
constexpr ULONGLONG MAX_CUE_SIZE = 1u << 20;
// Decoding threads a CMemberStream gets unless its creator passes a count: the checks around a
// pack and Verify use this, while an unpack passes its own option.
constexpr int WORKERS = 2;
constexpr std::size_t MAX_PENDING = 4;
// 16 MiB (16 << 20 = 16,777,216 bytes). A member of exactly this size already gets the hashing
// thread.
constexpr ULONGLONG HASH_THREAD_MIN_SIZE = 16u << 20;
/// --best: LZMA's dictionary is 1 MiB, so half-size extents lose nothing and keep its two
/// encoders and their buffers within the memory budget.
constexpr UINT BEST_ENGINE_SECTORS = 512;

ArchiveResult Result(ArchiveOutcome outcome, const CString& message)
{
    return {outcome, message};
}

// The text ends without a full stop, so a caller can close the sentence or leave it open.
CString CouldntWrite(const CString& path, const CString& reason)
{
    return CString("Couldn't write ") + Quoted(path) + ": " + reason;
}

/// What an operation's outputs may replace: with `replaceOnly`, just those files (the ones the
/// user was asked about); never a file in `protect`.
void LimitReplacing(COutputSet& outputs, bool force,
                    const std::optional<std::vector<FileId>>& replaceOnly,
                    const std::vector<FileId>& protect)
{
    outputs.SetReplace(force);
    if (replaceOnly)
        outputs.SetReplaceOnly(*replaceOnly);
    // Handed over whatever `force` and `replaceOnly` say: callers put their own inputs in this
    // list, so that a pack cannot replace a file it reads, nor an unpack its archive.
    outputs.Protect(protect);
}

bool EndsWithIgnoringCase(const CString& text, const char* suffix)
{
    // The length is compared first, because a shorter text would give Mid a negative start. For
    // "disc.CUE" and ".cue", 8 >= 4, so the text from position 4, ".CUE", is compared and matches.
    const std::size_t n = std::strlen(suffix);
    return static_cast<std::size_t>(text.GetLength()) >= n &&
           SameNameIgnoringCase(text.Mid(text.GetLength() - static_cast<int>(n)), suffix);
}

/// Everything a pack reads: the files (open from the start, so that they are known by identity),
/// and the members they give.
struct PackInputs
{
    // `files`, `paths`, `before` and, once filled, `sha1` run in parallel: index k is the same
    // file in all of them. The members have their own numbering, as a pair gives two files but one
    // member.
    std::vector<std::unique_ptr<CFile>> files;
    std::vector<CString> paths;
    std::vector<FileStatus> before; ///< as the pack found them, for --delete
    std::vector<CString> sha1;      ///< with --delete: each file's SHA-1 as the pack found it
    // Kept here because the member's read callback holds a reference to it; it must stay open
    // until the archive is written.
    std::unique_ptr<CPairReader> pair;
    // The cue sheet's member reads from this string by reference, so it must be neither changed
    // nor moved once the member is added.
    std::string cueText;
    // Members hold pointers to these elements, so the vector must not grow after ParseCueSheet has
    // filled it.
    std::vector<CueFile> cue;
    std::vector<PackMember> members;
    // The mode the archive is created with, taken from the first file opened. 0644 stands only
    // until then.
    unsigned permissions = 0644;
};

/// Opens `path` as one more input; its index among the files, or a failure.
bool OpenInput(CFileSystem& fs, const CString& path, PackInputs& inputs, ArchiveResult& result)
{
    // The file joins the lists only after both the open and the status succeed, so the parallel
    // vectors never differ in length.
    auto file = fs.NewFile();
    FileStatus status;
    if (!file->Open(path, CFile::modeRead) || !file->GetStatus(status))
    {
        result = Result(ArchiveOutcome::ReadFailed,
                        CString("Couldn't open ") + Quoted(path) + ": " + file->GetErrorText());
        return false;
    }
    if (inputs.files.empty())
        inputs.permissions = status.permissions;
    inputs.files.push_back(std::move(file));
    inputs.paths.push_back(path);
    inputs.before.push_back(status);
    return true;
}

/// Reads a file's bytes in order, checking at its end that it did not grow.
std::function<bool(BYTE*, UINT, CString&)> FileReader(CFile& file, const CString& path,
                                                      ULONGLONG size)
{
    // The count is shared on the heap because std::function may be copied: all copies then go on
    // from one position, as they do in the file itself.
    auto read = std::make_shared<ULONGLONG>(0);
    return [&file, path, size, read](BYTE* buffer, UINT count, CString& why)
    {
        const UINT got = file.Read(buffer, count);
        *read += got;
        BYTE extra = 0;
        // A short read fails at once. When the count reaches `size`, one more byte is tried, and
        // getting it means the file grew. With size 100 and reads of 60 and 40, the first stops at
        // 60 < 100 without a probe; the second reaches 100 and must find nothing after it.
        if (got == count && (*read < size || file.Read(&extra, 1) == 0) && !file.HasFailed())
            return true;
        // Without an error from the file itself, the only cause left is a length other than the
        // one measured when the member was added.
        why = CString("Couldn't read ") + Quoted(path) + ": " +
              (file.HasFailed() ? file.GetErrorText()
                                : CString("it changed length while it was read"));
        return false;
    };
}

// Opens `path` and adds it as a member whose bytes come straight from the file. `kind` is a
// request: without a cue sheet, Sectors falls back to Bytes when neither the length nor the first
// bytes fit raw sectors. `cue`, when given, must point into inputs.cue, because the member keeps
// the pointer.
bool AddFileMember(CFileSystem& fs, const CString& path, const CString& name, MemberKind kind,
                   const CueFile* cue, PackInputs& inputs, ArchiveResult& result)
{
    if (!OpenInput(fs, path, inputs, result))
        return false;
    // A reference to the file object, not to the vector's slot, so it stays valid when later
    // inputs make the vector grow.
    CFile& file = *inputs.files.back();
    ULONGLONG size = 0;
    if (!file.GetLength64(size))
    {
        result = Result(ArchiveOutcome::ReadFailed,
                        CString("Couldn't read ") + Quoted(path) + ": " + file.GetErrorText());
        return false;
    }
    if (size > MAX_MEMBER_SIZE)
    {
        result = Result(ArchiveOutcome::BadInput, Quoted(path) + " is too large for an archive.");
        return false;
    }
    // For example, 1000 sectors of 2048 bytes make 2,048,000 bytes, which leaves 1760 over when
    // divided by 2352. Such an image is kept as Sectors only if it starts with the sync pattern,
    // as a raw image with a cut-off end would.
    if (kind == MemberKind::Sectors && !cue && size % SECTOR_SIZE != 0)
    {
        // Without a cue sheet an image is one of raw sectors when its length or its start say so.
        BYTE sync[SYNC_SIZE]{};
        const bool synced = file.Read(sync, SYNC_SIZE) == SYNC_SIZE &&
                            std::memcmp(sync, SYNC_PATTERN.data(), SYNC_SIZE) == 0;
        // The member's reader goes on from the file's current position, so the bytes just probed
        // would otherwise be missing from the member.
        file.SeekToBegin();
        if (!synced)
            kind = MemberKind::Bytes;
    }
    inputs.members.push_back({name, kind, size, FileReader(file, path, size), cue});
    return true;
}

bool CheckName(const CString& name, const CString& from, ArchiveResult& result)
{
    const CString why = CheckMemberName(name);
    if (why.IsEmpty())
        return true;
    result = Result(ArchiveOutcome::BadName,
                    from + " names " + Quoted(name) + ", which " + why + "; it cannot be packed.");
    return false;
}

// Turns the input path into files and members, choosing by the name's ending: a cue sheet gives
// itself and then the files it names in their order, a ".mode" file gives the one image its pair
// rebuilds, and anything else is taken as an image. On false, `result` holds the reason and
// `inputs` may be partly filled.
bool ResolveInputs(CFileSystem& fs, const CString& input, PackInputs& inputs, ArchiveResult& result)
{
    CString folder, name;
    SplitPath(input, folder, name);
    if (IsCueSheetPath(name))
    {
        if (!CheckName(name, "The cue sheet's own name", result) ||
            !OpenInput(fs, input, inputs, result))
            return false;
        CFile& file = *inputs.files.back();
        ULONGLONG size = 0;
        // The bound is checked before the buffer is sized, and it also keeps the cast to UINT
        // below from cutting the size.
        if (!file.GetLength64(size) || size > MAX_CUE_SIZE)
        {
            result = Result(ArchiveOutcome::BadInput, CString("The cue sheet ") + Quoted(input) +
                                                          " is too large or unreadable.");
            return false;
        }
        inputs.cueText.resize(static_cast<std::size_t>(size));
        // A short read also fails, so the text parsed and packed has the full length measured
        // above.
        if (file.Read(inputs.cueText.data(), static_cast<UINT>(size)) != size)
        {
            result = Result(ArchiveOutcome::ReadFailed,
                            CString("Couldn't read ") + Quoted(input) + ": " + file.GetErrorText());
            return false;
        }
        CString why;
        if (!ParseCueSheet(inputs.cueText, inputs.cue, why))
        {
            result = Result(ArchiveOutcome::BadInput, CString("The cue sheet ") + Quoted(input) +
                                                          " cannot be read: " + why + ".");
            return false;
        }
        const std::string& text = inputs.cueText;
        auto at = std::make_shared<std::size_t>(0);
        // The sheet is packed from the text that was parsed, not read again from disk, so the
        // stored sheet and the members chosen from it agree even if the file changes meanwhile.
        inputs.members.push_back({name, MemberKind::Bytes, size,
                                  [&text, at](BYTE* buffer, UINT count, CString&)
                                  {
                                      std::memcpy(buffer, text.data() + *at, count);
                                      *at += count;
                                      return true;
                                  },
                                  nullptr});
        const CString from = CString("The cue sheet ") + Quoted(input);
        for (const CueFile& cueFile : inputs.cue)
        {
            if (!CheckName(cueFile.name, from, result))
                return false;
            // The sheet itself is already the first member, so a sheet "Disc.cue" that names
            // "disc.CUE" is refused here too. Case is ignored because such names would fall on one
            // file where the file system ignores case.
            for (const PackMember& member : inputs.members)
                if (SameNameIgnoringCase(member.name, cueFile.name))
                {
                    result = Result(ArchiveOutcome::BadName,
                                    from + " names " + Quoted(cueFile.name) +
                                        " twice (or beside a name equal but for case).");
                    return false;
                }
            // Names are taken relative to the sheet's own folder, not to the current directory.
            const CString path = folder + cueFile.name;
            FileStatus status;
            if (!fs.Stat(path, status) || status.kind == FileKind::Missing)
            {
                result = Result(ArchiveOutcome::BadInput,
                                from + " names " + Quoted(cueFile.name) + ", which is missing.");
                return false;
            }
            // The cue entry goes along only for raw sectors. Other files are stored as plain bytes
            // and need no track layout.
            const bool sectors = cueFile.HoldsRawSectors();
            if (!AddFileMember(fs, path, cueFile.name,
                               sectors ? MemberKind::Sectors : MemberKind::Bytes,
                               sectors ? &cueFile : nullptr, inputs, result))
                return false;
        }
        return true;
    }
    if (EndsWithIgnoringCase(name, ".mode"))
    {
        // The member is named after the image the pair stands for, not after the ".mode" file, so
        // unpacking gives the image. The name is checked before the pair is opened.
        CString imageFolder, imageName;
        SplitPath(ImagePathForMode(input), imageFolder, imageName);
        if (!CheckName(imageName, CString("The pair ") + Quoted(input), result))
            return false;
        inputs.pair = std::make_unique<CPairReader>(fs);
        if (inputs.pair->Open(input) != JobOutcome::Succeeded)
        {
            result = Result(ArchiveOutcome::ReadFailed, inputs.pair->GetErrorText());
            return false;
        }
        // Both files of the pair are inputs: protected, and removed by --delete.
        for (const CString& path : {input, DataPathForMode(input)})
            if (!OpenInput(fs, path, inputs, result))
                return false;
        CPairReader& pair = *inputs.pair;
        auto at = std::make_shared<ULONGLONG>(0);
        // The image's bytes are rebuilt by the pair reader as they are asked for, with `at` as the
        // running offset. The two files opened above serve for identity, status and removal, not
        // for this reading.
        inputs.members.push_back({imageName, MemberKind::Sectors, pair.GetImageSize(),
                                  [&pair, at](BYTE* buffer, UINT count, CString& why)
                                  {
                                      UINT got = 0;
                                      if (!pair.Read(*at, buffer, count, got) || got != count)
                                      {
                                          why = pair.GetErrorText();
                                          return false;
                                      }
                                      *at += got;
                                      return true;
                                  },
                                  nullptr});
        return true;
    }
    // No cue sheet describes this image, so AddFileMember decides from its length and first bytes
    // whether it is stored as sectors.
    return CheckName(name, "The image's own name", result) &&
           AddFileMember(fs, input, name, MemberKind::Sectors, nullptr, inputs, result);
}

/// Reads every member of an open archive in order, decoding extents ahead on two workers: `sink`
/// sees each member's bytes in order, a slice at a time, and each member's size and digests are
/// checked against the directory at its end, before `memberDone` is told.
class CMemberStream
{
public:
    using Sink = std::function<bool(UINT, const BYTE*, std::size_t, CString&)>;
    using MemberDone = std::function<bool(UINT, CString&)>;

    /// `reader` must stay open while the stream lives.
    CMemberStream(CArchiveReader& reader, Sink sink, MemberDone memberDone, int workers = WORKERS)
        : m_reader(reader), m_sink(std::move(sink)), m_memberDone(std::move(memberDone)),
          m_pool(workers, MAX_PENDING)
    {
        // Cannot overflow: 256 members of 1 TiB each, the format's bounds, add up to 2^48 bytes.
        for (const MemberEntry& member : reader.GetMembers())
            m_total += member.size;
    }

    /// Gives up to `budget` more bytes to the sink; with `extentEnd`, stops at an extent's end
    /// too. Once every byte is given, the members not finished yet are.
    ArchiveResult Step(ULONGLONG budget, bool extentEnd)
    {
        // Each round does one thing: give bytes of the current extent, take the next extent, or
        // finish the last members. With a budget of 1000 and extents of 600 bytes, the first gives
        // 600, the second 400, and the loop stops at budget 0. With `extentEnd` it stops after the
        // first 600.
        while (m_failure.Succeeded() && !m_finished)
        {
            const bool moreBytes =
                m_current || !m_tasks.empty() || m_nextExtent < m_reader.GetExtents().size();
            // An exhausted budget stops the loop only while bytes remain. Finishing members costs
            // no budget, so the call that gives the last byte can also complete the stream.
            if (moreBytes && budget == 0)
                break;
            if (m_current)
            {
                // With `extentEnd` this also stops after the very last extent, before the last
                // member is checked. One further call does that, so callers must go by IsDone and
                // not by GetDone reaching GetTotal.
                if (!Give(budget) || (!m_current && extentEnd))
                    break;
            }
            else if (moreBytes)
            {
                // The return value is not needed: a failure is held in m_failure, which ends the
                // loop.
                TakeNext();
            }
            else
            {
                // A member is normally finished when a later member's extent arrives. That leaves
                // the last member, and empty ones after it, to be finished here; an archive
                // without extents has all its members checked here.
                for (; m_nextMember < m_reader.GetMembers().size() && m_failure.Succeeded();
                     ++m_nextMember)
                    FinishMember(m_nextMember);
                m_finished = m_failure.Succeeded();
            }
        }
        return m_failure;
    }
    bool IsDone() const { return m_finished; }
    ULONGLONG GetDone() const { return m_done; }
    ULONGLONG GetTotal() const { return m_total; }

private:
    // One extent on its way from the file through a worker to the sink. It lives on the heap, so
    // the pointer given to the worker stays good while ownership moves from m_tasks to m_current
    // or m_spare.
    struct Task
    {
        UINT extent = 0;
        std::vector<BYTE> stored, out, scratch;
        // Written by the worker along with `out` and `why`; to be read only after TakeOldest has
        // returned for this task.
        bool ok = false;
        CString why;
    };

    // Records the first failure and returns false, so that callers can return it directly. Step
    // does nothing more once m_failure is set.
    bool Fail(ArchiveOutcome outcome, const CString& message)
    {
        m_failure = Result(outcome, message);
        return false;
    }

    /// Queues the next extents for decoding while the pool has room.
    bool Fill()
    {
        const std::vector<ExtentEntry>& extents = m_reader.GetExtents();
        for (; m_nextExtent < extents.size() && !m_pool.IsFull(); ++m_nextExtent)
        {
            std::unique_ptr<Task> task;
            if (m_spare.empty())
                task = std::make_unique<Task>();
            else
            {
                task = std::move(m_spare.back());
                m_spare.pop_back();
            }
            task->extent = m_nextExtent;
            // The stored bytes are read here, on the caller's thread, and only the decoding goes
            // to the workers, so the archive's file has a single user.
            if (!m_reader.ReadStored(m_nextExtent, task->stored))
                return Fail(m_reader.GetErrorOutcome(), m_reader.GetErrorText());
            Task* raw = task.get();
            // Queued in the same order as it is submitted: TakeNext relies on the pool's oldest
            // job being the front of m_tasks.
            m_tasks.push_back(std::move(task));
            const ExtentEntry& extent = extents[m_nextExtent];
            const MemberEntry& member = m_reader.GetMembers()[extent.member];
            // The job holds references into the reader's member and extent lists, so these must
            // not change while work is pending.
            m_pool.Submit(
                [raw, &member, &extent](int)
                {
                    raw->ok = CArchiveReader::DecodeExtent(member, extent, raw->stored.data(),
                                                           raw->out, raw->scratch, raw->why);
                });
        }
        return true;
    }

    /// Waits for the oldest extent's decoding and makes it the one whose bytes are given next.
    bool TakeNext()
    {
        // Makes sure there is a task to wait for. Step calls this only when tasks are pending or
        // extents are left to queue.
        if (!Fill())
            return false;
        // The task's fields may be touched only after this wait. Taking the oldest, rather than
        // whichever is ready first, keeps the bytes in archive order.
        m_pool.TakeOldest();
        std::unique_ptr<Task> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        if (!task->ok)
            return Fail(ArchiveOutcome::Damaged, m_reader.DamageText(task->extent, task->why));
        const UINT m = m_reader.GetExtents()[task->extent].member;
        // The extent belongs to member m, so the members before it have had all their bytes. If
        // m_nextMember is 2 and m is 4, member 2 is finished with its running hashes and member 3,
        // which has no extents, as an empty one.
        for (; m_nextMember < m; ++m_nextMember)
            if (!FinishMember(m_nextMember))
                return false;
        // Missing hashes mean that this is the member's first extent, since FinishMember drops
        // them at each member's end.
        if (!m_hashes)
        {
            m_hashes = std::make_unique<CImageHashes>();
            // A large member is hashed beside the decoding; a small one is not worth a thread.
            if (m_reader.GetMembers()[m].size >= HASH_THREAD_MIN_SIZE)
                m_hashThread = std::make_unique<CHashThread>(*m_hashes);
        }
        m_current = std::move(task);
        m_offset = 0;
        return Fill(); // the workers decode ahead while these bytes are given
    }

    /// Gives the sink up to `budget` bytes of the current extent.
    bool Give(ULONGLONG& budget)
    {
        const std::vector<BYTE>& out = m_current->out;
        // At most the rest of this extent, so a slice never spans two extents or two members.
        const std::size_t count =
            static_cast<std::size_t>(std::min<ULONGLONG>(budget, out.size() - m_offset));
        const BYTE* bytes = out.data() + m_offset;
        if (m_hashThread)
            m_hashThread->Update(bytes, count);
        else
            m_hashes->Update(bytes, count);
        CString why;
        // The sink gets bytes before the member's digests are known to match. What it writes must
        // therefore stay provisional until the stream is done, as an unpack's outputs do until
        // Commit.
        if (m_sink && !m_sink(m_reader.GetExtents()[m_current->extent].member, bytes, count, why))
            return Fail(ArchiveOutcome::WriteFailed, why);
        m_offset += count;
        m_done += count;
        budget -= count;
        // Moving the task out leaves m_current null, which tells Step that the extent is used up
        // and the next one can be taken.
        if (m_offset == out.size())
            m_spare.push_back(std::move(m_current)); // its buffers are grown already
        return true;
    }

    // Compares what was given for member m with the directory, then tells m_memberDone. The
    // members must come here in order and once each, as the hashes hold the bytes since the
    // previous call.
    bool FinishMember(UINT m)
    {
        const MemberEntry& member = m_reader.GetMembers()[m];
        // A member without bytes has no hashes yet. Fresh ones give size 0 and the digests of
        // empty input, which are compared like the others.
        if (!m_hashes)
            m_hashes = std::make_unique<CImageHashes>();
        // The thread may still be hashing, so it is drained and ended before the size and digests
        // are read from the hashes it feeds.
        if (m_hashThread)
            m_hashThread->Drain();
        m_hashThread.reset();
        const ULONGLONG size = m_hashes->GetSize();
        const ImageDigests& hex = m_hashes->Finish();
        MemberDigests digests;
        if (!m_hashes->IsReady() || !DigestsFromHex(hex.crc32, hex.md5, hex.sha1, digests))
            return Fail(ArchiveOutcome::ReadFailed, m_hashes->GetErrorText());
        // `hex` refers into the hashes, so they may go only now that it has been converted.
        // Dropping them also lets the next member start afresh.
        m_hashes.reset();
        if (size != member.size || !(digests == member.digests))
            return Fail(ArchiveOutcome::Mismatch,
                        CString("The archive ") + Quoted(m_reader.GetPath()) +
                            " is damaged: member " + Quoted(member.name) +
                            " does not match its size and checksums (its SHA-1 is " +
                            LowerHex(digests.sha1.data(), 20) + ", the directory holds " +
                            LowerHex(member.digests.sha1.data(), 20) + ").");
        CString why;
        if (m_memberDone && !m_memberDone(m, why))
            return Fail(ArchiveOutcome::WriteFailed, why);
        return true;
    }

    CArchiveReader& m_reader;
    Sink m_sink;
    MemberDone m_memberDone;
    ULONGLONG m_total = 0;
    ULONGLONG m_done = 0;
    UINT m_nextExtent = 0; ///< the first extent not queued yet
    UINT m_nextMember = 0; ///< the first member not finished yet
    std::unique_ptr<Task> m_current;
    std::size_t m_offset = 0; ///< of m_current's bytes, those given already
    // Tasks whose bytes have been given. Reusing them keeps their vectors' capacity, so a long
    // archive does not allocate anew for each extent.
    std::vector<std::unique_ptr<Task>> m_spare;
    std::deque<std::unique_ptr<Task>> m_tasks;
    std::unique_ptr<CImageHashes> m_hashes;
    // Declared after m_hashes and so destroyed before it, because the thread uses those hashes.
    std::unique_ptr<CHashThread> m_hashThread;
    ArchiveResult m_failure;
    bool m_finished = false;
    CWorkPool m_pool; ///< last: stopped first, while the tasks its work writes still exist
};

/// Steps `stepper` an extent at a time to its end, telling `progress` between the steps.
template <class Stepper> ArchiveResult StepToEnd(Stepper& stepper, const ArchiveProgress& progress)
{
    // `progress` is not asked after the last step, so work that is already complete cannot be
    // refused.
    while (!stepper.IsDone())
    {
        const ArchiveResult result = stepper.StepExtent();
        if (!result.Succeeded())
            return result;
        if (!stepper.IsDone() && progress && !progress(stepper.GetDone(), stepper.GetTotal()))
            return Result(ArchiveOutcome::Abandoned, "Abandoned.");
    }
    return {};
}

/// A whole stream, for StepToEnd.
struct CMemberReading : CMemberStream
{
    using CMemberStream::CMemberStream;
    // The largest possible budget, so that only the extent's end stops the step.
    ArchiveResult StepExtent() { return Step(~0ull, true); }
};

// With an empty `sink` and `memberDone` this is a pure check: the stream still decodes, hashes and
// compares each member, and keeps nothing.
ArchiveResult ReadMembers(CArchiveReader& reader, const ArchiveProgress& progress,
                          const CMemberStream::Sink& sink,
                          const CMemberStream::MemberDone& memberDone)
{
    CMemberReading stream(reader, sink, memberDone);
    return StepToEnd(stream, progress);
}

/// Opens `archive` for an operation, with the reader's outcome on failure.
bool OpenArchive(CArchiveReader& reader, const CString& archive, ArchiveResult& result)
{
    if (reader.Open(archive) == ArchiveOutcome::Succeeded)
        return true;
    result = Result(reader.GetErrorOutcome(), reader.GetErrorText());
    return false;
}

} // namespace

CString ArchivePathFor(const CString& input)
{
    // "dir/disc.cue" gives "dir/disc.zorv". A pair is named after its image. Only a dot past the
    // first character starts an extension, so ".disc" becomes ".disc.zorv" and not a bare ".zorv".
    CString folder, name;
    SplitPath(input, folder, name);
    if (EndsWithIgnoringCase(name, ".mode"))
        name = ImagePathForMode(name);
    const int dot = name.ReverseFind('.');
    return folder + (dot > 0 ? name.Left(dot) : name) + ".zorv";
}

bool IsCueSheetPath(const CString& input)
{
    return EndsWithIgnoringCase(input, ".cue");
}

// Runs in stages: open the inputs, create the output, hash the inputs if they are to be removed,
// write, check through the same handle, commit, and only then check again by path and remove the
// inputs. A failure up to the commit discards the output. After it the archive stands, and trouble
// with removal is told in report.keptReason while the result is still success.
ArchiveResult Pack(CFileSystem& fs, const CString& input, const PackOptions& options,
                   const ArchiveProgress& progress, PackReport& report)
{
    report = PackReport{};
    report.archivePath = ArchivePathFor(input);
    PackInputs inputs;
    ArchiveResult result;
    if (!ResolveInputs(fs, input, inputs, result))
        return result;
    report.inputs = inputs.paths;
    for (const PackMember& member : inputs.members)
        report.inputBytes += member.size;

    COutputSet outputs(fs);
    // The inputs are protected by file identity, so an archive path that leads to one of them
    // under another name is covered as well.
    std::vector<FileId> protect = options.protect;
    for (const FileStatus& status : inputs.before)
        protect.push_back(status.id);
    LimitReplacing(outputs, options.force, options.replaceOnly, protect);
    CString reason;
    auto file = fs.NewFile();
    // Checked before the output is created and before the long work starts. Until Create has
    // succeeded there is nothing to clean up, so these two returns do not go through `fail`.
    if (!outputs.CheckFinal(report.archivePath, reason))
        return Result(ArchiveOutcome::Exists, CouldntWrite(report.archivePath, reason) + ".");
    if (!outputs.Create(*file, report.archivePath, inputs.permissions, reason))
        return Result(ArchiveOutcome::WriteFailed,
                      CString("Couldn't create ") + Quoted(report.archivePath) + ": " + reason);

    // The way out of each failure once the output exists. The file is closed first, because some
    // systems do not remove an open file.
    const auto fail = [&](const ArchiveResult& failed)
    {
        file->Close();
        outputs.RemoveTemporaries();
        return failed;
    };
    // Inputs that may go afterwards are hashed now: removal reads them again and compares.
    if (options.del)
        for (std::size_t k = 0; k < inputs.files.size(); ++k)
        {
            FileStatus status;
            if (fs.Stat(inputs.paths[k], status) && status.link)
                return fail(Result(ArchiveOutcome::BadInput,
                                   Quoted(inputs.paths[k]) +
                                       " is a symbolic link, and removing it would leave the "
                                       "file it leads to; name the file itself to have it "
                                       "removed"));
            CImageHashes hashes(HashSet::Sha1Only);
            CString why;
            if (!hashes.IsReady() || !HashOpenFile(*inputs.files[k], hashes, why))
                return fail(Result(ArchiveOutcome::ReadFailed, CString("Couldn't read ") +
                                                                   Quoted(inputs.paths[k]) + ": " +
                                                                   why + hashes.GetErrorText()));
            // The hashing left the file at its end, while the members' readers go on from the
            // current position and must start at byte 0.
            inputs.files[k]->SeekToBegin();
            inputs.sha1.push_back(hashes.Finish().sha1);
        }

    // A caller that sets `tuned` has its values used as they are. Otherwise `best` chooses the
    // levels and, when set, also the smaller extents.
    PackTuning tuning = options.tuning;
    if (!options.tuned)
        tuning.levels = options.best ? BEST_LEVELS : DEFAULT_LEVELS;
    if (!options.tuned && options.best)
        tuning.engineSectors = BEST_ENGINE_SECTORS; // LZMA gains nothing from more
    result =
        WriteArchive(*file, report.archivePath, inputs.members, tuning, progress, report.members);
    if (!result.Succeeded())
        return fail(result);
    // The length is taken after the flush, so that the reported size counts what was still
    // buffered.
    if (!file->Flush() || !file->GetLength64(report.archiveBytes))
        return fail(Result(ArchiveOutcome::WriteFailed, CString("Couldn't write the archive ") +
                                                            Quoted(report.archivePath) + ": " +
                                                            file->GetErrorText()));
    if (options.verify)
    {
        // The new archive, through the pack's own handle, must give every member as read.
        CArchiveReader reader(fs);
        // Read before Close and Commit, so an archive that fails the check never takes its final
        // name.
        if (reader.OpenOn(*file, report.archivePath) != ArchiveOutcome::Succeeded)
            return fail(Result(ArchiveOutcome::VerifyFailed, reader.GetErrorText()));
        const ArchiveResult check = ReadMembers(reader, {}, {}, {});
        if (!check.Succeeded())
            return fail(Result(check.outcome == ArchiveOutcome::Abandoned
                                   ? check.outcome
                                   : ArchiveOutcome::VerifyFailed,
                               check.message));
    }
    // Closing can report a write error that was held back until then, so it is checked before the
    // commit.
    if (!file->Close())
        return fail(Result(ArchiveOutcome::WriteFailed, CString("Couldn't write the archive ") +
                                                            Quoted(report.archivePath) + ": " +
                                                            file->GetErrorText()));
    CString failedPath;
    if (!outputs.Commit(failedPath, reason))
        return fail(Result(ArchiveOutcome::WriteFailed, CouldntWrite(failedPath, reason)));
    if (!options.del)
        return {};

    // Inputs go only once the committed archive reads back as what was packed.
    for (auto& input : inputs.files)
        input->Close();
    if (inputs.pair)
        inputs.pair->Close();
    // Opened anew by path: this checks the file that now bears the final name, even if the first
    // check was switched off or the file was replaced since.
    CArchiveReader reader(fs);
    ArchiveResult check;
    if (OpenArchive(reader, report.archivePath, check))
    {
        check = ReadMembers(reader, {}, {}, {});
        if (check.Succeeded() && reader.GetMembers().size() != report.members.size())
            check =
                Result(ArchiveOutcome::VerifyFailed, "The archive changed after it was written.");
        // ReadMembers proves only that the archive agrees with its own directory. Comparing with
        // the digests from the pack shows that it is the same content and not another intact
        // archive.
        for (std::size_t m = 0; check.Succeeded() && m < report.members.size(); ++m)
            if (!(reader.GetMembers()[m].digests == report.members[m].digests))
                check = Result(ArchiveOutcome::VerifyFailed,
                               "The archive changed after it was written.");
    }
    reader.Close();
    if (!check.Succeeded())
    {
        // Success with a reason: the archive was committed, and the inputs are simply left in
        // place.
        report.keptReason = check.message;
        return {};
    }
    // Each file is compared with its status and SHA-1 from the start of the pack. The first
    // refusal ends the loop, so files before it may be gone already; inputsRemoved is set only
    // when all of them went.
    for (std::size_t k = 0; k < inputs.paths.size(); ++k)
        if (bool interrupted = false;
            !RemoveReadFile(fs, inputs.paths[k], inputs.before[k], inputs.sha1[k],
                            report.archivePath, progress, reason, interrupted))
        {
            report.keptReason = Quoted(inputs.paths[k]) + ": " + reason;
            return {};
        }
    report.inputsRemoved = true;
    return {};
}

/// What an unpack holds from Begin to Commit or Abandon.
struct CUnpacker::Run
{
    explicit Run(CFileSystem& fs) : fs(fs), reader(fs), outputs(fs) {}

    CFileSystem& fs;
    CArchiveReader reader;
    COutputSet outputs;
    CString folder;
    // The archive's own mode, given to each output; 0644 stands if the archive's status cannot be
    // read.
    unsigned permissions = 0644;
    /// One output open at a time: each is created when its member starts and closed at its end.
    std::vector<std::unique_ptr<CFile>> files;
    // The member whose file is at the back of `files`. ~0u stands for none and cannot be a real
    // index, as an archive has at most 256 members.
    UINT open = ~0u;
    std::unique_ptr<CMemberStream> stream; ///< last: stopped before what its sink writes to

    CString WriteFailed(UINT m, const CString& why) const
    {
        return CouldntWrite(folder + reader.GetMembers()[m].name, why);
    }
    // The file is added to the list before it is created, so Abandon can close it whatever happens
    // next.
    bool Create(UINT m, CString& why)
    {
        files.push_back(fs.NewFile());
        open = m;
        CString reason;
        if (outputs.Create(*files.back(), folder + reader.GetMembers()[m].name, permissions,
                           reason))
            return true;
        why = WriteFailed(m, reason);
        return false;
    }
    bool Write(UINT m, const BYTE* bytes, std::size_t count, CString& why)
    {
        // The stream gives members in order and finishes one before it gives bytes of the next, so
        // a different index means a new member whose predecessor is closed.
        if (open != m && !Create(m, why))
            return false;
        if (files.back()->Write(bytes, static_cast<UINT>(count)))
            return true;
        why = WriteFailed(m, files.back()->GetErrorText());
        return false;
    }
    bool MemberDone(UINT m, CString& why)
    {
        // Write was never called for a member without bytes, so `open` still names an earlier one
        // and the empty file has to be made here.
        if (open != m && !Create(m, why)) // an empty member
            return false;
        // Reached only after the member's size and digests matched. A late write error shows up
        // here and fails the unpack before anything is committed.
        if (files.back()->Flush() && files.back()->Close())
            return true;
        why = WriteFailed(m, files.back()->GetErrorText());
        return false;
    }
};

CUnpacker::CUnpacker(CFileSystem& fs) : m_fs(fs) {}

// An unpack that was begun but not committed leaves no outputs behind when the object goes.
CUnpacker::~CUnpacker()
{
    Abandon();
}

// Opens the archive and checks each output path before writing any. m_run is set only at the very
// end, so after a failed Begin the other calls find nothing to work on.
ArchiveResult CUnpacker::Begin(const CString& archive, const UnpackOptions& options)
{
    Abandon();
    m_outputPaths.clear();
    auto run = std::make_unique<Run>(m_fs);
    ArchiveResult result;
    if (!OpenArchive(run->reader, archive, result))
        return result;
    FileStatus status;
    if (m_fs.Stat(archive, status))
        run->permissions = status.permissions;
    CString name;
    SplitPath(archive, run->folder, name);

    std::vector<FileId> protect = options.protect;
    protect.push_back(run->reader.GetFileId());
    LimitReplacing(run->outputs, options.force, options.replaceOnly, protect);
    // The list is completed before the check below, so it names all the outputs even when Begin
    // returns Exists for one of them.
    for (const MemberEntry& member : run->reader.GetMembers())
        m_outputPaths.push_back(run->folder + member.name);
    CString reason;
    for (const CString& path : m_outputPaths)
        if (!run->outputs.CheckFinal(path, reason))
            return Result(ArchiveOutcome::Exists, CouldntWrite(path, reason) + ".");
    // The callbacks refer to the Run object itself, which stays where it is when the unique_ptr is
    // moved into m_run.
    Run& r = *run;
    run->stream = std::make_unique<CMemberStream>(
        run->reader,
        [&r](UINT m, const BYTE* bytes, std::size_t count, CString& why)
        { return r.Write(m, bytes, count, why); },
        [&r](UINT m, CString& why) { return r.MemberDone(m, why); }, options.workers);
    m_run = std::move(run);
    return {};
}

// A failed step abandons the unpack at once and returns its reason; later calls find no run and
// return Abandoned. The result is a copy, so it outlives the stream that Abandon destroys.
ArchiveResult CUnpacker::Stepped(ULONGLONG budget, bool extentEnd)
{
    if (!m_run)
        return Result(ArchiveOutcome::Abandoned, "Abandoned.");
    const ArchiveResult result = m_run->stream->Step(budget, extentEnd);
    if (!result.Succeeded())
        Abandon();
    return result;
}

ArchiveResult CUnpacker::Step(ULONGLONG budget)
{
    return Stepped(budget, false);
}

ArchiveResult CUnpacker::StepExtent()
{
    return Stepped(~0ull, true);
}

bool CUnpacker::IsDone() const
{
    return m_run && m_run->stream->IsDone();
}

ULONGLONG CUnpacker::GetDone() const
{
    return m_run ? m_run->stream->GetDone() : 0;
}

ULONGLONG CUnpacker::GetTotal() const
{
    return m_run ? m_run->stream->GetTotal() : 0;
}

ArchiveResult CUnpacker::Commit(std::vector<CString>& written)
{
    written.clear();
    // Refused until the stream has checked the last member, so unverified bytes never reach a
    // final name. Before Begin or after Abandon, IsDone is false as well.
    if (!IsDone())
        return Result(ArchiveOutcome::Abandoned, "Abandoned.");
    CString failedPath, reason;
    if (!m_run->outputs.Commit(failedPath, reason))
    {
        Abandon();
        return Result(ArchiveOutcome::WriteFailed, CouldntWrite(failedPath, reason));
    }
    // Copied out before the run, which owns the output set, is released.
    written = m_run->outputs.FinalPaths();
    m_run.reset();
    return {};
}

void CUnpacker::Abandon()
{
    if (!m_run)
        return;
    m_run->stream.reset(); // its workers stop before the files go
    for (auto& file : m_run->files)
        file->Close();
    m_run->outputs.RemoveTemporaries();
    m_run.reset();
}

ArchiveResult Unpack(CFileSystem& fs, const CString& archive, const UnpackOptions& options,
                     const ArchiveProgress& progress, std::vector<CString>& written)
{
    written.clear();
    // If `progress` refuses, StepToEnd returns without touching the unpack; the destructor then
    // closes and removes what was written.
    CUnpacker unpacker(fs);
    ArchiveResult result = unpacker.Begin(archive, options);
    if (result.Succeeded())
        result = StepToEnd(unpacker, progress);
    if (result.Succeeded())
        result = unpacker.Commit(written);
    return result;
}

CPackJob::CPackJob(CFileSystem& fs) : m_fs(fs) {}

CPackJob::~CPackJob()
{
    Abandon();
}

// Starts the pack on its own thread and returns when it first reports progress or ends. The two
// threads take turns: m_packsTurn says who may run, and the pack waits inside its progress
// callback between steps. An earlier pack is abandoned first.
void CPackJob::Begin(const CString& input, const PackOptions& options)
{
    Abandon();
    std::unique_lock lock(m_mutex);
    m_abandon = false;
    m_finished = false;
    m_done = m_total = 0;
    m_result = {};
    m_report = {};
    // Set before the thread starts, so that the wait below does not end before the pack has had
    // its turn.
    m_packsTurn = true;
    const auto progress = [this](ULONGLONG done, ULONGLONG total)
    {
        std::unique_lock lock(m_mutex);
        // Once abandoned, the pack is refused without giving the turn back. The turn returns only
        // when the pack has ended, so Abandon waits through its cleaning up.
        if (m_abandon)
            return false;
        m_done = done;
        m_total = total;
        m_packsTurn = false;
        m_changed.notify_all();
        // The wait releases the mutex, which lets the other side read the counts and call Step or
        // Abandon.
        m_changed.wait(lock, [this] { return m_packsTurn; });
        return !m_abandon;
    };
    try
    {
        // The input, options and callback are captured by copy, because Begin returns while the
        // pack is still using them.
        m_thread = std::thread(
            [this, input, options, progress]
            {
                PackReport report;
                const ArchiveResult result = Pack(m_fs, input, options, progress, report);
                std::lock_guard lock(m_mutex);
                m_result = result;
                m_report = report;
                m_finished = true;
                m_packsTurn = false;
                m_changed.notify_all();
            });
    }
    catch (const std::system_error& error)
    {
        // No thread was started, so the job is marked finished with this failure and there is
        // nothing to join.
        m_result =
            Result(ArchiveOutcome::WriteFailed, CString("Couldn't start packing: ") + error.what());
        m_finished = true;
        m_packsTurn = false;
        return;
    }
    m_changed.wait(lock, [this] { return !m_packsTurn; });
    // A small pack can end without ever pausing. Its thread is joined here, so a joinable m_thread
    // means a pack that is paused halfway.
    if (m_finished)
    {
        lock.unlock();
        m_thread.join();
    }
}

// Lets the pack run until it pauses or ends. The caller must hold the lock, and the pack must be
// unfinished: with no pack left to give the turn back, the wait would not end.
void CPackJob::HandOver(std::unique_lock<std::mutex>& lock)
{
    m_packsTurn = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_packsTurn; });
}

void CPackJob::Step()
{
    std::unique_lock lock(m_mutex);
    if (m_finished)
        return;
    HandOver(lock);
    if (m_finished)
    {
        lock.unlock();
        m_thread.join();
    }
}

bool CPackJob::IsDone() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

ULONGLONG CPackJob::GetDone() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

ULONGLONG CPackJob::GetTotal() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

void CPackJob::Abandon()
{
    std::unique_lock lock(m_mutex);
    // A thread that has finished was joined in Begin or Step, so this is also the way out when
    // nothing is running or has ever been started.
    if (!m_thread.joinable())
        return;
    // The pack sees its progress refused and removes what it wrote.
    m_abandon = true;
    // Wakes the pack inside its callback, which now returns false, and waits until the thread has
    // stored its result.
    HandOver(lock);
    lock.unlock();
    m_thread.join();
}

ArchiveResult Verify(CFileSystem& fs, const CString& archive, const ArchiveProgress& progress,
                     std::vector<MemberEntry>& members)
{
    members.clear();
    CArchiveReader reader(fs);
    ArchiveResult result;
    if (!OpenArchive(reader, archive, result))
        return result;
    // Filled as soon as the archive opens, so the caller has the directory even when the check
    // that follows fails.
    members = reader.GetMembers();
    return ReadMembers(reader, progress, {}, {});
}

// Works from the header, directory and index alone: no extent is decoded, so success here says
// nothing about the members' bytes.
ArchiveResult Describe(CFileSystem& fs, const CString& archive, ArchiveDescription& description)
{
    description = ArchiveDescription{};
    CArchiveReader reader(fs);
    ArchiveResult result;
    if (!OpenArchive(reader, archive, result))
        return result;
    description.major = reader.GetHeader().major;
    description.minor = reader.GetHeader().minor;
    description.archiveBytes = reader.GetArchiveSize();
    for (const MemberEntry& member : reader.GetMembers())
    {
        MemberDescription d;
        d.entry = member;
        d.extents = member.extentCount;
        // A member's extents are consecutive in the index: firstExtent 5 with extentCount 3 covers
        // entries 5, 6 and 7.
        for (UINT k = member.firstExtent; k < member.firstExtent + member.extentCount; ++k)
        {
            const ExtentEntry& e = reader.GetExtents()[k];
            for (const ChunkEntry* chunk : {&e.a, &e.b})
            {
                // The codec's value is the array index: Store is 0, Zstd 1, Lzma 2 and Flac 3. The
                // two chunks of an extent may use different codecs, so each is counted on its own.
                const auto codec = static_cast<std::size_t>(chunk->codec);
                d.bytesByCodec[codec] += chunk->size;
                d.storedByCodec[codec] += chunk->stored;
                d.storedBytes += chunk->stored;
            }
        }
        description.members.push_back(d);
    }
    return {};
}

CString CatalogueLine(const MemberEntry& member)
{
    CString line;
    // The name comes last because it may hold spaces; the fields before it do not, so a line can
    // still be split. The hex fields have 8, 32 and 40 digits.
    line.Format("%llu  %s  %s  %s  %s", static_cast<unsigned long long>(member.size),
                HexCrc32(member.digests.crc32).c_str(),
                LowerHex(member.digests.md5.data(), 16).c_str(),
                LowerHex(member.digests.sha1.data(), 20).c_str(), member.name.c_str());
    return line;
}
