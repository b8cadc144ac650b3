#include "archive/pack_job.h"

#include "archive/operation_common.h"

#include <system_error>

CPackJob::CPackJob(CFileSystem& fs) : m_fs(fs) {}

CPackJob::~CPackJob()
{
    Abandon();
}

void CPackJob::Begin(const CString& input, const PackOptions& options)
{
    Abandon();
    std::unique_lock lock(m_mutex);
    m_abandon = false;
    m_finished = false;
    m_done = m_total = 0;
    m_result = {};
    m_report = {};
    m_packsTurn = true;
    const auto progress = [this](ULONGLONG done, ULONGLONG total)
    {
        std::unique_lock lock(m_mutex);
        if (m_abandon)
            return false;
        m_done = done;
        m_total = total;
        m_packsTurn = false;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_packsTurn; });
        return !m_abandon;
    };
    try
    {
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
        m_result =
            Result(ArchiveOutcome::WriteFailed, CString("Couldn't start packing: ") + error.what());
        m_finished = true;
        m_packsTurn = false;
        return;
    }
    m_changed.wait(lock, [this] { return !m_packsTurn; });
    if (m_finished)
    {
        lock.unlock();
        m_thread.join();
    }
}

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
    if (!m_thread.joinable())
        return;
    // The pack sees its progress refused and removes what it wrote.
    m_abandon = true;
    HandOver(lock);
    lock.unlock();
    m_thread.join();
}
