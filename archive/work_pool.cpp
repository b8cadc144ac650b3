/*
 * Runs queued work on threads while keeping the queue's order. Submit appends to one deque, Run
 * claims the first item not yet started and executes it outside the lock, and TakeOldest removes
 * only the front, so work that finishes early stays until what was queued before it is taken.
 * Workers and callers share one mutex and one condition variable.
 */
#include "archive/work_pool.h"

#include <system_error>

CWorkPool::CWorkPool(int threads, std::size_t maxPending) : m_maxPending(maxPending)
{
    for (int i = 0; i < threads; ++i)
    {
        try
        {
            m_threads.emplace_back([this, i] { Run(i); });
        }
        catch (const std::system_error&)
        {
            break; // fewer workers; with none the caller's thread does the work
        }
    }
}

CWorkPool::~CWorkPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void CWorkPool::Submit(std::function<void(int)> work)
{
    auto item = std::make_shared<Item>();
    item->work = std::move(work);
    if (m_threads.empty())
    {
        item->work(0);
        item->started = item->done = true;
        m_items.push_back(std::move(item));
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Only TakeOldest makes room: with maxPending 2 and two finished items, a thread that both
    // submits and takes must take one first, or it waits here for itself.
    m_changed.wait(lock, [this] { return m_items.size() < m_maxPending; });
    m_items.push_back(std::move(item));
    lock.unlock();
    m_changed.notify_all();
}

bool CWorkPool::TakeOldest()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_items.empty())
        return false;
    const std::shared_ptr<Item> oldest = m_items.front();
    m_changed.wait(lock, [&] { return oldest->done; });
    m_items.pop_front();
    lock.unlock();
    m_changed.notify_all();
    return true;
}

bool CWorkPool::IsFull() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size() >= m_maxPending;
}

bool CWorkPool::IsEmpty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.empty();
}

void CWorkPool::Run(int worker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        std::shared_ptr<Item> next;
        m_changed.wait(lock,
                       [&]
                       {
                           if (m_stop)
                               return true;
                           for (const std::shared_ptr<Item>& item : m_items)
                               if (!item->started)
                               {
                                   next = item;
                                   return true;
                               }
                           return false;
                       });
        if (m_stop)
            return;
        // Set before unlocking, or another worker could claim the same item.
        next->started = true;
        lock.unlock();
        next->work(worker);
        lock.lock();
        next->done = true;
        // Submitters, takers and idle workers wait on the same condition variable, so waking just
        // one could pick a thread that cannot go on.
        m_changed.notify_all();
    }
}
