#pragma once

// Packing in steps, for the window's timer.

#include "archive/pack.h"

#include <condition_variable>
#include <mutex>
#include <thread>

/// Packing in steps, for a caller that cannot wait for all of it (the window's timer). Pack runs
/// on a thread of its own, but only while the caller is inside Begin or Step, which return at
/// its next report of progress (a block of member bytes read) or at its end; the two never run
/// at once, and Abandon (or destroying the job) stops it where it stands: no archive, no
/// temporary file.
///   CPackJob pack(fs);
///   pack.Begin("game.cue", options); // to the first report: failures of set-up end it here
///   while (!pack.IsDone())
///       pack.Step();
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
    void Step();
    bool IsDone() const;
    /// Member bytes read so far, and of all members.
    ULONGLONG GetDone() const;
    ULONGLONG GetTotal() const;
    /// Once done: what Pack returned, and its report.
    const ArchiveResult& GetResult() const { return m_result; }
    const PackReport& GetReport() const { return m_report; }
    void Abandon();

private:
    /// Lets the pack thread run until it reports progress or ends.
    void HandOver(std::unique_lock<std::mutex>& lock);

    CFileSystem& m_fs;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_packsTurn = false;
    bool m_abandon = false;
    bool m_finished = true;
    ULONGLONG m_done = 0;
    ULONGLONG m_total = 0;
    ArchiveResult m_result;
    PackReport m_report;
    std::thread m_thread;
};
