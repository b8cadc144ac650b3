#pragma once

// Packing in steps, for the window's timer.

#include "archive/pack.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

/// Packing on a thread of its own, for a caller that cannot wait for all of it (the window's
/// timer): Begin returns at the pack's first report of progress (a block of member bytes read) or
/// at its end, so that failures of set-up are known; from then on the pack runs by itself, and the
/// caller looks at its progress whenever it likes. Cancel asks it to stop at its next report;
/// Abandon (or destroying the job) also waits until it has: no archive, no temporary file.
///   CPackJob pack(fs);
///   pack.Begin("game.cue", options);
///   while (!pack.IsDone())
///       show pack.GetDone() of pack.GetTotal();
///   pack.GetResult(), pack.GetReport();
class CPackJob
{
public:
    /// `fileSystem` must outlive the job.
    explicit CPackJob(CFileSystem& fileSystem = CFileSystem::Disk());
    ~CPackJob();
    CPackJob(const CPackJob&) = delete;
    CPackJob& operator=(const CPackJob&) = delete;

    void Begin(const CString& input, const PackOptions& options);
    /// True once the pack has ended; its thread is joined then.
    bool IsDone() const;
    /// Member bytes read so far, and of all members.
    ULONGLONG GetDone() const { return m_done; }
    ULONGLONG GetTotal() const { return m_total; }
    /// Once done: what Pack returned, and its report.
    const ArchiveResult& GetResult() const { return m_result; }
    const PackReport& GetReport() const { return m_report; }
    /// Asks the pack to stop at its next report, without waiting; any thread may.
    void Cancel() { m_cancel = true; }
    /// Stops the pack and waits until it has left nothing behind.
    void Abandon();

private:
    CFileSystem& m_fs;
    mutable std::mutex m_mutex;
    std::condition_variable m_reported;
    bool m_firstReport = false; ///< or the end, whichever came first
    bool m_finished = true;
    std::atomic<bool> m_cancel{false};
    std::atomic<ULONGLONG> m_done{0};
    std::atomic<ULONGLONG> m_total{0};
    ArchiveResult m_result;
    PackReport m_report;
    mutable std::thread m_thread;
};
