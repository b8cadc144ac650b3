#include "archive/member_stream.h"

#include "archive/operation_common.h"
#include "split/pair_names.h"

#include <algorithm>
#include <system_error>

namespace
{
constexpr std::size_t MAX_PENDING = 4;
constexpr ULONGLONG HASH_THREAD_MIN_SIZE = 16u << 20;

/// A whole stream, for StepToEnd.
struct CMemberReading : CMemberStream
{
    using CMemberStream::CMemberStream;
    ArchiveResult StepExtent() { return Step(~0ull, true); }
};

} // namespace

CMemberStream::CMemberStream(CArchiveReader& reader, Sink sink, MemberDone memberDone, int workers)
    : m_reader(reader), m_sink(std::move(sink)), m_memberDone(std::move(memberDone)),
      m_pool(workers, MAX_PENDING)
{
    for (const MemberEntry& member : reader.GetMembers())
        m_total += member.size;
}

ArchiveResult CMemberStream::Step(ULONGLONG budget, bool extentEnd)
{
    while (m_failure.Succeeded() && !m_finished)
    {
        const bool moreBytes =
            m_current || !m_tasks.empty() || m_nextExtent < m_reader.GetExtents().size();
        if (moreBytes && budget == 0)
            break;
        if (m_current)
        {
            if (!Give(budget) || (!m_current && extentEnd))
                break;
        }
        else if (moreBytes)
        {
            TakeNext();
        }
        else
        {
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

bool CMemberStream::Fill()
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
        if (!m_reader.ReadStored(m_nextExtent, task->stored))
            return Fail(m_reader.GetErrorOutcome(), m_reader.GetErrorText());
        Task* raw = task.get();
        m_tasks.push_back(std::move(task));
        const ExtentEntry& extent = extents[m_nextExtent];
        const MemberEntry& member = m_reader.GetMembers()[extent.member];
        m_pool.Submit(
            [raw, &member, &extent](int)
            {
                raw->ok = CArchiveReader::DecodeExtent(member, extent, raw->stored.data(), raw->out,
                                                       raw->scratch, raw->why);
            });
    }
    return true;
}

bool CMemberStream::TakeNext()
{
    if (!Fill())
        return false;
    m_pool.TakeOldest();
    std::unique_ptr<Task> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    if (!task->ok)
        return Fail(ArchiveOutcome::Damaged, m_reader.DamageText(task->extent, task->why));
    const UINT m = m_reader.GetExtents()[task->extent].member;
    for (; m_nextMember < m; ++m_nextMember)
        if (!FinishMember(m_nextMember))
            return false;
    if (!m_hashes)
    {
        m_hashes = std::make_unique<CImageHashes>();
        // A large member is hashed beside the decoding; a small one is not worth a thread.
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
    const std::size_t count =
        static_cast<std::size_t>(std::min<ULONGLONG>(budget, out.size() - m_offset));
    const BYTE* bytes = out.data() + m_offset;
    if (m_hashThread)
        m_hashThread->Update(bytes, count);
    else
        m_hashes->Update(bytes, count);
    CString why;
    if (m_sink && !m_sink(m_reader.GetExtents()[m_current->extent].member, bytes, count, why))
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
    if (!m_hashes)
        m_hashes = std::make_unique<CImageHashes>();
    if (m_hashThread)
        m_hashThread->Drain();
    m_hashThread.reset();
    const ULONGLONG size = m_hashes->GetSize();
    const ImageDigests& hex = m_hashes->Finish();
    MemberDigests digests;
    if (!m_hashes->IsReady() || !DigestsFromHex(hex.crc32, hex.md5, hex.sha1, digests))
        return Fail(ArchiveOutcome::ReadFailed, m_hashes->GetErrorText());
    m_hashes.reset();
    if (size != member.size || !(digests == member.digests))
        return Fail(ArchiveOutcome::Mismatch,
                    CString("The archive ") + Quoted(m_reader.GetPath()) + " is damaged: member " +
                        Quoted(member.name) +
                        " does not match its size and checksums (its SHA-1 is " +
                        LowerHex(digests.sha1.data(), 20) + ", the directory holds " +
                        LowerHex(member.digests.sha1.data(), 20) + ").");
    CString why;
    if (m_memberDone && !m_memberDone(m, why))
        return Fail(ArchiveOutcome::WriteFailed, why);
    return true;
}

ArchiveResult ReadMembers(CArchiveReader& reader, const ArchiveProgress& progress,
                          const CMemberStream::Sink& sink,
                          const CMemberStream::MemberDone& memberDone)
{
    CMemberReading stream(reader, sink, memberDone);
    return StepToEnd(stream, progress);
}
