/*
 * Moves the producer's bytes to one hashing thread in blocks that go round from filling to full,
 * hashed and free again. The mutex guards the two queues and the flags, while a block's contents
 * belong to whichever side holds it. The producer calls Update as often as it likes, then Drain
 * before it reads the hashes.
 */
#include "jobs/hash_thread.h"

#include <algorithm>
#include <cstring>

CHashThread::CHashThread(CImageHashes& hashes) : m_hashes(hashes)
{
    for (auto& block : m_blocks)
    {
        block.reserve(BLOCK_SIZE);
        m_free.push_back(&block);
    }
    m_filling = m_free.front();
    m_free.pop_front();
    m_thread = StartHashThread([this] { Run(); });
}

CHashThread::~CHashThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CHashThread::Update(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0)
    {
        const std::size_t count = std::min(size, BLOCK_SIZE - m_filling->size());
        m_filling->insert(m_filling->end(), bytes, bytes + count);
        bytes += count;
        size -= count;
        if (m_filling->size() == BLOCK_SIZE)
            Hand(m_filling);
    }
}

void CHashThread::Hand(std::vector<unsigned char>* block)
{
    std::unique_lock lock(m_mutex);
    m_full.push_back(block);
    m_changed.notify_all();
    // Blocks the producer while no block is free.
    m_changed.wait(lock, [this] { return !m_free.empty(); });
    m_filling = m_free.front();
    m_free.pop_front();
}

void CHashThread::Drain()
{
    if (!m_filling->empty())
        Hand(m_filling);
    std::unique_lock lock(m_mutex);
    // Run takes a block off the queue before hashing it, so an empty queue alone does not mean the
    // work is done.
    m_changed.wait(lock, [this] { return m_full.empty() && !m_busy; });
}

void CHashThread::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_changed.wait(lock, [this] { return m_stop || !m_full.empty(); });
        if (m_stop)
            return;
        std::vector<unsigned char>* block = m_full.front();
        m_full.pop_front();
        m_busy = true;
        // Unlocked, so the producer can queue blocks during the hashing.
        lock.unlock();
        m_hashes.Update(block->data(), block->size());
        block->clear();
        lock.lock();
        m_busy = false;
        m_free.push_back(block);
        m_changed.notify_all();
    }
}
