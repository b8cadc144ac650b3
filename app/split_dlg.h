#pragma once

#include "platform/ui/window.h"
#include "res/resource.h"
#include "split/split_job.h"

/// The main window: pick an image or a mode file, then Compress or Decompress it as a job that a
/// 1 ms timer drives 17 sectors a tick. The dialog is the job, so the job state is its own.
class CSplitDlg : public CDialog, public CSplitJob
{
public:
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
    UINT_PTR m_nTimerId = JOB_TIMER_ID;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    /// Read live from the check box, once per sector.
    bool RemoveTrailingZeros() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnCompress();
    void OnDecompress();
    void OnBrowse();
    void OnTimer(UINT_PTR nIDEvent);
    void OnDestroy();
    void OnEndSession(BOOL bEnding);

    DECLARE_MESSAGE_MAP()

private:
    void StartJob();
    /// Enables the job button that the last browsed file's extension calls for.
    void ApplyBrowseRule();

    bool m_bJobActive = false;
    bool m_bBrowsedDuringJob = false;
    bool m_bBrowsedForDecompress = false;
};
