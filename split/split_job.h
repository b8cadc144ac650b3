#pragma once

// Split and rejoin jobs: an image <-> its .data/.mode pair (format: README.md, "File formats").
//
// Usage, the same for the window, the command line and the tests:
//   CSplitJob job;                                  // or a class derived from it
//   if (job.BeginSplit(path) != JobSetup::Ok) ...   // or BeginRejoin(modePath)
//   while (!job.m_bDone)
//       job.SplitStep();                            // or RejoinStep(); at most 17 sectors a call
//   if (job.GetOutcome() != JobOutcome::Succeeded) report job.GetOutcomeText();
// Outputs are written under temporary names beside their final ones and take the final names
// only when the job succeeds; a failed or abandoned job (Abandon(), or destroying the job while
// it runs) removes them.

#include "platform/core/cstring.h"
#include "platform/core/file.h"
#include "sector/cd_sector.h"

#include <cstdint>
#include <memory>

/// Which file a job could not open or create.
enum class JobSetup
{
    Ok,
    ImageFailed, ///< split: the image cannot be opened; rejoin: the image cannot be created
    DataFailed,  ///< split: the data file cannot be created; rejoin: it cannot be opened
    ModeFailed,  ///< split: the mode file cannot be created; rejoin: it cannot be opened
    TooLarge,    ///< split: the image is 4 GiB or more, beyond the 32-bit counters
};

enum class JobOutcome
{
    Idle, ///< no job started yet
    Running,
    Succeeded,
    ReadFailed,      ///< a file could not be read
    WriteFailed,     ///< an output could not be written, flushed or given its final name
    ModeRecordCut,   ///< the mode file ends inside a record
    DataFileShort,   ///< the data file ends before the records' payloads do
    LengthTooLarge,  ///< a record's stored length exceeds its class's payload length
    DataFileTooLong, ///< the data file has bytes that no record uses
    BadFinalRecord,  ///< a partial-sector record that is not the last one, or a bad length
    Abandoned,
};

/// Mode byte bits and the partial-final-sector record.
constexpr BYTE MODE_CLASS_MASK = 0x07;
constexpr BYTE FLAG_EDC = 0x01;
constexpr BYTE FLAG_ECC = 0x02;
constexpr BYTE FLAG_LENGTH = 0x04;
constexpr int FLAG_SHIFT = 3;
/// Class 6 with the length flag: the image's last, partial sector, stored as raw bytes.
constexpr BYTE SECTOR_TAIL = 6;
constexpr BYTE MODE_BYTE_TAIL = SECTOR_TAIL | (FLAG_LENGTH << FLAG_SHIFT);

constexpr int SECTORS_PER_STEP = 17;
/// Companion names: image P -> P.data and P.mode; mode file M -> data and image by cutting
/// characters (M minus 4 plus "data", M minus 5).
CString DataPathForImage(const CString& imagePath);
CString ModePathForImage(const CString& imagePath);
CString DataPathForMode(const CString& modePath);
CString ImagePathForMode(const CString& modePath);

class CSplitJob
{
public:
    /// `fileSystem` must outlive the job.
    explicit CSplitJob(CFileSystem& fileSystem = CFileSystem::Disk());
    CSplitJob(const CSplitJob&) = delete;
    CSplitJob& operator=(const CSplitJob&) = delete;
    virtual ~CSplitJob();

    /// Opens the image and creates the pair (under temporary names) for a split.
    JobSetup BeginSplit(const CString& imagePath);
    /// Opens the pair for reading and creates the image (under a temporary name) for a rejoin.
    JobSetup BeginRejoin(const CString& modePath);
    /// The system's reason for the last JobSetup failure.
    const CString& GetSetupError() const { return m_strSetupError; }

    /// One slice of a split: at most 17 sectors, then the closing pass.
    void SplitStep();
    /// One slice of a rejoin: at most 17 records.
    void RejoinStep();

    /// Ends a running job now: closes its files and removes its temporary outputs.
    void Abandon();

    JobOutcome GetOutcome() const { return m_outcome; }
    /// What went wrong and in which file; empty on success.
    const CString& GetOutcomeText() const { return m_strOutcome; }
    /// The image length (split) or mode file length (rejoin) the progress counts towards.
    DWORD GetTotal() const { return m_dwTotal; }

    // Job state, shared by the steps and their owner.
    CString m_strWork; ///< the status text after each step
    std::unique_ptr<CFile> m_fileImage, m_fileData, m_fileMode;
    CCdSector m_sector;
    BYTE m_raw[SECTOR_SIZE]{};
    BYTE m_work[SECTOR_SIZE]{};
    bool m_bCompressing = false;
    bool m_bDone = false;
    std::int8_t m_nPhase = 0;
    DWORD m_dwPosition = 0;
    DWORD m_nFrame = FIRST_FRAME;
    BYTE m_modeByte = 0;
    std::int8_t m_nType = 0;
    std::int8_t m_nFlags = 0;
    bool m_bEdcStored = false;
    bool m_bEccStored = false;
    DWORD m_nLength = 0;

protected:
    /// Asked once per sector of class 1 to 5 during a split: cut trailing zero bytes?
    virtual bool RemoveTrailingZeros() { return false; }

private:
    void SplitSector();
    void RejoinRecord();
    void Start(DWORD total);
    /// Rejoin: address of m_nFrame and the mode byte of m_nType into m_raw.
    void WriteHeader();
    /// m_nLength to / from the mode file, two bytes, least significant first.
    bool WriteLength();
    bool ReadLength();
    bool ReadMode(void* buffer, UINT count);
    bool ReadData(void* buffer, UINT count);
    bool ReadFailed(CFile& file);
    bool WriteOut(CFile& file, const void* buffer, UINT count);
    CString Describe(const CFile& file) const;
    void Fail(JobOutcome outcome, const CString& text);
    void Finish();
    void CloseAll();
    bool CommitOutputs();
    void RemoveTemporaries();
    bool CreateTemporary(CFile& file, const CString& finalPath, int index);

    CFileSystem& m_fs;
    JobOutcome m_outcome = JobOutcome::Idle;
    CString m_strOutcome;
    CString m_strSetupError;
    DWORD m_dwTotal = 0;
    ULONGLONG m_dataLength = 0;   ///< rejoin: the data file's length
    ULONGLONG m_dataConsumed = 0; ///< rejoin: data bytes the records used so far
    // Outputs: final name and temporary name; the split writes two, the rejoin one.
    CString m_strOutput[2];
    CString m_strTemp[2];
    int m_nOutputs = 0;
};
