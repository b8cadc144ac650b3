#pragma once

#include "platform/ui/window.h"
#include "res/resource.h"
#include "split/image_checksum.h"
#include "split/split_job.h"

/// The main window: pick an image or a mode file, then Compress or Decompress it as a job that a
/// 1 ms timer drives 17 sectors a tick.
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
    /// Decompress checks the image against a checksum file beside the pair; it outlives the
    /// job, whose hooks point at it.
    CImageChecksum m_checksum;
    /// The job the commands set up and the timer drives.
    CSplitJob m_job;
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
    /// Asks before replacing each output of the job that exists; false when the answer is No.
    /// Sets whether the job may replace.
    bool ConfirmReplacing(bool compress);
    /// The set-up failure's box: `firstLine`, then the file and the system's reason.
    void ShowSetupError(const char* firstLine);
    void StartJob();
    /// Takes `path` as the input file, as Browse does: the extension `ext` picks the job button.
    void ChooseFile(const CString& path, const CString& ext);
    /// Enables the job button that the last browsed file's extension calls for.
    void ApplyBrowseRule();

    CFileSystem& m_fs;
    bool m_bJobActive = false;
    bool m_bBrowsedDuringJob = false;
    bool m_bBrowsedForDecompress = false;
};
