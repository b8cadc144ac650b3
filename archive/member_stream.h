#pragma once

// Reading every member of an open archive in order, as unpack, verify and the pack's read-back
// do: extents are decoded ahead on worker threads, and each member is checked against the
// directory's size and digests at its end. Reading past damage (verify, unpack --salvage) goes on
// after an extent that cannot be read or decoded, gives zeros for its bytes, and lists it.

#include "archive/archive_reader.h"
#include "archive/operation_common.h"
#include "archive/work_pool.h"
#include "jobs/hash_thread.h"
#include "split/image_checksum.h"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

/// A damaged range of a member: an extent that could not be read or decoded, or a whole member
/// whose bytes do not give its size and digests.
struct ArchiveDamage
{
    UINT member = 0;
    ArchiveOutcome outcome = ArchiveOutcome::Damaged;
    /// Names the archive, the member and its sectors or bytes, and the damage.
    CString message;
};

/// Reads every member of an open archive in order, decoding extents ahead on two workers: `sink`
/// sees each member's bytes in order, a slice at a time, and each member's size and digests (all
/// three, or with `HashSet::Sha1Only` its SHA-1 alone) are checked against the directory at its
/// end, before `memberDone` is told (whether the member is damaged, when reading past damage). An
/// exception thrown while decoding travels to the caller.
class CMemberStream
{
public:
    using Sink = std::function<bool(UINT, const BYTE*, std::size_t, CString&)>;
    using MemberDone = std::function<bool(UINT, bool damaged, CString&)>;

    /// `reader` must stay open while the stream lives. With `pastDamage`, damage does not stop
    /// the stream: GetDamage() lists it, and the bytes of a damaged extent are zeros.
    CMemberStream(CArchiveReader& reader, Sink sink, MemberDone memberDone, int workers = 2,
                  bool pastDamage = false, HashSet check = HashSet::All);

    /// Gives up to `budget` more bytes to the sink; with `extentEnd`, stops at an extent's end
    /// too. Once every byte is given, the members not finished yet are.
    ArchiveResult Step(ULONGLONG budget, bool extentEnd);
    bool IsDone() const { return m_finished; }
    ULONGLONG GetDone() const { return m_done; }
    ULONGLONG GetTotal() const { return m_total; }
    /// Every damaged range found so far, in the members' order.
    const std::vector<ArchiveDamage>& GetDamage() const { return m_damage; }

private:
    struct Task
    {
        UINT extent = 0;
        ExtentEntry entry;
        std::vector<BYTE> stored, out, scratch;
        bool readable = true;
        bool ok = false;
        CString why;
        std::exception_ptr thrown;
    };

    bool Fail(ArchiveOutcome outcome, const CString& message);
    /// Queues the next extents for decoding while the pool has room.
    bool Fill();
    /// Waits for the oldest extent's decoding and makes it the one whose bytes are given next.
    bool TakeNext();
    /// Gives the sink up to `budget` bytes of the current extent.
    bool Give(ULONGLONG& budget);
    bool FinishMember(UINT m);
    /// Notes damage in member `m` when reading past it; otherwise fails with it.
    bool Damage(UINT m, ArchiveOutcome outcome, const CString& message);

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
    bool m_pastDamage;
    HashSet m_check;
    std::vector<ArchiveDamage> m_damage;
    std::vector<bool> m_damaged; ///< per member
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

/// Reads every member through a CMemberStream to its end. With `damage`, reads past damage and
/// lists it there; the result is then the first damage's outcome (and how many more there are).
ArchiveResult ReadMembers(CArchiveReader& reader, const ArchiveProgress& progress,
                          const CMemberStream::Sink& sink = {},
                          const CMemberStream::MemberDone& memberDone = {},
                          std::vector<ArchiveDamage>* damage = nullptr);

/// The result that damage found past gives: the first range's outcome and message, and how many
/// more ranges there are; success when there is none.
ArchiveResult DamageResult(const std::vector<ArchiveDamage>& damage);
