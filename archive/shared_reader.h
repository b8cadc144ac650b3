#pragma once

// Any byte range of any member of an open archive, for several threads at once: the mount's file
// system threads, and CArchiveReader::ReadAt.
//
// Usage:
//   CArchiveReader archive;                      // open, and left alone while shared
//   CSharedReader reader(archive);               // or (archive, cache) to share one cache
//   UINT got; ArchiveResult failure;
//   if (!reader.ReadAt(member, offset, buffer, count, got, failure)) report failure.message;
// The stored chunks are read in turn through the archive's one file; their decoding runs outside
// that lock, on the reading thread. The decoded extents go to a small cache, the most recently
// used kept, which several readers may share so that memory stays bounded whatever is mounted.
// A thread that needs an extent another is decoding waits for it rather than decode it twice. A
// damaged extent fails every read that touches it (no byte is claimed) and is never cached.

#include "archive/archive_reader.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using DecodedExtent = std::shared_ptr<const std::vector<BYTE>>;

/// The decoded extents of one or more archives, the most recently used first, and the one
/// extent being decoded ahead of the reads. Thread-safe.
class CExtentCache
{
public:
    /// Starts `work` on a thread of its own (std::thread's constructor by default); throws
    /// std::system_error when it cannot, as that constructor does.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    /// Keeps at most `extents` extents and, beyond the most recent one, `bytes` bytes.
    explicit CExtentCache(std::size_t extents = 8, std::size_t bytes = 16u << 20,
                          ThreadStarter startThread = {});
    ~CExtentCache();
    CExtentCache(const CExtentCache&) = delete;
    CExtentCache& operator=(const CExtentCache&) = delete;

private:
    friend class CSharedReader;
    using Key = std::pair<const void*, UINT>;
    using Decode = std::function<DecodedExtent()>;
    struct Entry
    {
        Key key;
        DecodedExtent bytes;
    };

    bool Has(const Key& key);
    /// The extent of `key`, from the cache or from `decode` on this thread (null when it fails).
    DecodedExtent Get(const Key& key, const Decode& decode);
    /// Starts decoding `key` on a thread of its own unless it is cached or being decoded, or
    /// another is being decoded ahead already. When no thread can start, nothing is: the read
    /// that needs the extent decodes it then.
    void Prefetch(const Key& key, Decode decode);
    /// Waits for the decoding ahead, and drops every extent of `owner`.
    void Forget(const void* owner);

    std::list<Entry>::iterator Find(const Key& key);
    /// Under the lock: `key` decoded (null: it failed), for the readers waiting for it.
    void Finish(const Key& key, const DecodedExtent& bytes);
    void JoinPrefetcher(std::unique_lock<std::mutex>& lock);

    const std::size_t m_maxExtents;
    const std::size_t m_maxBytes;
    ThreadStarter m_startThread;
    std::mutex m_mutex;
    std::condition_variable m_decoded;
    std::list<Entry> m_entries;
    std::size_t m_bytes = 0;
    std::set<Key> m_decoding;
    std::thread m_prefetcher;
    bool m_prefetching = false;
};

/// Reads members of one open archive from any thread. Thread-safe; the archive must stay open,
/// and be used by nothing else, while the reader lives.
class CSharedReader
{
public:
    /// With its own cache; without read-ahead.
    explicit CSharedReader(CArchiveReader& archive);
    /// With `cache`, which must outlive the reader. With `readAhead`, a read past the middle of
    /// an extent, come to from the one before, starts decoding the next one: a sequential reader
    /// then finds it ready.
    CSharedReader(CArchiveReader& archive, CExtentCache& cache, bool readAhead);
    ~CSharedReader();
    CSharedReader(const CSharedReader&) = delete;
    CSharedReader& operator=(const CSharedReader&) = delete;

    const CArchiveReader& GetArchive() const { return m_archive; }

    /// Copies bytes of member `member` from `offset` on: `count` of them, fewer only at the
    /// member's end; `got` says how many. False when the archive could not be read or is damaged
    /// there: no byte is claimed, and `failure` says where.
    bool ReadAt(UINT member, ULONGLONG offset, void* buffer, UINT count, UINT& got,
                ArchiveResult& failure);

private:
    /// Extent `extent` read (in turn with the other threads) and decoded (on this one).
    DecodedExtent Decode(UINT extent, ArchiveResult& failure);
    /// The extent of `member` holding byte `offset`, and its index entry.
    bool Locate(UINT member, ULONGLONG offset, UINT& extent, ExtentEntry& entry,
                ArchiveResult& failure);

    CArchiveReader& m_archive;
    std::unique_ptr<CExtentCache> m_ownCache;
    CExtentCache& m_cache;
    const bool m_readAhead;
    std::mutex m_fileMutex; ///< the archive's file, its position, its index blocks and error text
};
