/*
 * Turns a list of members into the archive's bytes: it reads each member front to back, hashes it,
 * cuts it into extents, compresses those on a pool of workers and writes the chunks in the order
 * the extents were cut. WriteArchive does the reading, cutting and writing on the calling thread;
 * CompressExtent runs on a worker and touches only its own task and that worker's state. Chunk
 * offsets exist only once earlier chunks have been sized, so they are assigned at writing time,
 * and the directory, index and final header follow after the last chunk.
 */
#include "archive/archive_packer.h"

#include "archive/work_pool.h"
#include "platform/core/hash.h"
#include "sector/cd_sector.h"
#include "split/mode_record.h"
#include "zorv_version.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace
{
/// Sectors read from a member at a time.
constexpr UINT READ_SECTORS = 128;
/// Mean step between neighbouring samples of one channel, below which a sector is audio: data
/// read as samples jumps by a quarter of the range or more, music by far less.
constexpr long AUDIO_MEAN_STEP = 4096;

// What the extent being gathered holds. A change of kind between sectors ends the extent, since
// Engine runs become Sectors extents and Audio runs become Raw ones.
enum class RunKind
{
    // Before a member's first sector, and for the pieces of a bytes member that are not samples.
    None,
    Engine,
    Audio,
};

/// One extent on its way through a worker.
struct ExtentTask
{
    ExtentEntry extent;
    // Frame number of the member's sector 0, not of this extent's first sector; CompressExtent
    // adds the sector index to it.
    DWORD firstFrame = 0;
    std::vector<BYTE> input; ///< the member's bytes the extent covers
    // Records or raw bytes go in A, payloads in B; a Raw extent leaves B empty.
    std::vector<BYTE> storedA, storedB;
    bool failed = false;
};

/// A chunk being compressed: the smallest stored form of its bytes found yet.
class CChunkChoice
{
public:
    CChunkChoice(const std::vector<BYTE>& bytes, std::vector<BYTE>& stored, ChunkEntry& chunk)
        : m_bytes(bytes), m_stored(stored), m_chunk(chunk)
    {
        // Starts from Store with an empty buffer, so an object that never sees a successful Try
        // still finishes as a valid stored chunk.
        m_chunk.size = static_cast<UINT>(bytes.size());
        m_chunk.codec = Codec::Store;
        m_stored.clear();
    }
    /// Tries `codec` at `level` (-1: not at all); kept when smaller than anything before.
    void Try(CChunkCompressor& compressor, Codec codec, int level, std::vector<BYTE>& scratch)
    {
        if (level < 0 ||
            !compressor.Compress(codec, level, m_bytes.data(), m_bytes.size(), scratch))
            return;
        // While the codec is Store the buffer is empty and gives no size to compare with, so the
        // first result Compress accepts is taken. Later ones must be strictly smaller, and a tie
        // keeps the codec tried earlier.
        if (m_chunk.codec == Codec::Store || scratch.size() < m_stored.size())
        {
            // Swapping avoids a copy and hands the losing buffer back as scratch for the next try.
            m_stored.swap(scratch);
            m_chunk.codec = codec;
        }
    }
    /// Bytes stored so far: the input's size when no codec made it smaller.
    std::size_t Stored() const
    {
        return m_chunk.codec == Codec::Store ? m_bytes.size() : m_stored.size();
    }
    /// The choice made: stores the bytes as they are when no codec made them smaller.
    bool Finish()
    {
        // The copy is put off until here, so input that does compress is never duplicated.
        if (m_chunk.codec == Codec::Store)
            m_stored = m_bytes;
        m_chunk.stored = static_cast<UINT>(m_stored.size());
        // The checksum covers the uncompressed bytes, whichever codec won. A false return means
        // the checksum failed; a codec that failed merely falls back to another form.
        return Crc32(m_bytes.data(), m_bytes.size(), m_chunk.crc);
    }

private:
    // References only: the input must stay alive and unchanged until Finish has run.
    const std::vector<BYTE>& m_bytes;
    std::vector<BYTE>& m_stored;
    ChunkEntry& m_chunk;
};

/// A worker's state: its compressor, the sector encoder's scratch, and buffers.
struct Worker
{
    // Each worker index has its own set, so jobs running at the same time share no buffers and
    // need no lock; the buffers also keep their capacity from one extent to the next.
    CChunkCompressor compressor;
    CCdSector sector;
    std::vector<BYTE> records, payloads, scratch;
};

/// Compresses records, payloads or bytes: zstd, and LZMA too where the levels ask for it.
bool CompressGeneral(Worker& worker, const CodecLevels& levels, const std::vector<BYTE>& bytes,
                     std::vector<BYTE>& stored, ChunkEntry& chunk)
{
    CChunkChoice choice(bytes, stored, chunk);
    choice.Try(worker.compressor, Codec::Zstd, levels.zstd, worker.scratch);
    choice.Try(worker.compressor, Codec::Lzma, levels.lzma, worker.scratch);
    return choice.Finish();
}

// A Raw extent becomes one chunk, tried with the codecs its kind calls for. A Sectors extent is
// first split by the sector encoder into records and payloads, which are compressed as two
// separate chunks.
void CompressExtent(ExtentTask& task, Worker& worker, const CodecLevels& levels, bool audio)
{
    ExtentEntry& e = task.extent;
    e.hasCrc = true;
    if (e.kind == ExtentKind::Raw)
    {
        CChunkChoice choice(task.input, task.storedA, e.a);
        if (audio)
        {
            choice.Try(worker.compressor, Codec::Flac, levels.flac, worker.scratch);
            // Taken before the second FLAC level runs, so that level cannot sway the test below.
            // For 1000 input bytes the limit is 900: a result of 901 sends the extent on to zstd
            // and LZMA. If FLAC gave nothing, this is the full input size, which does the same.
            const std::size_t flac = choice.Stored();
            choice.Try(worker.compressor, Codec::Flac, levels.flacAlso, worker.scratch);
            // Audio that FLAC does not shrink by a tenth may be data after all: the others have a
            // go too (decided on the first level's result, whatever else is tried).
            audio = flac <= task.input.size() / 10 * 9;
        }
        if (!audio)
        {
            choice.Try(worker.compressor, Codec::Zstd, levels.zstd, worker.scratch);
            choice.Try(worker.compressor, Codec::Lzma, levels.lzma, worker.scratch);
        }
        task.failed = !choice.Finish();
        e.crc = e.a.crc; // the chunk's bytes are the member's
        return;
    }
    worker.records.clear();
    worker.payloads.clear();
    // Exact, because Sectors extents begin on a sector boundary. With firstFrame 150 and
    // memberOffset 4704, the extent starts at sector 2 and its first sector is encoded as frame
    // 152.
    const ULONGLONG firstSector = e.memberOffset / SECTOR_SIZE;
    const std::size_t whole = e.length / SECTOR_SIZE;
    for (std::size_t k = 0; k < whole; ++k)
        EncodeSector(task.input.data() + k * SECTOR_SIZE,
                     static_cast<DWORD>(task.firstFrame + firstSector + k), {}, worker.sector,
                     worker.payloads, worker.records);
    // Only a member's last extent can end in part of a sector.
    if (e.length % SECTOR_SIZE != 0)
        EncodeTail(task.input.data() + whole * SECTOR_SIZE, e.length % SECTOR_SIZE, worker.payloads,
                   worker.records);
    // Must come before the input is released below; this is the checksum of the original bytes,
    // while the two chunks carry checksums of records and payloads.
    task.failed = !Crc32(task.input.data(), task.input.size(), e.crc);
    // Records and payloads hold it all now: the sectors' megabytes go before the codecs run,
    // which keeps --best's two workers within the memory budget.
    std::vector<BYTE>().swap(task.input);
    // The old value is joined in last, so a checksum failure found above is not overwritten by two
    // successful compressions.
    task.failed = !CompressGeneral(worker, levels, worker.records, task.storedA, e.a) ||
                  !CompressGeneral(worker, levels, worker.payloads, task.storedB, e.b) ||
                  task.failed;
}

void EncodeExtent(ExtentTask& task, Worker& worker, const CodecLevels& levels, bool audio)
{
    CompressExtent(task, worker, levels, audio);
    // An extent waiting to be written needs only its chunks.
    std::vector<BYTE>().swap(task.input);
}

// Reads a packed decimal byte: 0x59 gives 59, while 0x5A has a digit above nine and gives -1.
int FromBcd(BYTE b)
{
    return (b >> 4) < 10 && (b & 0x0F) < 10 ? (b >> 4) * 10 + (b & 0x0F) : -1;
}

bool IsAllZero(const BYTE* bytes, std::size_t count)
{
    return std::all_of(bytes, bytes + count, [](BYTE b) { return b == 0; });
}
} // namespace

// Averages the absolute step between successive samples of the same channel, taking the sector as
// interleaved 16-bit stereo. 2352 bytes make 1176 samples and 1174 steps; even at the largest step
// of 65535 the sum stays below 77 million, which fits a 32-bit long.
bool LooksLikeAudio(const BYTE* sector)
{
    long steps = 0;
    int previous[2] = {0, 0};
    for (std::size_t i = 0; i < SECTOR_SIZE / 2; ++i)
    {
        // Samples are little-endian; the cast to 16 bits restores the sign, so FF FF is -1 and not
        // 65535.
        const int sample = static_cast<std::int16_t>(sector[2 * i] | (sector[2 * i + 1] << 8));
        // The first sample of each channel has no predecessor, hence the two samples left out here
        // and in the divisor.
        if (i >= 2)
            steps += std::abs(sample - previous[i % 2]);
        previous[i % 2] = sample;
    }
    return steps / static_cast<long>(SECTOR_SIZE / 2 - 2) < AUDIO_MEAN_STEP;
}

// Works back from the time in a sector's header to the frame of sector 0. A header of 00:02:16 at
// index 16 is frame 2 * 75 + 16 = 166, giving 150. On false, firstFrame is left as it was, which
// the caller relies on to keep its default.
bool FirstFrameFromSector(const BYTE* sector, ULONGLONG index, DWORD& firstFrame)
{
    const int m = FromBcd(sector[HEADER_OFFSET]);
    const int s = FromBcd(sector[HEADER_OFFSET + 1]);
    const int f = FromBcd(sector[HEADER_OFFSET + 2]);
    if (m < 0 || s < 0 || s >= 60 || f < 0 || f >= 75)
        return false;
    const ULONGLONG frame = (ULONGLONG(m) * 60 + s) * 75 + f;
    // The unsigned subtraction below would wrap if the header's time came before the sector's own
    // index.
    if (frame < index)
        return false;
    firstFrame = static_cast<DWORD>(frame - index);
    return true;
}

// Expects the file empty and positioned at its start, since offsets are counted from there. On
// failure it returns with whatever has been written so far still in the file; entries is cleared
// and refilled, and is complete only on success.
ArchiveResult WriteArchive(CFile& file, const CString& archivePath,
                           std::vector<PackMember>& members, const PackTuning& requested,
                           const ArchiveProgress& progress, std::vector<MemberEntry>& entries)
{
    // Extents within the format's bounds, whatever was asked.
    PackTuning tuning = requested;
    // The lower bounds matter as much as the upper ones: a rawBytes of 0 would read empty pieces
    // and never move the offset on.
    tuning.engineSectors = std::clamp<UINT>(tuning.engineSectors, 1, MAX_EXTENT_SECTORS);
    // An audio extent is a single chunk, so its limit in sectors follows from the largest chunk
    // size.
    tuning.audioSectors =
        std::clamp<UINT>(tuning.audioSectors, 1, MAX_CHUNK_SIZE / static_cast<UINT>(SECTOR_SIZE));
    tuning.rawBytes = std::clamp<UINT>(tuning.rawBytes, 1, MAX_CHUNK_SIZE);
    tuning.maxPending = std::max<std::size_t>(tuning.maxPending, 1);
    ArchiveResult result;
    const auto fail = [&](ArchiveOutcome outcome, const CString& text)
    {
        result.outcome = outcome;
        result.message = text;
        return result;
    };
    const auto writeFailed = [&]
    {
        return fail(ArchiveOutcome::WriteFailed, CString("Couldn't write the archive ") +
                                                     Quoted(archivePath) + ": " +
                                                     file.GetErrorText());
    };
    if (members.size() > MAX_MEMBERS)
        return fail(ArchiveOutcome::BadInput, "Too many files for one archive.");

    ULONGLONG total = 0;
    for (const PackMember& member : members)
        total += member.size;
    ULONGLONG done = 0;

    // Zeros hold the header's place until the offsets are known. The real header is written last,
    // so a file cut short does not begin with one.
    BYTE header[ARCHIVE_HEADER_SIZE]{};
    if (!file.Write(header, sizeof header))
        return writeFailed();
    ULONGLONG position = ARCHIVE_HEADER_SIZE;
    std::vector<ExtentEntry> extents;
    entries.clear();

    // Sized once and never resized, since the jobs keep a reference to it; at least one entry
    // exists even when no workers are asked for.
    std::vector<Worker> workers(static_cast<std::size_t>(std::max(1, tuning.workers)));
    // Tasks are held by pointer so that their addresses stay put while the queue grows and
    // shrinks.
    std::deque<std::unique_ptr<ExtentTask>> tasks;
    bool writeError = false;
    bool encodeError = false;
    // Declared after the workers and tasks, so on an early return it is destroyed before the
    // things its jobs point into.
    CWorkPool pool(tuning.workers, tuning.maxPending);

    // Writes the oldest compressed extent's chunks.
    const auto writeOldest = [&]
    {
        // submit adds to the pool and to tasks in the same order, so the pool's oldest job is the
        // front task. Writing in this order makes the layout independent of which worker finishes
        // first.
        pool.TakeOldest();
        ExtentTask& task = *tasks.front();
        encodeError = encodeError || task.failed;
        task.extent.a.offset = position;
        position += task.extent.a.stored;
        if (task.extent.kind == ExtentKind::Sectors)
        {
            task.extent.b.offset = position;
            position += task.extent.b.stored;
        }
        // After a failed write the remaining tasks are still taken off the queue, but nothing more
        // is written.
        if (!writeError)
            writeError = !file.Write(task.storedA.data(), static_cast<UINT>(task.storedA.size())) ||
                         !file.Write(task.storedB.data(), static_cast<UINT>(task.storedB.size()));
        extents.push_back(task.extent);
        tasks.pop_front();
    };
    const auto submit = [&](std::unique_ptr<ExtentTask> task, bool audio)
    {
        // Makes room by writing finished extents, which bounds the number held in memory.
        while (pool.IsFull())
            writeOldest();
        ExtentTask* raw = task.get();
        tasks.push_back(std::move(task));
        const CodecLevels levels = tuning.levels;
        pool.Submit(
            [raw, &workers, levels, audio](int worker)
            { EncodeExtent(*raw, workers[static_cast<std::size_t>(worker)], levels, audio); });
    };

    std::vector<BYTE> block;
    for (UINT m = 0; m < members.size(); ++m)
    {
        PackMember& source = members[m];
        MemberEntry entry;
        entry.name = source.name;
        entry.kind = source.kind;
        entry.size = source.size;
        // Counts extents already written and those still queued: with 10 written and 3 waiting,
        // this member's first extent will be number 13.
        entry.firstExtent = static_cast<UINT>(extents.size() + tasks.size());
        CImageHashes hashes;
        if (!hashes.IsReady())
            return fail(ArchiveOutcome::ReadFailed, hashes.GetErrorText());

        // The extent being gathered.
        std::unique_ptr<ExtentTask> current;
        RunKind currentKind = RunKind::None;
        DWORD firstFrame = FIRST_FRAME;
        bool frameKnown = false;
        const auto flush = [&]
        {
            if (!current)
                return;
            // Moving the extent out leaves current empty, so the next sector has to call start.
            // currentKind must still describe the gathered run here; callers change it only after
            // flushing.
            current->extent.length = static_cast<UINT>(current->input.size());
            submit(std::move(current), currentKind == RunKind::Audio);
            ++entry.extentCount;
        };
        const auto start = [&](ExtentKind kind, ULONGLONG offset)
        {
            current = std::make_unique<ExtentTask>();
            current->extent.member = m;
            current->extent.kind = kind;
            current->extent.memberOffset = offset;
            current->firstFrame = firstFrame;
            current->input.reserve(
                kind == ExtentKind::Sectors
                    ? std::size_t{tuning.engineSectors} * SECTOR_SIZE
                    : std::size_t{
                          std::max(tuning.audioSectors * UINT{SECTOR_SIZE}, tuning.rawBytes)});
        };

        ULONGLONG offset = 0;
        const UINT audioBytes = tuning.audioSectors * static_cast<UINT>(SECTOR_SIZE);
        const bool hasAudio = source.kind == MemberKind::Bytes && source.audioSize > 0;
        const ULONGLONG audioEnd = source.audioFrom + source.audioSize;
        // For sectors the block is a whole number of them, so a sector never straddles two reads.
        // With samples present, the block must fit the larger of the two piece sizes.
        const UINT blockSize = source.kind == MemberKind::Sectors
                                   ? READ_SECTORS * static_cast<UINT>(SECTOR_SIZE)
                               : hasAudio ? std::max(tuning.rawBytes, audioBytes)
                                          : tuning.rawBytes;
        block.resize(blockSize);
        while (offset < source.size)
        {
            // A bytes member's samples get extents of their own, through FLAC.
            ULONGLONG end = offset + blockSize;
            // Pieces stop at the borders of the samples. With audioFrom 44, a first piece of at
            // most 44 bytes is raw, audio pieces start exactly at 44, and raw pieces resume at
            // audioEnd.
            bool audioPiece = false;
            if (hasAudio && offset < source.audioFrom)
                end = std::min(offset + tuning.rawBytes, source.audioFrom);
            else if (hasAudio && offset < audioEnd)
            {
                end = std::min<ULONGLONG>(offset + audioBytes, audioEnd);
                audioPiece = true;
            }
            else if (hasAudio)
                end = offset + tuning.rawBytes;
            const UINT count = static_cast<UINT>(std::min(end, source.size) - offset);
            CString why;
            // No offset is passed: the source delivers its bytes in sequence, so each block must
            // be read exactly once and in order.
            if (!source.read(block.data(), count, why))
                return fail(ArchiveOutcome::ReadFailed, why);
            hashes.Update(block.data(), count);
            if (source.kind == MemberKind::Bytes)
            {
                start(ExtentKind::Raw, offset);
                current->input.assign(block.begin(), block.begin() + count);
                currentKind = audioPiece ? RunKind::Audio : RunKind::None;
                flush();
            }
            for (UINT at = 0; source.kind == MemberKind::Sectors && at < count; at += SECTOR_SIZE)
            {
                const BYTE* sector = block.data() + at;
                const ULONGLONG index = (offset + at) / SECTOR_SIZE;
                const UINT length = std::min<UINT>(SECTOR_SIZE, count - at);
                // The tests run from the surest sign to the weakest: a sync pattern outranks the
                // cue sheet, which outranks the sample test. An all-zero sector joins the run in
                // progress, as its steps of 0 would otherwise pass for audio and split a data run.
                // A short tail stays with the engine.
                RunKind kind = RunKind::Engine;
                if (length == SECTOR_SIZE &&
                    std::memcmp(sector, SYNC_PATTERN.data(), SYNC_SIZE) == 0)
                {
                    if (!frameKnown)
                    {
                        // The first synced sector decides, valid or not (then 150 stays).
                        FirstFrameFromSector(sector, index, firstFrame);
                        frameKnown = true;
                        if (current)
                            current->firstFrame = firstFrame; // it holds no synced sector yet
                    }
                }
                else if (length == SECTOR_SIZE && source.cue)
                    kind = source.cue->IsAudio(index) ? RunKind::Audio : RunKind::Engine;
                else if (length == SECTOR_SIZE && IsAllZero(sector, SECTOR_SIZE))
                    kind = currentKind == RunKind::None ? RunKind::Engine : currentKind;
                else if (length == SECTOR_SIZE)
                    kind = LooksLikeAudio(sector) ? RunKind::Audio : RunKind::Engine;
                const UINT limit =
                    kind == RunKind::Audio ? tuning.audioSectors : tuning.engineSectors;
                // Checked before the sector is added, so an extent never exceeds its limit: with a
                // limit of 2 sectors, the third finds 4704 bytes gathered and starts a new extent.
                if (current &&
                    (kind != currentKind || current->input.size() >= limit * SECTOR_SIZE))
                    flush();
                if (!current)
                {
                    start(kind == RunKind::Audio ? ExtentKind::Raw : ExtentKind::Sectors,
                          offset + at);
                    currentKind = kind;
                }
                current->input.insert(current->input.end(), sector, sector + length);
            }
            offset += count;
            done += count;
            if (progress && !progress(done, total))
                return fail(ArchiveOutcome::Abandoned, "Abandoned.");
            // Writing happens inside submit, which cannot return from here, so its error flag is
            // checked after each block.
            if (writeError)
                return writeFailed();
        }
        // Submits the run still being gathered, so no extent spans two members.
        flush();
        entry.firstFrame = source.kind == MemberKind::Sectors ? firstFrame : 0;
        const ImageDigests& digests = hashes.Finish();
        DigestsFromHex(digests.crc32, digests.md5, digests.sha1, entry.digests);
        entries.push_back(entry);
    }
    // The directory goes where the last chunk ends, and that position is final only when the queue
    // is empty.
    while (!tasks.empty())
        writeOldest();
    if (writeError)
        return writeFailed();
    if (encodeError)
        return fail(ArchiveOutcome::WriteFailed, "The hash library failed while packing.");

    std::vector<BYTE> directory;
    for (const MemberEntry& entry : entries)
        AppendMember(entry, directory);
    std::vector<BYTE> index;
    for (const ExtentEntry& extent : extents)
        AppendExtent(extent, index);
    // The directory follows the chunks and the index follows the directory: with chunks ending at
    // 1000, a directory of 200 bytes and an index of 300, the index starts at 1200 and ends at
    // 1500.
    ArchiveHeader head;
    head.memberCount = static_cast<UINT>(entries.size());
    head.directoryOffset = position;
    head.directorySize = static_cast<UINT>(directory.size());
    head.indexOffset = position + directory.size();
    head.extentCount = static_cast<UINT>(extents.size());
    head.indexEnd = head.indexOffset + index.size();
    head.optionalFeatures =
        FEATURE_EXTENT_CRC | (tuning.catalogueCopy ? FEATURE_CATALOGUE_COPY : WORD{0});
    if (extents.size() > MAX_EXTENTS ||
        !Crc32(directory.data(), directory.size(), head.directoryCrc) ||
        !Crc32(index.data(), index.size(), head.indexCrc))
        return fail(ArchiveOutcome::BadInput, "The files are too large for one archive.");
    WriteHeader(head, header);
    if (!file.Write(directory.data(), static_cast<UINT>(directory.size())) ||
        !file.Write(index.data(), static_cast<UINT>(index.size())))
        return writeFailed();
    if (tuning.catalogueCopy)
    {
        // The copies on a sector of their own, and the closing block that finds them.
        ClosingBlock closing;
        // The closing block carries the finished header, so this must follow WriteHeader.
        std::memcpy(closing.header.data(), header, sizeof header);
        // The outer remainder turns a full step into none. Were the alignment 16, an index ending
        // at 40 would need 8 bytes of padding, and one ending at 48 would need 0 rather than 16.
        const auto padding = static_cast<UINT>(
            (CATALOGUE_COPY_ALIGNMENT - head.indexEnd % CATALOGUE_COPY_ALIGNMENT) %
            CATALOGUE_COPY_ALIGNMENT);
        closing.directoryCopy = head.indexEnd + padding;
        closing.indexCopy = closing.directoryCopy + directory.size();
        closing.writer = {ZORV_VERSION_MAJOR, ZORV_VERSION_MINOR, ZORV_VERSION_PATCH};
        BYTE block[CLOSING_BLOCK_SIZE];
        WriteClosingBlock(closing, block);
        const std::vector<BYTE> zeros(padding, 0);
        if ((padding != 0 && !file.Write(zeros.data(), padding)) ||
            !file.Write(directory.data(), static_cast<UINT>(directory.size())) ||
            !file.Write(index.data(), static_cast<UINT>(index.size())) ||
            !file.Write(block, sizeof block))
            return writeFailed();
    }
    // Replaces the zeros at the start, after all that the header points to has been written.
    if (!file.Seek(0) || !file.Write(header, sizeof header))
        return writeFailed();
    return result;
}
