#pragma once

#include "app/step_job.h"
#include "platform/ui/window.h"
#include "res/resource.h"
#include "split/image_checksum.h"
#include "split/split_job.h"

#include <chrono>
#include <memory>
#include <optional>

/// The main window: pick an image or a mode file, then Compress or Decompress it as a job that a
/// 1 ms timer drives 17 sectors a tick; a NAME.zorv archive is unpacked, and a cue sheet packed,
/// the same way.
class CSplitDlg : public CDialog
{
public:
    /// `fileSystem` must outlive the dialog.
    explicit CSplitDlg(CFileSystem& fileSystem = CFileSystem::Disk());

    /// The identifier of the first job's timer; later jobs reuse what the platform returned.
    static constexpr UINT_PTR JOB_TIMER_ID = 1;

    CButton m_btnRemoveZeros;
    CStatic m_stcStatus;
    CProgressCtrl m_progress;
    CButton m_btnDecompress;
    CButton m_btnCompress;
    CString m_strInputFile;
    HICON m_hIcon;
    /// The last decompress's check against a checksum file beside the pair, made afresh for each
    /// job; declared before the job, whose hooks point at it, so that it outlives it.
    std::unique_ptr<CImageChecksum> m_checksum;
    /// The engine's jobs the commands set up: a split or rejoin, an unpack, or a pack.
    CSplitJob m_job;
    CUnpacker m_unpack;
    CPackJob m_pack;
    /// An unpack's work a tick: as much as this time allows, 17 sectors at the least. Well under
    /// the 20 ms past which a window feels slow to respond, whatever the timer's resolution.
    std::chrono::microseconds m_unpackTick{12000};
    /// The last of them begun, as the timer drives it.
    std::unique_ptr<CStepJob> m_stepJob;
    UINT_PTR m_nTimerId = JOB_TIMER_ID;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnCompress();
    void OnDecompress();
    void OnBrowse();
    void OnTimer(UINT_PTR nIDEvent);
    void OnDestroy();
    void OnEndSession(BOOL bEnding);
    void OnDropFiles(HDROP hDropInfo);

    DECLARE_MESSAGE_MAP()

private:
    /// Asks once before replacing those of `outputs` that exist, naming them all; false when the
    /// answer is No. `agreed` gets the files the question named.
    bool ConfirmReplacing(const std::vector<CString>& outputs, std::vector<FileId>& agreed);
    /// Sets `job` up for m_strInputFile, asking before it replaces any output, and starts it; or
    /// shows the box that says why not.
    void BeginJob(std::unique_ptr<CStepJob> job);
    /// Shows the job running, its bar over `total`, and starts the timer (or abandons the job
    /// with a box when there is none).
    void StartJob(ULONGLONG total);
    void SetProgress(ULONGLONG done);
    /// Takes `path` as the input file, as Browse does: the extension `ext` picks the job button.
    void ChooseFile(const CString& path, const CString& ext);
    /// Enables the job button that the last browsed file's extension calls for.
    void ApplyBrowseRule();

    CFileSystem& m_fs;
    bool m_bJobActive = false;
    int m_nBarShift = 0; ///< the bar counts in units of 2^m_nBarShift bytes
    bool m_bBrowsedDuringJob = false;
    bool m_bBrowsedForDecompress = false;
};
