#include "app/split_dlg.h"

#include "app/about_dlg.h"

namespace
{
constexpr const char* FILE_FILTER = "All Acceptable Files|*.img;*.bin;*.mode;*.zorv||";
constexpr const char* ERROR_CAPTION = "Error";

/// The text after the last dot of the path's file name; empty when there is none.
CString FileExtension(const CString& path)
{
    const CString name = path.Mid(path.ReverseFind('/') + 1);
    const int dot = name.ReverseFind('.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}
} // namespace

BEGIN_MESSAGE_MAP(CSplitDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_COMPRESS, OnCompress)
ON_BN_CLICKED(IDC_DECOMPRESS, OnDecompress)
ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
ON_WM_TIMER()
ON_WM_DESTROY()
ON_WM_ENDSESSION()
END_MESSAGE_MAP()

CSplitDlg::CSplitDlg(CFileSystem& fileSystem) : CDialog(IDD_MAIN_DIALOG), CSplitJob(fileSystem)
{
    m_hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
}

void CSplitDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_REMOVE_ZEROS, m_btnRemoveZeros);
    DDX_Control(pDX, IDC_STATUS, m_stcStatus);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_DECOMPRESS, m_btnDecompress);
    DDX_Control(pDX, IDC_COMPRESS, m_btnCompress);
    DDX_Text(pDX, IDC_INPUT_FILE, m_strInputFile);
}

BOOL CSplitDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    if (CMenu* pSysMenu = GetSystemMenu(FALSE))
    {
        CString strAboutMenu;
        strAboutMenu.LoadStringA(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty())
        {
            pSysMenu->AppendMenuA(MF_SEPARATOR);
            pSysMenu->AppendMenuA(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    return TRUE;
}

bool CSplitDlg::RemoveTrailingZeros()
{
    return ::SendMessageA(m_btnRemoveZeros.GetSafeHwnd(), BM_GETCHECK) != 0;
}

void CSplitDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX)
    {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    }
    else
    {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CSplitDlg::OnPaint()
{
    if (!IsIconic())
    {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessageA(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;
    DrawIcon(dc.GetSafeHdc(), x, y, m_hIcon);
}

HCURSOR CSplitDlg::OnQueryDragIcon()
{
    return m_hIcon;
}

void CSplitDlg::OnBrowse()
{
    CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, FILE_FILTER);
    if (dlg.DoModal() != IDOK)
        return;
    m_strInputFile = dlg.GetPathName();
    GetDlgItem(IDC_INPUT_FILE)->SetWindowTextA(m_strInputFile);
    // Case-sensitive on purpose: disc.MODE is taken for an image.
    const CString ext = dlg.GetFileExt();
    m_bBrowsedForDecompress = ext == "zorv" || ext == "mode";
    // A running job keeps both buttons until it ends; then this choice applies.
    if (m_bJobActive)
    {
        m_bBrowsedDuringJob = true;
        return;
    }
    ApplyBrowseRule();
}

void CSplitDlg::ApplyBrowseRule()
{
    m_btnCompress.EnableWindow(!m_bBrowsedForDecompress);
    m_btnDecompress.EnableWindow(m_bBrowsedForDecompress);
}

void CSplitDlg::OnCompress()
{
    if (m_bJobActive)
        return;
    m_strWork = m_strInputFile;
    switch (BeginSplit(m_strInputFile))
    {
    case JobSetup::Ok:
        StartJob();
        return;
    case JobSetup::ImageFailed:
        MessageBoxA("Couldn't open input file for compressing!", ERROR_CAPTION);
        return;
    case JobSetup::DataFailed:
        MessageBoxA("Couldn't open output file 1 (data) for compressing!", ERROR_CAPTION);
        return;
    case JobSetup::ModeFailed:
        MessageBoxA("Couldn't open output file 2 (mode) for compressing!", ERROR_CAPTION);
        return;
    case JobSetup::TooLarge:
        MessageBoxA("Couldn't compress: the input file is 4 GB or larger, more than the data and "
                    "mode files can describe!",
                    ERROR_CAPTION);
        return;
    }
}

void CSplitDlg::OnDecompress()
{
    if (m_bJobActive)
        return;
    // The single-file form has no reader: refuse it before anything changes.
    if (FileExtension(m_strInputFile) == "zorv")
    {
        MessageBoxA("Couldn't decompress: a single .zorv file cannot be decompressed, only a "
                    ".mode file with its .data file!",
                    ERROR_CAPTION);
        return;
    }
    switch (BeginRejoin(m_strInputFile))
    {
    case JobSetup::Ok:
        StartJob();
        return;
    case JobSetup::ModeFailed:
        MessageBoxA("Couldn't open output file 1 for decompressing!", ERROR_CAPTION);
        return;
    case JobSetup::DataFailed:
        MessageBoxA("Couldn't open output file 2 for decompressing!", ERROR_CAPTION);
        return;
    case JobSetup::ImageFailed:
    case JobSetup::TooLarge:
        MessageBoxA("Couldn't open cd image file for decompressing!", ERROR_CAPTION);
        return;
    }
}

void CSplitDlg::StartJob()
{
    m_btnCompress.EnableWindow(FALSE);
    m_btnDecompress.EnableWindow(FALSE);
    m_bBrowsedDuringJob = false;
    ::SendMessageA(m_progress.GetSafeHwnd(), PBM_SETPOS, 0, 0);
    ::SendMessageA(m_progress.GetSafeHwnd(), PBM_SETRANGE32, 0, static_cast<LPARAM>(GetTotal()));
    m_stcStatus.SetWindowTextA("");
    m_progress.ShowWindow(SW_SHOW);
    m_stcStatus.ShowWindow(SW_SHOW);
    const UINT_PTR timerId = SetTimer(m_nTimerId, 1, nullptr);
    if (timerId == 0)
    {
        Abandon();
        m_progress.ShowWindow(SW_HIDE);
        m_stcStatus.ShowWindow(SW_HIDE);
        MessageBoxA("Couldn't start the job's timer!", ERROR_CAPTION);
        return;
    }
    m_nTimerId = timerId;
    m_bJobActive = true;
}

void CSplitDlg::OnTimer(UINT_PTR /*nIDEvent*/)
{
    if (!m_bJobActive || m_bDone)
        return;
    if (m_bCompressing)
        SplitStep();
    else
        RejoinStep();

    if (m_bDone)
    {
        KillTimer(m_nTimerId);
        m_bJobActive = false;
        m_progress.ShowWindow(SW_HIDE);
        m_stcStatus.ShowWindow(SW_HIDE);
        if (m_bBrowsedDuringJob)
            ApplyBrowseRule();
        if (GetOutcome() == JobOutcome::Succeeded)
            MessageBoxA("Done!", "Done");
        else
            MessageBoxA(GetOutcomeText(), ERROR_CAPTION);
        return;
    }

    ::SendMessageA(m_progress.GetSafeHwnd(), PBM_SETPOS, m_dwPosition, 0);
    m_stcStatus.SetWindowTextA(m_strWork);
    Default();
}

void CSplitDlg::OnDestroy()
{
    // Closing mid-job ends the job: its outputs never take their final names.
    if (m_bJobActive)
    {
        KillTimer(m_nTimerId);
        m_bJobActive = false;
        Abandon();
    }
    CDialog::OnDestroy();
}

void CSplitDlg::OnEndSession(BOOL bEnding)
{
    // The process ends right after this: only drop the job's temporary files.
    if (bEnding && m_bJobActive)
        Abandon();
}
