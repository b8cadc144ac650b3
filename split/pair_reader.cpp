/*
 * Serves reads at any offset of the image a pair stands for. Opening walks the mode file once into
 * an index of checkpoints; Read then copies out of the sector cache and hands each missing run to
 * RebuildRun, which starts from the checkpoint at or before it. The index does not change once
 * published and is shared between readers, while the files, the cache and the scratch buffers
 * belong to one reader. A failure while opening closes the reader; a failure while reading only
 * sets the error text.
 */
#include "split/pair_reader.h"

#include "split/pair_names.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr ULONGLONG MAX_MODE_LENGTH = 0xFFFFFFFFull; // index entries hold 32-bit offsets
constexpr std::size_t MODE_BLOCK = 64 * 1024;

bool Rebuilt(RecordResult result)
{
    return result == RecordResult::Sector || result == RecordResult::Tail;
}
} // namespace

CPairReader::CPairReader(CFileSystem& fileSystem)
    : m_fileMode(fileSystem.NewFile()), m_fileData(fileSystem.NewFile())
{
}

// Leaves m_strError, the paths and the file identities as they are. Other readers sharing the
// index keep it alive through their own pointers.
void CPairReader::Close()
{
    m_fileMode->Close();
    m_fileData->Close();
    m_bOpen = false;
    m_index.reset();
    m_cache.clear();
}

// The caller builds the text before Close runs, so a file's own error text is taken while that
// file is still as the failure left it.
JobOutcome CPairReader::Fail(JobOutcome outcome, const CString& text)
{
    Close();
    m_strError = text;
    return outcome;
}

JobOutcome CPairReader::OpenFile(CFile& file, const CString& path, const char* role,
                                 ULONGLONG& length, FileId& id)
{
    FileStatus status;
    if (!file.Open(path, CFile::modeRead) || !file.GetStatus(status) || !file.GetLength64(length))
        return Fail(JobOutcome::ReadFailed, CString("Couldn't open the ") + role + " " +
                                                Quoted(path) + ": " + file.GetErrorText());
    id = status.id;
    return JobOutcome::Succeeded;
}

JobOutcome CPairReader::Open(const CString& modePath)
{
    Close();
    m_strError.Empty();
    m_strModePath = modePath;
    m_strDataPath = DataPathForMode(modePath);
    // Built aside and published only once the whole pair has passed, so after a failed Open there
    // is no index and the image size reads as 0.
    auto index = std::make_shared<Index>();
    JobOutcome result =
        OpenFile(*m_fileMode, m_strModePath, "mode file", index->modeLength, m_modeId);
    if (result != JobOutcome::Succeeded)
        return result;
    if (index->modeLength > MAX_MODE_LENGTH)
        return Fail(JobOutcome::ReadFailed,
                    CString("The mode file ") + Quoted(m_strModePath) + " is 4 GiB or larger.");
    result = OpenFile(*m_fileData, m_strDataPath, "data file", index->dataLength, m_dataId);
    if (result != JobOutcome::Succeeded)
        return result;
    result = BuildIndex(*index);
    if (result != JobOutcome::Succeeded)
        return result;
    m_index = std::move(index);
    m_cache.assign(CACHED_SECTORS, CachedSector{});
    m_bOpen = true;
    return JobOutcome::Succeeded;
}

JobOutcome CPairReader::OpenSame(const CPairReader& other)
{
    Close();
    m_strError.Empty();
    if (!other.m_bOpen)
        return Fail(JobOutcome::ReadFailed, "No pair is open.");
    m_strModePath = other.m_strModePath;
    m_strDataPath = other.m_strDataPath;
    ULONGLONG modeLength = 0;
    ULONGLONG dataLength = 0;
    JobOutcome result = OpenFile(*m_fileMode, m_strModePath, "mode file", modeLength, m_modeId);
    if (result == JobOutcome::Succeeded)
        result = OpenFile(*m_fileData, m_strDataPath, "data file", dataLength, m_dataId);
    if (result != JobOutcome::Succeeded)
        return result;
    // The index holds for those very files, as long as they were.
    const Index& index = *other.m_index;
    if (!(m_modeId == other.m_modeId) || !(m_dataId == other.m_dataId) ||
        modeLength != index.modeLength || dataLength != index.dataLength)
        return Fail(JobOutcome::ReadFailed, CString("The pair ") + Quoted(m_strModePath) +
                                                " changed since it was first opened.");
    m_index = other.m_index;
    m_cache.assign(CACHED_SECTORS, CachedSector{});
    m_bOpen = true;
    return JobOutcome::Succeeded;
}

JobOutcome CPairReader::BuildIndex(Index& index)
{
    // The rejoin's checks, in the rejoin's order, without reading the data file: its length is
    // all that decides whether the records fit it.
    CFileSource mode(*m_fileMode, MODE_BLOCK);
    CLengthSource data(index.dataLength);
    DecodedRecord record;
    while (mode.GetConsumed() < index.modeLength)
    {
        const ULONGLONG recordStart = mode.GetConsumed();
        // Noted before the record is walked, so that the entry holds where records 0, 64, 128 and
        // so on start, not where they end.
        if (index.records % RECORDS_PER_ENTRY == 0)
        {
            index.modeAt.push_back(static_cast<DWORD>(recordStart));
            index.dataAt.push_back(data.GetConsumed());
        }
        const RecordResult result = WalkRecord(mode, data, record);
        // Asked before the result is judged: a record cut short by a read error must not be
        // reported as damage to the pair.
        if (mode.HasFailed())
            return Fail(JobOutcome::ReadFailed, CString("Couldn't read the mode file ") +
                                                    Quoted(m_strModePath) + ": " +
                                                    m_fileMode->GetErrorText());
        if (!Rebuilt(result))
            return Fail(DamageOutcome(result),
                        DescribeDamage(result, record, recordStart, mode.GetConsumed(),
                                       data.GetConsumed(), m_strModePath, m_strDataPath));
        ++index.records;
        index.imageSize += record.count;
        // Only the last record may be partial. Read depends on this: it finds the record for an
        // offset by dividing by SECTOR_SIZE, which holds only while all earlier records give whole
        // sectors.
        if (result == RecordResult::Tail && mode.GetConsumed() < index.modeLength)
            return Fail(JobOutcome::BadFinalRecord,
                        DescribeTailNotLast(m_strModePath, recordStart));
    }
    // The loop stops at the length measured when the file was opened, so a file that has grown
    // since is noticed only here.
    if (!mode.AtEnd())
        return Fail(JobOutcome::ReadFailed, CString("Couldn't read the mode file ") +
                                                Quoted(m_strModePath) +
                                                ": it changed length while it was read");
    if (data.GetConsumed() < index.dataLength)
        return Fail(JobOutcome::DataFileTooLong,
                    DescribeUnusedData(m_strDataPath, index.dataLength - data.GetConsumed()));
    // The closing entry lets RebuildRun take the end of the last group from the next entry, as for
    // any other group. With 130 records the entries stand for records 0, 64 and 128, and this is
    // the fourth; an empty mode file has this one alone.
    index.modeAt.push_back(static_cast<DWORD>(index.modeLength));
    index.dataAt.push_back(index.dataLength);
    return JobOutcome::Succeeded;
}

bool CPairReader::Read(ULONGLONG offset, void* buffer, UINT count, UINT& got)
{
    got = 0;
    if (!m_bOpen)
    {
        m_strError = "No pair is open.";
        return false;
    }
    const ULONGLONG size = m_index->imageSize;
    // Reading at or past the end succeeds with no bytes. It also keeps the subtractions below from
    // wrapping: from here on the offset is below the size and at least one byte is wanted.
    if (offset >= size || count == 0)
        return true;
    const auto wanted = static_cast<UINT>(std::min<ULONGLONG>(count, size - offset));
    const ULONGLONG last = (offset + wanted - 1) / SECTOR_SIZE;
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    for (ULONGLONG sector = offset / SECTOR_SIZE; sector <= last; ++sector)
    {
        CachedSector* slot = &m_cache[sector % CACHED_SECTORS];
        if (slot->index != sector)
        {
            // Rebuild the run of sectors not in the cache, no longer than the cache holds.
            ULONGLONG end = sector;
            // The run ends at the last sector wanted, before a sector already cached, or at 64
            // sectors, whose slots are all different, so a run cannot overwrite itself. If sectors
            // 10 to 14 are wanted and 12 is cached, 10 and 11 are rebuilt together, 12 is copied,
            // then 13 and 14 are rebuilt.
            while (end < last && end + 1 - sector < CACHED_SECTORS &&
                   m_cache[(end + 1) % CACHED_SECTORS].index != end + 1)
                ++end;
            if (!RebuildRun(sector, end))
                return false;
        }
        const ULONGLONG sectorStart = sector * SECTOR_SIZE;
        // Not zero only for the first sector, when the offset falls inside it; later sectors are
        // copied from their start.
        const auto from = static_cast<UINT>(offset + done - sectorStart);
        const UINT n = std::min<UINT>(static_cast<UINT>(SECTOR_SIZE) - from, wanted - done);
        std::memcpy(out + done, slot->bytes.data() + from, n);
        done += n;
    }
    // Set only here: after a failure in a later run it stays 0, though the buffer may already hold
    // earlier sectors.
    got = done;
    return true;
}

// Reads the mode bytes of every group the run touches, then only the data bytes of the run itself.
// For sectors 130 to 140 the entries are 2 and 3: records 128 and 129 are walked over to find
// where 130 starts in both files. The run may be no longer than the cache.
bool CPairReader::RebuildRun(ULONGLONG first, ULONGLONG last)
{
    const std::vector<DWORD>& modeAt = m_index->modeAt;
    const std::vector<ULONGLONG>& dataAt = m_index->dataAt;
    const ULONGLONG entry = first / RECORDS_PER_ENTRY;
    const ULONGLONG endEntry = last / RECORDS_PER_ENTRY + 1; // the index's last entry at most
    if (!ReadRange(*m_fileMode, modeAt[entry], modeAt[endEntry] - modeAt[entry], m_modeBytes))
        return false;

    // Walk to the first record wanted, then over the run, to learn which data bytes it uses.
    CSpanSource mode(m_modeBytes.data(), m_modeBytes.size());
    CLengthSource walked(dataAt[endEntry] - dataAt[entry]);
    DecodedRecord record;
    std::size_t modeFirst = 0;
    ULONGLONG dataFirst = 0;
    for (ULONGLONG k = entry * RECORDS_PER_ENTRY; k <= last; ++k)
    {
        if (k == first)
        {
            modeFirst = mode.GetConsumed();
            dataFirst = walked.GetConsumed();
        }
        if (!Rebuilt(WalkRecord(mode, walked, record)))
            return Changed();
    }
    if (!ReadRange(*m_fileData, dataAt[entry] + dataFirst, walked.GetConsumed() - dataFirst,
                   m_dataBytes))
        return false;

    // The mode bytes start at the checkpoint and must be wound forward to the run; the data bytes
    // were read from the run's first record, so they start at zero.
    mode.SeekTo(modeFirst);
    CSpanSource data(m_dataBytes.data(), m_dataBytes.size());
    for (ULONGLONG k = first; k <= last; ++k)
    {
        CachedSector& slot = m_cache[k % CACHED_SECTORS];
        // Marked empty while the decoder writes into it: if the record fails, the slot must not
        // pass for the sector it held before.
        slot.index = ~0ull;
        if (!Rebuilt(DecodeRecord(mode, data, static_cast<DWORD>(FIRST_FRAME + k),
                                  slot.bytes.data(), record)))
            return Changed();
        slot.index = k;
    }
    return true;
}

bool CPairReader::ReadRange(CFile& file, ULONGLONG position, std::size_t count,
                            std::vector<BYTE>& out)
{
    out.resize(count);
    if (count == 0)
        return true;
    if (file.Seek(position) && file.Read(out.data(), static_cast<UINT>(count)) == count)
        return true;
    return ReadError(file);
}

bool CPairReader::ReadError(CFile& file)
{
    const CString what = &file == m_fileMode.get()
                             ? CString("the mode file ") + Quoted(m_strModePath)
                             : CString("the data file ") + Quoted(m_strDataPath);
    m_strError =
        CString("Couldn't read ") + what + ": " +
        (file.HasFailed() ? file.GetErrorText() : CString("it is shorter than when it was opened"));
    return false;
}

bool CPairReader::Changed()
{
    m_strError = CString("The pair ") + Quoted(m_strModePath) +
                 " no longer holds the records it held when it was opened.";
    return false;
}
