#pragma once

// Random access to the image a pair rebuilds, without rebuilding it (format: README.md, "File
// formats").
//
// Usage:
//   CPairReader reader;                                  // on the disk, or on a CFileSystem
//   if (reader.Open(modePath) != JobOutcome::Succeeded) report reader.GetErrorText();
//   reader.GetImageSize();                               // what a rejoin would write
//   UINT got;
//   if (!reader.Read(offset, buffer, count, got)) report reader.GetErrorText();
// Open walks the mode file once, checks the pair as a rejoin does (a damaged pair is refused
// with the rejoin's outcome and words) and keeps where every 64th record's bytes lie. A read
// then walks at most 63 records to its first sector and rebuilds only the sectors it covers,
// through the same record decoder as the rejoin. Recently rebuilt sectors are kept in a small
// cache. Not thread-safe: one reader per thread, the others opened with OpenSame to share the
// index.

#include "platform/core/file.h"
#include "split/job_outcome.h"
#include "split/mode_record.h"

#include <array>
#include <memory>
#include <vector>

class CPairReader
{
public:
    /// Records between two entries of the index: a read walks at most this many less one.
    static constexpr UINT RECORDS_PER_ENTRY = 64;
    /// Sectors the cache keeps, by their index modulo this.
    static constexpr UINT CACHED_SECTORS = 64;

    /// `fileSystem` must outlive the reader.
    explicit CPairReader(CFileSystem& fileSystem = CFileSystem::Disk());
    CPairReader(const CPairReader&) = delete;
    CPairReader& operator=(const CPairReader&) = delete;

    /// Opens the pair of `modePath` (its data file is named after it) and checks it whole:
    /// Succeeded; ReadFailed when a file cannot be opened or read, is not a regular file, or the
    /// mode file is 4 GiB or larger; or the rejoin's outcome for a damaged pair.
    JobOutcome Open(const CString& modePath);
    /// Opens the pair `other` has open, again, sharing its index (for another thread): Succeeded,
    /// or ReadFailed when a file cannot be opened or is no longer the one `other` opened.
    JobOutcome OpenSame(const CPairReader& other);
    void Close();
    bool IsOpen() const { return m_bOpen; }

    /// The image's length: what a rejoin would write.
    ULONGLONG GetImageSize() const { return m_index ? m_index->imageSize : 0; }
    /// Sectors in the image, the partial last one included.
    ULONGLONG GetSectorCount() const { return m_index ? m_index->records : 0; }
    /// Identity of the mode file, as opened.
    const FileId& GetModeId() const { return m_modeId; }
    /// The mode and data files as Open opened them, for a caller that must know (or hash) the
    /// very files the image is read from. Read seeks before every read, so moving them is safe.
    CFile& GetModeFile() { return *m_fileMode; }
    CFile& GetDataFile() { return *m_fileData; }

    /// Copies image bytes from `offset` on: `count` of them, fewer only at the image's end
    /// (none from there on); `got` says how many. False when a file could not be read or no
    /// longer holds what Open found: then no byte is claimed, and GetErrorText() says why.
    bool Read(ULONGLONG offset, void* buffer, UINT count, UINT& got);

    /// Why Open or the last Read failed, naming the file.
    const CString& GetErrorText() const { return m_strError; }

private:
    struct CachedSector
    {
        ULONGLONG index = ~0ull;
        std::array<BYTE, SECTOR_SIZE> bytes{};
    };
    /// What Open learns from the mode file; shared by the readers of one pair.
    struct Index
    {
        ULONGLONG modeLength = 0;
        ULONGLONG dataLength = 0;
        ULONGLONG records = 0;
        ULONGLONG imageSize = 0;
        /// Entry k: where record k * RECORDS_PER_ENTRY starts in the mode and data files; one
        /// more entry holds the files' lengths. The mode file is below 4 GiB.
        std::vector<DWORD> modeAt;
        std::vector<ULONGLONG> dataAt;
    };

    JobOutcome Fail(JobOutcome outcome, const CString& text);
    JobOutcome OpenFile(CFile& file, const CString& path, const char* role, ULONGLONG& length,
                        FileId& id);
    JobOutcome BuildIndex(Index& index);
    bool RebuildRun(ULONGLONG first, ULONGLONG last);
    bool ReadRange(CFile& file, ULONGLONG position, std::size_t count, std::vector<BYTE>& out);
    bool ReadError(CFile& file);
    bool Changed();

    std::unique_ptr<CFile> m_fileMode, m_fileData;
    CString m_strModePath, m_strDataPath;
    FileId m_modeId, m_dataId;
    bool m_bOpen = false;
    CString m_strError;
    std::shared_ptr<const Index> m_index;
    std::vector<CachedSector> m_cache;
    std::vector<BYTE> m_modeBytes, m_dataBytes;
};
