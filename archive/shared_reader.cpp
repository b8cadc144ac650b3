/*
 * Serves byte ranges of archive members by decoding whole extents and copying out the parts asked
 * for. ReadAt locates each extent under the file lock, takes its bytes from the cache, which calls
 * back into Decode on a miss, and may then start decoding the following extent on a second thread.
 * Cache keys pair the reader's address with the extent number, so readers sharing a cache don't
 * mix. Decoding runs outside the cache's mutex, so hits on other extents go on meanwhile.
 */
#include "archive/shared_reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>

// A limit of 0 extents becomes 1, so that Finish never evicts the entry it has just added.
CExtentCache::CExtentCache(std::size_t extents, std::size_t bytes, ThreadStarter startThread)
    : m_maxExtents(std::max<std::size_t>(extents, 1)), m_maxBytes(bytes),
      m_startThread(std::move(startThread))
{
    if (!m_startThread)
        m_startThread = [](std::function<void()> work) { return std::thread(std::move(work)); };
}

CExtentCache::~CExtentCache()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    JoinPrefetcher(lock);
}

// Returns with the lock held again, but other threads may have changed the cache in between. The
// thread object is moved out before unlocking so that nobody else can join it too.
void CExtentCache::JoinPrefetcher(std::unique_lock<std::mutex>& lock)
{
    if (!m_prefetcher.joinable())
        return;
    // The thread takes the lock to finish: let it.
    std::thread done = std::move(m_prefetcher);
    lock.unlock();
    done.join();
    lock.lock();
}

std::list<CExtentCache::Entry>::iterator CExtentCache::Find(const Key& key)
{
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry& entry) { return entry.key == key; });
}

// Leaves the order of use alone: asking about an extent does not keep it cached longer.
bool CExtentCache::Has(const Key& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Find(key) != m_entries.end();
}

void CExtentCache::Finish(const Key& key, const DecodedExtent& bytes)
{
    m_decoding.erase(key);
    if (bytes)
    {
        m_entries.push_front({key, bytes});
        m_bytes += bytes->size();
        // Evicts from the least recently used end. With a limit of 16 MiB, three extents of 6 MiB
        // make 18, so the oldest goes and 12 remain; a single extent of 20 MiB stays. A reader
        // still copying from an evicted extent keeps its bytes alive through its shared pointer.
        while (m_entries.size() > m_maxExtents || (m_bytes > m_maxBytes && m_entries.size() > 1))
        {
            m_bytes -= m_entries.back().bytes->size();
            m_entries.pop_back();
        }
    }
    m_decoded.notify_all();
}

// Either finds the extent, waits for the thread decoding it, or claims the key and decodes it
// here. A wake-up may concern another key, hence the loop. After a failed decode the key is
// neither cached nor claimed, so a waiter tries again itself and gets its own error.
DecodedExtent CExtentCache::Get(const Key& key, const Decode& decode)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        const auto it = Find(key);
        if (it != m_entries.end())
        {
            // Moves the entry to the front as most recently used; splice leaves the iterator
            // valid.
            m_entries.splice(m_entries.begin(), m_entries, it);
            return it->bytes;
        }
        if (m_decoding.count(key) == 0)
            break;
        m_decoded.wait(lock);
    }
    m_decoding.insert(key);
    lock.unlock();
    DecodedExtent bytes = decode();
    lock.lock();
    Finish(key, bytes);
    return bytes;
}

void CExtentCache::Prefetch(const Key& key, Decode decode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_prefetching || m_decoding.count(key) != 0 || Find(key) != m_entries.end())
        return;
    // The last one is done with the lock (it cleared the flag under it): joined at once.
    if (m_prefetcher.joinable())
        m_prefetcher.join();
    try
    {
        m_prefetcher = m_startThread(
            [this, key, decode = std::move(decode)]
            {
                const DecodedExtent bytes = decode();
                std::lock_guard<std::mutex> done(m_mutex);
                Finish(key, bytes);
                m_prefetching = false;
            });
    }
    catch (const std::system_error&)
    {
        // Claimed by nobody, the extent is decoded by the read that needs it.
        return;
    }
    // Marked only once the thread has started: a key claimed without one would leave Get waiting
    // forever. The lock, held throughout, keeps the new thread from finishing before these marks
    // are set.
    m_prefetching = true;
    m_decoding.insert(key);
}

// Must run before the owner is gone: the decoding ahead may still use it, and a later reader at
// the same address would otherwise match its entries.
void CExtentCache::Forget(const void* owner)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    JoinPrefetcher(lock);
    for (auto it = m_entries.begin(); it != m_entries.end();)
    {
        if (it->key.first != owner)
        {
            ++it;
            continue;
        }
        m_bytes -= it->bytes->size();
        it = m_entries.erase(it);
    }
}

CSharedReader::CSharedReader(CArchiveReader& archive)
    : m_archive(archive), m_ownCache(std::make_unique<CExtentCache>()), m_cache(*m_ownCache),
      m_readAhead(false)
{
}

CSharedReader::CSharedReader(CArchiveReader& archive, CExtentCache& cache, bool readAhead)
    : m_archive(archive), m_cache(cache), m_readAhead(readAhead)
{
}

CSharedReader::~CSharedReader()
{
    m_cache.Forget(this);
}

DecodedExtent CSharedReader::Decode(UINT extent, ArchiveResult& failure)
{
    std::vector<BYTE> stored;
    ExtentEntry entry;
    {
        // The reader's file and its index blocks are one thread's at a time.
        std::lock_guard<std::mutex> lock(m_fileMutex);
        if (!m_archive.GetExtent(extent, entry) || !m_archive.ReadStored(extent, stored))
        {
            // Copied under the lock, since another thread's read could replace the archive's error
            // text.
            failure = {m_archive.GetErrorOutcome(), m_archive.GetErrorText(), {}};
            return nullptr;
        }
    }
    auto bytes = std::make_shared<std::vector<BYTE>>();
    std::vector<BYTE> scratch;
    CString why;
    if (!CArchiveReader::DecodeExtent(m_archive.GetMembers()[entry.member], entry, stored.data(),
                                      *bytes, scratch, why))
    {
        failure = {ArchiveOutcome::Damaged, m_archive.DamageText(entry, why), {}};
        return nullptr;
    }
    return bytes;
}

bool CSharedReader::Locate(UINT member, ULONGLONG offset, UINT& extent, ExtentEntry& entry,
                           ArchiveResult& failure)
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (m_archive.FindExtent(member, offset, extent) && m_archive.GetExtent(extent, entry))
        return true;
    failure = {m_archive.GetErrorOutcome(), m_archive.GetErrorText(), {}};
    return false;
}

bool CSharedReader::ReadAt(UINT member, ULONGLONG offset, void* buffer, UINT count, UINT& got,
                           ArchiveResult& failure)
{
    got = 0;
    const std::vector<MemberEntry>& members = m_archive.GetMembers();
    if (!m_archive.IsOpen() || member >= members.size())
    {
        failure = {ArchiveOutcome::ReadFailed, "No such member is open.", {}};
        return false;
    }
    const MemberEntry& entry = members[member];
    if (offset >= entry.size || count == 0)
        return true;
    // For a member of 250 bytes in extents of 100, a read of 200 from offset 180 wants 70: 20 from
    // the second extent, starting at its byte 80, then 50 from the third.
    const auto wanted = static_cast<UINT>(std::min<ULONGLONG>(count, entry.size - offset));
    // One past the member's last extent, so that reading ahead stops at the member's end: from
    // first extent 5 with a count of 3, extent 7 has no successor.
    const UINT end = entry.firstExtent + entry.extentCount;
    UINT extent = 0;
    ExtentEntry at;
    if (!Locate(member, offset, extent, at, failure))
        return false;
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    while (done < wanted)
    {
        if (done > 0 && !Locate(member, offset + done, extent, at, failure))
            return false;
        const DecodedExtent bytes =
            m_cache.Get({this, extent}, [&] { return Decode(extent, failure); });
        // Failures are not cached: a null extent was decoded here, and `failure` says why.
        if (!bytes)
            return false;
        const ULONGLONG from = offset + done - at.memberOffset;
        const auto n = static_cast<UINT>(std::min<ULONGLONG>(at.length - from, wanted - done));
        std::memcpy(out + done, bytes->data() + from, n);
        done += n;
        // Past the middle of an extent come to from the one before: the next one is likely read
        // soon. Random reads decode no more than they touch.
        if (m_readAhead && done == wanted && extent + 1 < end && from + n > at.length / 2 &&
            (extent == entry.firstExtent || m_cache.Has({this, extent - 1})))
            m_cache.Prefetch({this, extent + 1},
                             [this, following = extent + 1]
                             {
                                 // This can outlive the ReadAt call, so it must not write to the
                                 // caller's failure; a read that needs the extent decodes it again
                                 // and reports the error.
                                 ArchiveResult ignored;
                                 return Decode(following, ignored);
                             });
    }
    // Set only when every extent succeeded; after a failure the buffer may be partly filled while
    // got stays 0.
    got = done;
    return true;
}
