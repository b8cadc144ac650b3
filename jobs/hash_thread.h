#pragma once

// Feeds a CImageHashes on a thread of its own, so that hashing an image overlaps with the job
// that reads or writes it. Bytes are copied into a few fixed blocks: memory stays bounded
// whatever the image's size, and the producer waits when the hashing falls behind.

#include "platform/core/hash.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// Starts the thread that runs `work`; throws std::system_error when the system has none to
/// give. In a translation unit of its own (hash_thread_start.cpp), so that a test program can
/// link one that fails.
std::thread StartHashThread(std::function<void()> work);

class CHashThread
{
public:
    /// `hashes` must outlive this object; it is updated only on the thread until Drain().
    /// Throws std::system_error when no thread can be started.
    explicit CHashThread(CImageHashes& hashes);
    /// Stops the thread; bytes not hashed yet are dropped.
    ~CHashThread();
    CHashThread(const CHashThread&) = delete;
    CHashThread& operator=(const CHashThread&) = delete;

    void Update(const void* data, std::size_t size);
    /// Returns once every byte given so far has gone through the hashes.
    void Drain();

private:
    static constexpr std::size_t BLOCK_SIZE = 1 << 20;
    static constexpr std::size_t BLOCK_COUNT = 4;

    void Run();
    void Hand(std::vector<unsigned char>* block);

    CImageHashes& m_hashes;
    std::array<std::vector<unsigned char>, BLOCK_COUNT> m_blocks;
    std::vector<unsigned char>* m_filling =
        nullptr; ///< the producer's; the rest are queued or free
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<unsigned char>*> m_full;
    std::deque<std::vector<unsigned char>*> m_free;
    bool m_busy = false; ///< the thread is hashing a block outside the lock
    bool m_stop = false;
    std::thread m_thread;
};
