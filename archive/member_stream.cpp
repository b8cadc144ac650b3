/*
 * Moves extents from the reader through a small pool of decoding workers and hands their bytes, in
 * order, to the hashes and then the sink. The calling thread does the reading, the giving and the
 * finishing of members, while workers only decode into the task they were given. Step drives it:
 * TakeNext makes the oldest task current, Give spends the budget on it, and FinishMember closes a
 * member once a later member's extent arrives or the extents run out. A failure is kept in
 * m_failure and ends this and later calls of Step.
 */
#include "archive/member_stream.h"

#include "archive/operation_common.h"
#include "split/pair_names.h"

#include <algorithm>
#include <system_error>

namespace
{
// Bounds how far decoding runs ahead, and with it the buffers that are in use at once.
constexpr std::size_t MAX_PENDING = 4;
// 16 MiB, that is 16,777,216 bytes; a member of exactly this size gets the thread.
constexpr ULONGLONG HASH_THREAD_MIN_SIZE = 16u << 20;

/// A whole stream, for StepToEnd.
struct CMemberReading : CMemberStream
{
    using CMemberStream::CMemberStream;
    // The budget is the largest 64-bit value, so the extent's end is what stops the step.
    ArchiveResult StepExtent() { return Step(~0ull, true); }
};

} // namespace

CMemberStream::CMemberStream(CArchiveReader& reader, Sink sink, MemberDone memberDone, int workers,
                             bool pastDamage, HashSet check)
    : m_reader(reader), m_sink(std::move(sink)), m_memberDone(std::move(memberDone)),
      m_pastDamage(pastDamage), m_check(check), m_damaged(reader.GetMembers().size(), false),
      m_pool(workers, MAX_PENDING)
{
    for (const MemberEntry& member : reader.GetMembers())
        m_total += member.size;
}

ArchiveResult CMemberStream::Step(ULONGLONG budget, bool extentEnd)
{
    while (m_failure.Succeeded() && !m_finished)
    {
        // A spent budget stops the loop only while bytes remain. When the last byte uses it up
        // exactly and extentEnd is off, the same call goes on to finish the members.
        const bool moreBytes =
            m_current || !m_tasks.empty() || m_nextExtent < m_reader.GetExtentCount();
        if (moreBytes && budget == 0)
            break;
        if (m_current)
        {
            // Give empties m_current when the extent is used up, which is how its end is seen
            // here.
            if (!Give(budget) || (!m_current && extentEnd))
                break;
        }
        else if (moreBytes)
        {
            // The result can be ignored: a failure is in m_failure, which the loop tests next.
            TakeNext();
        }
        else
        {
            // The last member with bytes is finished here, since no later extent does it, and so
            // are members after it that have no extents.
            for (; m_nextMember < m_reader.GetMembers().size() && m_failure.Succeeded();
                 ++m_nextMember)
                FinishMember(m_nextMember);
            m_finished = m_failure.Succeeded();
        }
    }
    return m_failure;
}

bool CMemberStream::Fail(ArchiveOutcome outcome, const CString& message)
{
    m_failure = Result(outcome, message);
    return false;
}

// True means go on: the damage is listed. False means that m_failure is set and the caller must
// return.
bool CMemberStream::Damage(UINT m, ArchiveOutcome outcome, const CString& message)
{
    if (!m_pastDamage)
        return Fail(outcome, message);
    m_damage.push_back({m, outcome, message});
    m_damaged[m] = true;
    return true;
}

bool CMemberStream::Fill()
{
    for (; m_nextExtent < m_reader.GetExtentCount() && !m_pool.IsFull(); ++m_nextExtent)
    {
        std::unique_ptr<Task> task;
        // A used task keeps its vectors' capacity, so reuse spares most extents a fresh
        // allocation.
        if (m_spare.empty())
            task = std::make_unique<Task>();
        else
        {
            task = std::move(m_spare.back());
            m_spare.pop_back();
        }
        task->extent = m_nextExtent;
        if (!m_reader.GetExtent(m_nextExtent, task->entry))
            return Fail(m_reader.GetErrorOutcome(), m_reader.GetErrorText());
        task->readable = m_reader.ReadStored(m_nextExtent, task->stored);
        // A reused task still carries the last extent's outcome, so it is cleared before a worker
        // sees it.
        task->ok = false;
        task->thrown = nullptr;
        if (!task->readable)
        {
            // Past damage, an extent that cannot be read is one more damaged range.
            if (!m_pastDamage)
                return Fail(m_reader.GetErrorOutcome(), m_reader.GetErrorText());
            task->why =
                m_reader.GetErrorText() + ", at " + m_reader.DescribeExtent(task->entry) + ".";
        }
        // The task stays where it is on the heap when its unique_ptr moves between containers, so
        // the worker's pointer holds until the task is destroyed.
        Task* raw = task.get();
        m_tasks.push_back(std::move(task));
        const MemberEntry& member = m_reader.GetMembers()[raw->entry.member];
        m_pool.Submit(
            [raw, &member](int)
            {
                // An unreadable extent is submitted all the same: each entry in m_tasks needs its
                // job in the pool, or TakeOldest would wait for a different task than the front
                // one.
                if (!raw->readable)
                    return;
                try
                {
                    raw->ok = CArchiveReader::DecodeExtent(member, raw->entry, raw->stored.data(),
                                                           raw->out, raw->scratch, raw->why);
                }
                catch (...)
                {
                    // Out of memory, say: not damage, and not for a worker to end the process.
                    raw->thrown = std::current_exception();
                }
            });
    }
    return true;
}

bool CMemberStream::TakeNext()
{
    if (!Fill())
        return false;
    // Only after this wait may the front task be read; until then a worker may be writing to it.
    m_pool.TakeOldest();
    std::unique_ptr<Task> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    if (task->thrown)
        std::rethrow_exception(task->thrown);
    const ExtentEntry& extent = task->entry;
    const UINT m = extent.member;
    // An extent of member 5 while m_nextMember is 2 finishes 2, 3 and 4, of which those without
    // extents are checked as empty.
    for (; m_nextMember < m; ++m_nextMember)
        if (!FinishMember(m_nextMember))
            return false;
    if (!task->ok)
    {
        const bool unreadable = !task->readable;
        if (!Damage(m, unreadable ? ArchiveOutcome::ReadFailed : ArchiveOutcome::Damaged,
                    unreadable ? task->why : m_reader.DamageText(task->entry, task->why)))
            return false;
        // Zeros of the extent's full length replace whatever a failed decode left, so later bytes
        // keep their offsets in the member.
        task->out.assign(extent.length, 0);
    }
    // FinishMember clears m_hashes, so null here means the first extent of a new member.
    if (!m_hashes)
    {
        m_hashes = std::make_unique<CImageHashes>(m_check);
        // A large member is hashed beside the decoding; a small one is not worth a thread, and
        // without one the hashing stays on this thread.
        if (m_reader.GetMembers()[m].size >= HASH_THREAD_MIN_SIZE)
        {
            try
            {
                m_hashThread = std::make_unique<CHashThread>(*m_hashes);
            }
            catch (const std::system_error&)
            {
                // No thread to be had: the bytes are hashed as they are given instead.
            }
        }
    }
    m_current = std::move(task);
    m_offset = 0;
    return Fill(); // the workers decode ahead while these bytes are given
}

bool CMemberStream::Give(ULONGLONG& budget)
{
    const std::vector<BYTE>& out = m_current->out;
    // With 300 bytes decoded, 250 given and a budget of 100, this gives 50 and leaves 50 for the
    // next extent.
    const std::size_t count =
        static_cast<std::size_t>(std::min<ULONGLONG>(budget, out.size() - m_offset));
    const BYTE* bytes = out.data() + m_offset;
    if (m_hashThread)
        m_hashThread->Update(bytes, count);
    else
        m_hashes->Update(bytes, count);
    CString why;
    if (m_sink && !m_sink(m_current->entry.member, bytes, count, why))
        return Fail(ArchiveOutcome::WriteFailed, why);
    m_offset += count;
    m_done += count;
    budget -= count;
    if (m_offset == out.size())
        m_spare.push_back(std::move(m_current)); // its buffers are grown already
    return true;
}

bool CMemberStream::FinishMember(UINT m)
{
    const MemberEntry& member = m_reader.GetMembers()[m];
    // A member without extents never passed through TakeNext, so it gets hashes of no bytes to
    // compare.
    if (!m_hashes)
        m_hashes = std::make_unique<CImageHashes>(m_check);
    // Bytes still queued on the thread must be hashed before the size and digests are taken.
    if (m_hashThread)
        m_hashThread->Drain();
    m_hashThread.reset();
    const ULONGLONG size = m_hashes->GetSize();
    const ImageDigests hex = m_hashes->Finish();
    if (!m_hashes->IsReady())
        return Fail(ArchiveOutcome::ReadFailed, m_hashes->GetErrorText());
    m_hashes.reset();
    const CString sha1 = LowerHex(member.digests.sha1.data(), 20);
    bool matches = size == member.size && hex.sha1 == sha1;
    if (m_check == HashSet::All)
        matches = matches && hex.crc32 == HexCrc32(member.digests.crc32) &&
                  hex.md5 == LowerHex(member.digests.md5.data(), 16);
    // A member with a damaged extent is listed already: its zeros cannot match.
    if (!m_damaged[m] && !matches &&
        !Damage(m, ArchiveOutcome::Mismatch,
                CString("The archive ") + Quoted(m_reader.GetPath()) + " is damaged: member " +
                    Quoted(member.name) + " does not match its size and checksums (its SHA-1 is " +
                    hex.sha1 + ", the directory holds " + sha1 + ")."))
        return false;
    CString why;
    if (m_memberDone && !m_memberDone(m, m_damaged[m], why))
        return Fail(ArchiveOutcome::WriteFailed, why);
    return true;
}

ArchiveResult ReadMembers(CArchiveReader& reader, const ArchiveProgress& progress,
                          const CMemberStream::Sink& sink,
                          const CMemberStream::MemberDone& memberDone,
                          std::vector<ArchiveDamage>* damage)
{
    // Asking for the damage list is what turns on reading past damage.
    CMemberReading stream(reader, sink, memberDone, 2, damage != nullptr);
    const ArchiveResult result = StepToEnd(stream, progress);
    if (!damage)
        return result;
    *damage = stream.GetDamage();
    // A failure that stopped the stream outranks the damage listed before it.
    return result.Succeeded() ? DamageResult(*damage) : result;
}

ArchiveResult DamageResult(const std::vector<ArchiveDamage>& damage)
{
    if (damage.empty())
        return {};
    ArchiveResult result = Result(damage.front().outcome, damage.front().message);
    // The first range is already in the message, so three ranges add "2 more ranges are damaged."
    if (damage.size() > 1)
    {
        CString more;
        if (damage.size() == 2)
            more = " 1 more range is damaged.";
        else
            more.Format(" %llu more ranges are damaged.",
                        static_cast<unsigned long long>(damage.size() - 1));
        result.message += more;
    }
    return result;
}
