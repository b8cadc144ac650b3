#include "archive/archive_packer.h"

#include "archive/work_pool.h"
#include "platform/core/hash.h"
#include "sector/cd_sector.h"
#include "split/mode_record.h"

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

enum class RunKind
{
    None,
    Engine,
    Audio,
};

/// One extent on its way through a worker.
struct ExtentTask
{
    ExtentEntry extent;
    DWORD firstFrame = 0;
    std::vector<BYTE> input; ///< the member's bytes the extent covers
    std::vector<BYTE> storedA, storedB;
    bool failed = false;
};

/// Compresses `bytes` with the first of `codecs` that makes them smaller, or stores them.
void CompressChunk(CChunkCompressor& compressor,
                   std::initializer_list<std::pair<Codec, int>> codecs,
                   const std::vector<BYTE>& bytes, std::vector<BYTE>& stored, ChunkEntry& chunk,
                   std::vector<BYTE>& scratch)
{
    chunk.size = static_cast<UINT>(bytes.size());
    chunk.codec = Codec::Store;
    stored.clear();
    for (const auto& [codec, level] : codecs)
        if (level >= 0 && compressor.Compress(codec, level, bytes.data(), bytes.size(), scratch))
        {
            stored.swap(scratch);
            chunk.codec = codec;
            break;
        }
    if (chunk.codec == Codec::Store)
        stored = bytes;
    chunk.stored = static_cast<UINT>(stored.size());
}

/// A worker's state: its compressor, the sector encoder's scratch, and buffers.
struct Worker
{
    CChunkCompressor compressor;
    CCdSector sector;
    std::vector<BYTE> records, payloads, scratch;
};

void EncodeExtent(ExtentTask& task, Worker& worker, const CodecLevels& levels, bool audio)
{
    ExtentEntry& e = task.extent;
    if (e.kind == ExtentKind::Raw)
    {
        // Audio that FLAC does not shrink by a tenth may be data after all: zstd has a go too.
        if (audio)
            CompressChunk(worker.compressor, {{Codec::Flac, levels.flac}}, task.input, task.storedA,
                          e.a, worker.scratch);
        if (!audio || e.a.stored > e.a.size / 10 * 9)
        {
            std::vector<BYTE> other;
            ChunkEntry chunk;
            CompressChunk(worker.compressor,
                          {{Codec::Lzma, levels.lzma}, {Codec::Zstd, levels.zstd}}, task.input,
                          other, chunk, worker.scratch);
            if (!audio || chunk.stored < e.a.stored)
            {
                task.storedA.swap(other);
                e.a = chunk;
            }
        }
        task.failed = !Crc32(task.input.data(), task.input.size(), e.a.crc);
        return;
    }
    worker.records.clear();
    worker.payloads.clear();
    const ULONGLONG firstSector = e.memberOffset / SECTOR_SIZE;
    const std::size_t whole = e.length / SECTOR_SIZE;
    for (std::size_t k = 0; k < whole; ++k)
        EncodeSector(task.input.data() + k * SECTOR_SIZE,
                     static_cast<DWORD>(task.firstFrame + firstSector + k), {}, worker.sector,
                     worker.payloads, worker.records);
    if (e.length % SECTOR_SIZE != 0)
        EncodeTail(task.input.data() + whole * SECTOR_SIZE, e.length % SECTOR_SIZE, worker.payloads,
                   worker.records);
    CompressChunk(worker.compressor, {{Codec::Zstd, levels.zstd}}, worker.records, task.storedA,
                  e.a, worker.scratch);
    CompressChunk(worker.compressor, {{Codec::Lzma, levels.lzma}, {Codec::Zstd, levels.zstd}},
                  worker.payloads, task.storedB, e.b, worker.scratch);
    task.failed = !Crc32(worker.records.data(), worker.records.size(), e.a.crc) ||
                  !Crc32(worker.payloads.data(), worker.payloads.size(), e.b.crc);
}

int FromBcd(BYTE b)
{
    return (b >> 4) < 10 && (b & 0x0F) < 10 ? (b >> 4) * 10 + (b & 0x0F) : -1;
}

bool IsAllZero(const BYTE* bytes, std::size_t count)
{
    return std::all_of(bytes, bytes + count, [](BYTE b) { return b == 0; });
}
} // namespace

bool LooksLikeAudio(const BYTE* sector)
{
    long steps = 0;
    int previous[2] = {0, 0};
    for (std::size_t i = 0; i < SECTOR_SIZE / 2; ++i)
    {
        const int sample = static_cast<std::int16_t>(sector[2 * i] | (sector[2 * i + 1] << 8));
        if (i >= 2)
            steps += std::abs(sample - previous[i % 2]);
        previous[i % 2] = sample;
    }
    return steps / static_cast<long>(SECTOR_SIZE / 2 - 2) < AUDIO_MEAN_STEP;
}

bool FirstFrameFromSector(const BYTE* sector, ULONGLONG index, DWORD& firstFrame)
{
    const int m = FromBcd(sector[HEADER_OFFSET]);
    const int s = FromBcd(sector[HEADER_OFFSET + 1]);
    const int f = FromBcd(sector[HEADER_OFFSET + 2]);
    if (m < 0 || s < 0 || s >= 60 || f < 0 || f >= 75)
        return false;
    const ULONGLONG frame = (ULONGLONG(m) * 60 + s) * 75 + f;
    if (frame < index)
        return false;
    firstFrame = static_cast<DWORD>(frame - index);
    return true;
}

ArchiveResult WriteArchive(CFile& file, const CString& archivePath,
                           std::vector<PackMember>& members, const PackTuning& requested,
                           const ArchiveProgress& progress, std::vector<MemberEntry>& entries)
{
    // Extents within the format's bounds, whatever was asked.
    PackTuning tuning = requested;
    tuning.engineSectors = std::clamp<UINT>(tuning.engineSectors, 1, MAX_EXTENT_SECTORS);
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

    BYTE header[ARCHIVE_HEADER_SIZE]{};
    if (!file.Write(header, sizeof header))
        return writeFailed();
    ULONGLONG position = ARCHIVE_HEADER_SIZE;
    std::vector<ExtentEntry> extents;
    entries.clear();

    std::vector<Worker> workers(static_cast<std::size_t>(std::max(1, tuning.workers)));
    std::deque<std::unique_ptr<ExtentTask>> tasks;
    bool writeError = false;
    bool encodeError = false;
    CWorkPool pool(tuning.workers, tuning.maxPending);

    // Writes the oldest compressed extent's chunks.
    const auto writeOldest = [&]
    {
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
        if (!writeError)
            writeError = !file.Write(task.storedA.data(), static_cast<UINT>(task.storedA.size())) ||
                         !file.Write(task.storedB.data(), static_cast<UINT>(task.storedB.size()));
        extents.push_back(task.extent);
        tasks.pop_front();
    };
    const auto submit = [&](std::unique_ptr<ExtentTask> task, bool audio)
    {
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
        const UINT blockSize = source.kind == MemberKind::Sectors
                                   ? READ_SECTORS * static_cast<UINT>(SECTOR_SIZE)
                                   : tuning.rawBytes;
        block.resize(blockSize);
        while (offset < source.size)
        {
            const UINT count =
                static_cast<UINT>(std::min<ULONGLONG>(blockSize, source.size - offset));
            CString why;
            if (!source.read(block.data(), count, why))
                return fail(ArchiveOutcome::ReadFailed, why);
            hashes.Update(block.data(), count);
            if (source.kind == MemberKind::Bytes)
            {
                start(ExtentKind::Raw, offset);
                current->input.assign(block.begin(), block.begin() + count);
                currentKind = RunKind::None;
                flush();
            }
            for (UINT at = 0; source.kind == MemberKind::Sectors && at < count; at += SECTOR_SIZE)
            {
                const BYTE* sector = block.data() + at;
                const ULONGLONG index = (offset + at) / SECTOR_SIZE;
                const UINT length = std::min<UINT>(SECTOR_SIZE, count - at);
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
            if (writeError)
                return writeFailed();
        }
        flush();
        entry.firstFrame = source.kind == MemberKind::Sectors ? firstFrame : 0;
        const ImageDigests& digests = hashes.Finish();
        DigestsFromHex(digests.crc32, digests.md5, digests.sha1, entry.digests);
        entries.push_back(entry);
    }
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
    ArchiveHeader head;
    head.memberCount = static_cast<UINT>(entries.size());
    head.directoryOffset = position;
    head.directorySize = static_cast<UINT>(directory.size());
    head.indexOffset = position + directory.size();
    head.extentCount = static_cast<UINT>(extents.size());
    head.fileLength = head.indexOffset + index.size();
    if (extents.size() > MAX_EXTENTS ||
        !Crc32(directory.data(), directory.size(), head.directoryCrc) ||
        !Crc32(index.data(), index.size(), head.indexCrc))
        return fail(ArchiveOutcome::BadInput, "The files are too large for one archive.");
    WriteHeader(head, header);
    if (!file.Write(directory.data(), static_cast<UINT>(directory.size())) ||
        !file.Write(index.data(), static_cast<UINT>(index.size())) || !file.Seek(0) ||
        !file.Write(header, sizeof header))
        return writeFailed();
    return result;
}
