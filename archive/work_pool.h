#pragma once

// Two workers for the packer's and the unpacker's chunks: work is queued in order, runs on
// whichever worker is free, and is taken back in the order it was queued, so the file is written
// in order. The queue is bounded, which bounds memory. Without threads the work runs at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CWorkPool
{
public:
    /// `threads` workers (none when the system cannot start them); at most `maxPending` pieces
    /// of work queued or finished but not taken back.
    CWorkPool(int threads, std::size_t maxPending);
    /// Lets running work finish and drops what has not started.
    ~CWorkPool();
    CWorkPool(const CWorkPool&) = delete;
    CWorkPool& operator=(const CWorkPool&) = delete;

    /// The number of workers (at least 1: the caller's thread when none could start).
    int GetWorkerCount() const
    {
        return m_threads.empty() ? 1 : static_cast<int>(m_threads.size());
    }
    /// Queues `work` (called with the worker's number); waits while the queue is full.
    void Submit(std::function<void(int worker)> work);
    /// Waits until the oldest queued work has run and removes it; false when none is queued.
    bool TakeOldest();
    bool IsFull() const;
    bool IsEmpty() const;

private:
    struct Item
    {
        std::function<void(int)> work;
        bool started = false;
        bool done = false;
    };
    void Run(int worker);

    std::size_t m_maxPending;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Item>> m_items;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
