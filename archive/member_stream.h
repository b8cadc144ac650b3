#pragma once

// Reading every member of an open archive in order, as unpack, verify and the pack's read-back
// do: extents are decoded ahead on worker threads, and each member is checked against the
// directory's size and digests at its end.

#include "archive/archive_reader.h"
#include "archive/operation_common.h"
#include "archive/work_pool.h"
#include "jobs/hash_thread.h"
#include "split/image_checksum.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

/// Reads every member of an open archive in order, decoding extents ahead on two workers: `sink`
/// sees each member's bytes in order, a slice at a time, and each member's size and digests are
/// checked against the directory at its end, before `memberDone` is told.
class CMemberStream
{
public:
    using Sink = std::function<bool(UINT, const BYTE*, std::size_t, CString&)>;
    using MemberDone = std::function<bool(UINT, CString&)>;

    /// `reader` must stay open while the stream lives.
    CMemberStream(CArchiveReader& reader, Sink sink, MemberDone memberDone, int workers = 2);

    /// Gives up to `budget` more bytes to the sink; with `extentEnd`, stops at an extent's end
    /// too. Once every byte is given, the members not finished yet are.
    ArchiveResult Step(ULONGLONG budget, bool extentEnd);
    bool IsDone() const { return m_finished; }
    ULONGLONG GetDone() const { return m_done; }
    ULONGLONG GetTotal() const { return m_total; }

private:
    struct Task
    {
        UINT extent = 0;
        std::vector<BYTE> stored, out, scratch;
        bool ok = false;
        CString why;
    };

    bool Fail(ArchiveOutcome outcome, const CString& message);
    /// Queues the next extents for decoding while the pool has room.
    bool Fill();
    /// Waits for the oldest extent's decoding and makes it the one whose bytes are given next.
    bool TakeNext();
    /// Gives the sink up to `budget` bytes of the current extent.
    bool Give(ULONGLONG& budget);
    bool FinishMember(UINT m);

    CArchiveReader& m_reader;
    Sink m_sink;
    MemberDone m_memberDone;
    ULONGLONG m_total = 0;
    ULONGLONG m_done = 0;
    UINT m_nextExtent = 0; ///< the first extent not queued yet
    UINT m_nextMember = 0; ///< the first member not finished yet
    std::unique_ptr<Task> m_current;
    std::size_t m_offset = 0; ///< of m_current's bytes, those given already
    std::vector<std::unique_ptr<Task>> m_spare;
    std::deque<std::unique_ptr<Task>> m_tasks;
    std::unique_ptr<CImageHashes> m_hashes;
    std::unique_ptr<CHashThread> m_hashThread;
    ArchiveResult m_failure;
    bool m_finished = false;
    CWorkPool m_pool; ///< last: stopped first, while the tasks its work writes still exist
};

/// Steps `stepper` an extent at a time to its end, telling `progress` between the steps.
template <class Stepper> ArchiveResult StepToEnd(Stepper& stepper, const ArchiveProgress& progress)
{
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

/// Reads every member through a CMemberStream to its end.
ArchiveResult ReadMembers(CArchiveReader& reader, const ArchiveProgress& progress,
                          const CMemberStream::Sink& sink = {},
                          const CMemberStream::MemberDone& memberDone = {});
