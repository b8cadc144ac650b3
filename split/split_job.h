#pragma once

// Split and rejoin jobs: an image <-> its .data/.mode pair (format: README.md, "File formats").
//
// Usage, the same for the window, the command line and the tests:
//   CSplitJob job;                                       // on the disk, or on a CFileSystem
//   job.SetRemoveZeros([&] { return box.IsChecked(); }); // asked once per sector, optional
//   if (job.BeginSplit(path) != JobSetup::Ok) ...        // or BeginRejoin(modePath)
//   while (!job.IsDone())
//       job.Step();                                      // at most 17 sectors a call
//   if (job.GetOutcome() != JobOutcome::Succeeded) report job.GetOutcomeText();
// Outputs are written under temporary names beside their final ones and take the final names
// only when the job succeeds, never replacing a file unless replacing was asked for; a failed
// or abandoned job (Abandon(), or destroying the job while it runs) removes them.

#include "jobs/job_outputs.h"
#include "platform/core/cstring.h"
#include "platform/core/file.h"
#include "sector/cd_sector.h"
#include "split/job_outcome.h"
#include "split/mode_record.h"
#include "split/pair_names.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

constexpr int SECTORS_PER_STEP = 17;

/// What a split stores, counted per sector class; a rejoin fills in the lengths of the pair.
struct SplitCounts
{
    std::array<ULONGLONG, SECTOR_CLASS_COUNT> sectors{}; ///< records per class, as stored
    std::array<ULONGLONG, SECTOR_CLASS_COUNT> edcStored{};
    std::array<ULONGLONG, SECTOR_CLASS_COUNT> eccStored{};
    ULONGLONG demoted = 0;   ///< sectors stored whole because the pair could not rebuild them
    ULONGLONG tailBytes = 0; ///< the partial last sector's length, 0 for none
    ULONGLONG dataBytes = 0; ///< the data file's length (a rejoin's: as it was opened)
    ULONGLONG modeBytes = 0; ///< the mode file's length (a rejoin's: as it was opened)
};

class CSplitJob
{
public:
    /// `fileSystem` must outlive the job.
    explicit CSplitJob(CFileSystem& fileSystem = CFileSystem::Disk());
    CSplitJob(const CSplitJob&) = delete;
    CSplitJob& operator=(const CSplitJob&) = delete;
    /// Abandons a running job.
    ~CSplitJob();

    /// Asked once per sector of class 1 to 5 during a split: cut trailing zero bytes? Unset: no.
    void SetRemoveZeros(std::function<bool()> ask) { m_removeZeros = std::move(ask); }
    /// Outputs that exist may be replaced (set before Begin...). Off by default.
    void SetReplace(bool replace) { m_outputs.SetReplace(replace); }
    /// Outputs may replace these files only (set before Begin...): what the user agreed to.
    void SetReplaceOnly(std::vector<FileId> ids) { m_outputs.SetReplaceOnly(std::move(ids)); }
    /// Split: before the commit, rebuild the new pair through the job's own handles and compare
    /// it with the image; a mismatch fails the job and no output takes its final name.
    void SetVerify(bool verify) { m_bVerify = verify; }
    /// Files (besides the job's own inputs) that no output may be: e.g. every file a batch names.
    void ProtectFiles(std::vector<FileId> ids) { m_outputs.Protect(std::move(ids)); }
    /// Writing only counts bytes: nothing is created (to measure what a split stores, or to
    /// check what a rejoin would write).
    void SetDryRun(bool dryRun) { m_bDryRun = dryRun; }
    /// Sees every byte of the image once, in order: as the split reads it, as the rejoin
    /// writes it (the verification's second reading is not shown).
    void SetImageObserver(std::function<void(const BYTE*, std::size_t)> observer)
    {
        m_imageObserver = std::move(observer);
    }
    /// Asked once the job has read and written everything, before anything takes its final
    /// name; false, with a reason, fails the job (JobOutcome::CheckFailed).
    void SetBeforeCommit(std::function<bool(CString& reason)> check)
    {
        m_beforeCommit = std::move(check);
    }
    /// One more output, committed with the others (all or none): `finalPath` gets what
    /// `contents` returns at the end of the job. Set before Begin...
    void AddExtraOutput(const CString& finalPath, std::function<CString()> contents)
    {
        m_strExtraPath = finalPath;
        m_extraContents = std::move(contents);
    }

    /// The outputs a job on `inputPath` writes: a split the pair, a rejoin the image.
    static std::vector<CString> OutputsOf(bool compress, const CString& inputPath);

    /// Opens the image and creates the pair (under temporary names) for a split.
    JobSetup BeginSplit(const CString& imagePath);
    /// Opens the pair for reading and creates the image (under a temporary name) for a rejoin.
    JobSetup BeginRejoin(const CString& modePath);
    /// The file the last set-up failure concerns, and the system's reason.
    const CString& GetSetupPath() const { return m_strSetupPath; }
    const CString& GetSetupError() const { return m_strSetupError; }

    /// One slice of the job: at most `sectors` sectors (17 for the window's timer tick).
    void Step(int sectors = SECTORS_PER_STEP);
    /// True unless a job is running: before the first Begin, and once a job has ended.
    bool IsDone() const { return m_bDone; }

    /// Progress in the window's units: image bytes split, or mode file bytes consumed.
    DWORD GetPosition() const { return m_dwPosition; }
    /// What the progress counts towards: the image's length, or the mode file's.
    DWORD GetTotal() const { return m_dwTotal; }
    /// Image bytes read (split, verification included) or written (rejoin) so far.
    ULONGLONG GetImageBytes() const { return m_imageBytes; }
    /// How much of the job is done, 0 to 1 (verification included).
    double GetFraction() const;
    /// The status text the last step left ("Splitting:\r\n%i out of %i", ...).
    const CString& GetStatusText() const { return m_strWork; }
    /// Sets the status text, which the next step formats again (the window seeds it).
    void SetStatusText(const CString& text) { m_strWork = text; }

    /// Ends a running job now: closes its files and removes its temporary outputs.
    void Abandon();

    JobOutcome GetOutcome() const { return m_outcome; }
    /// What went wrong and in which file; empty on success.
    const CString& GetOutcomeText() const { return m_strOutcome; }
    /// Split: what the pair stores, sector by sector so far. Rejoin: the pair's lengths.
    const SplitCounts& GetCounts() const { return m_counts; }
    /// The image (split) or the mode file (rejoin) as the job opened it: identity, length,
    /// permissions and change time of the very file it reads.
    const FileStatus& GetInputStatus() const { return m_inputStatus; }

private:
    static constexpr std::int8_t PHASE_SPLIT = 0;
    static constexpr std::int8_t PHASE_END = 1; ///< split: the image is used up; rejoin: running
    static constexpr std::int8_t PHASE_VERIFY = 2;

    void Reset();
    JobSetup OpenInput(CFile& file, const CString& path, JobSetup failure, ULONGLONG& length,
                       FileStatus& status);
    JobSetup CreateOutputs(std::vector<CFile*> files, std::vector<JobSetup> failures,
                           unsigned permissions);
    JobSetup SetupFailed(JobSetup failure, const CString& path, const CString& reason);
    void Start(DWORD total, std::int8_t phase);
    void SplitSectors(int sectors);
    int RejoinRecords(int records, bool verify);
    void BeginVerify();
    bool ReadImage(BYTE* buffer, UINT count);
    bool Rebuilt(RecordResult result, const DecodedRecord& record, ULONGLONG recordStart);
    bool FlushWrites();
    bool WriteOut(CFile& file, std::vector<BYTE>& buffer, ULONGLONG& written);
    bool InputsUsedUp();
    bool ReadFailed(CFile& file);
    CString Describe(const CFile& file) const;
    void Fail(JobOutcome outcome, const CString& text);
    void Finish();
    void CloseInputs();
    void CloseAll();

    std::function<bool()> m_removeZeros;
    std::function<void(const BYTE*, std::size_t)> m_imageObserver;
    std::function<bool(CString&)> m_beforeCommit;
    CString m_strExtraPath;
    std::function<CString()> m_extraContents;
    bool m_bVerify = false;
    bool m_bDryRun = false;
    JobOutcome m_outcome = JobOutcome::Idle;
    CString m_strOutcome;
    CString m_strSetupPath;
    CString m_strSetupError;
    FileStatus m_inputStatus;

    // The job state the steps share.
    CString m_strWork;
    std::unique_ptr<CFile> m_fileImage, m_fileData, m_fileMode, m_fileExtra;
    CCdSector m_sector;
    BYTE m_raw[SECTOR_SIZE]{};
    bool m_bCompressing = false;
    bool m_bDone = true;
    std::int8_t m_nPhase = PHASE_SPLIT;
    DWORD m_dwPosition = 0;
    DWORD m_dwTotal = 0;
    DWORD m_nFrame = FIRST_FRAME;
    ULONGLONG m_imageBytes = 0;
    ULONGLONG m_imageLength = 0;                          ///< split: measured when it was opened
    ULONGLONG m_dataLength = 0;                           ///< rejoin: measured when it was opened
    ULONGLONG m_modeLength = 0;                           ///< rejoin: measured when it was opened
    CString m_strImagePath, m_strDataPath, m_strModePath; ///< final names
    SplitCounts m_counts;

    // Writes gather here and go out once per file per step.
    std::vector<BYTE> m_dataOut, m_modeOut, m_imageOut;
    // Buffered reading of the pair (rejoin, and verification of a split).
    std::unique_ptr<CFileSource> m_modeIn, m_dataIn;
    std::unique_ptr<CFileSource> m_imageSource; ///< the image's second reading (verification)
    std::vector<BYTE> m_imageIn;
    COutputSet m_outputs;
};
