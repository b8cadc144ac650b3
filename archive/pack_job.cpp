/*
 * Runs one Pack at a time on a worker thread and hands its progress and result back to the caller.
 * Begin stops any earlier pack, resets the shared state and waits until the worker signals its
 * first progress call or its end. Byte counts and the cancel flag cross threads as atomics; the
 * result and report are written under the mutex and are complete once the thread is joined.
 */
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
    m_cancel = false;
    m_finished = false;
    m_firstReport = false;
    m_done = 0;
    m_total = 0;
    m_result = {};
    m_report = {};
    const auto progress = [this](ULONGLONG done, ULONGLONG total)
    {
        m_done = done;
        m_total = total;
        // Once the thread runs, only it writes this flag, so the test needs no lock and later
        // reports skip the mutex.
        if (!m_firstReport)
        {
            std::lock_guard lock(m_mutex);
            m_firstReport = true;
            m_reported.notify_all();
        }
        return !m_cancel;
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
                m_reported.notify_all();
            });
    }
    catch (const std::system_error& error)
    {
        m_result =
            Result(ArchiveOutcome::WriteFailed, CString("Couldn't start packing: ") + error.what());
        // No worker exists to set this: without it IsDone would never return true.
        m_finished = true;
        return;
    }
    m_reported.wait(lock, [this] { return m_firstReport || m_finished; });
    if (m_finished)
    {
        lock.unlock();
        m_thread.join();
    }
}

bool CPackJob::IsDone() const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_finished)
            return false;
    }
    // Its result is complete once the thread has ended.
    if (m_thread.joinable())
        m_thread.join();
    return true;
}

void CPackJob::Abandon()
{
    if (!m_thread.joinable())
        return;
    // The pack sees its progress refused and removes what it wrote.
    m_cancel = true;
    m_thread.join();
}
