#include "app/split_dlg.h"

#include "app/about_dlg.h"
#include "archive/archive_path.h"
#include "archive/pack_inputs.h"

#include <climits>
#include <memory>
#include <vector>

namespace
{
// *.cue: Compress packs a cue sheet, which Browse must be able to show.
constexpr const char* FILE_FILTER = "All Acceptable Files|*.img;*.bin;*.mode;*.zorv;*.cue||";
constexpr const char* ERROR_CAPTION = "Error";

/// The text after the last dot of the path's file name; empty when there is none.
CString FileExtension(const CString& path)
{
    CString folder, name;
    SplitPath(path, folder, name);
    const int dot = name.ReverseFind('.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}

/// "A", "A and B", "A, B and C".
CString JoinNames(const std::vector<CString>& names)
{
    CString joined;
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            joined += i + 1 == names.size() ? " and " : ", ";
        joined += names[i];
    }
    return joined;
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
ON_WM_DROPFILES()
ON_WM_DESTROY()
ON_WM_ENDSESSION()
END_MESSAGE_MAP()

CSplitDlg::CSplitDlg(CFileSystem& fileSystem)
    : CDialog(IDD_MAIN_DIALOG), m_job(fileSystem), m_unpack(fileSystem), m_pack(fileSystem),
      m_fs(fileSystem)
{
    m_hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
    // Read live from the check box, once per sector.
    m_job.SetRemoveZeros(
        [this] { return ::SendMessageA(m_btnRemoveZeros.GetSafeHwnd(), BM_GETCHECK, 0, 0) != 0; });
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
    DragAcceptFiles();
    if (!m_strInputFile.IsEmpty())
        ChooseFile(m_strInputFile, FileExtension(m_strInputFile));
    return TRUE;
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
    ChooseFile(dlg.GetPathName(), dlg.GetFileExt());
}

void CSplitDlg::OnDropFiles(HDROP hDropInfo)
{
    // The first file dropped is chosen as if by Browse.
    CString path;
    const UINT length = DragQueryFileA(hDropInfo, 0, nullptr, 0);
    if (length != 0)
    {
        std::vector<char> buffer(length + 1);
        DragQueryFileA(hDropInfo, 0, buffer.data(), length + 1);
        path = buffer.data();
    }
    DragFinish(hDropInfo);
    if (!path.IsEmpty())
        ChooseFile(path, FileExtension(path));
}

void CSplitDlg::ChooseFile(const CString& path, const CString& ext)
{
    m_strInputFile = path;
    GetDlgItem(IDC_INPUT_FILE)->SetWindowTextA(m_strInputFile);
    // A pair's mode file is case-sensitive on purpose: disc.MODE is taken for an image.
    m_bBrowsedForDecompress = IsArchivePath(path) || ext == "mode";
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

bool CSplitDlg::ConfirmReplacing(const std::vector<CString>& outputs, std::vector<FileId>& agreed)
{
    // Only a file can be replaced; set-up refuses anything else at an output's name.
    std::vector<CString> existing;
    agreed.clear();
    for (const CString& output : outputs)
    {
        FileStatus status;
        if (m_fs.Stat(output, status) && status.kind == FileKind::Regular)
        {
            existing.push_back(output);
            agreed.push_back(status.id);
        }
    }
    if (existing.empty())
        return true;
    CString question;
    if (existing.size() == 1)
        question.Format("%s already exists.\r\nDo you want to replace it?", existing[0].c_str());
    else
        question.Format("%s already exist.\r\nDo you want to replace them?",
                        JoinNames(existing).c_str());
    return MessageBoxA(question, nullptr, MB_YESNO | MB_DEFBUTTON2) == IDYES;
}

void CSplitDlg::BeginJob(std::unique_ptr<CStepJob> job)
{
    // The inputs are read before anything is asked: an input that cannot be read gets its error
    // box, with no question about outputs first. Existing outputs stop this first try, before
    // anything is created.
    StepJobStart start = job->Begin(m_strInputFile, std::nullopt);
    if (start == StepJobStart::OutputsExist)
    {
        // Yes replaces the files the question named, known by identity: a file put at a name
        // while the box was open is not among them.
        std::vector<FileId> agreed;
        if (!ConfirmReplacing(job->GetOutputs(), agreed))
            return;
        start = job->Begin(m_strInputFile, std::move(agreed));
    }
    if (start != StepJobStart::Started)
    {
        MessageBoxA(job->GetError().value_or(CString()), ERROR_CAPTION);
        return;
    }
    m_stepJob = std::move(job);
    StartJob(m_stepJob->GetTotal());
}

void CSplitDlg::OnCompress()
{
    if (m_bJobActive)
        return;
    // A cue sheet is packed with the tracks it names into NAME.zorv: splitting a text file into
    // a pair helps nobody.
    if (IsCueSheetPath(m_strInputFile))
    {
        BeginJob(PackStepJob(m_pack));
        return;
    }
    // The window writes the two files of the pair only: no checksum file.
    m_job.SetImageObserver({});
    m_job.SetBeforeCommit({});
    m_checksum.reset();
    // The status text the first step starts from.
    m_job.SetStatusText(m_strInputFile);
    BeginJob(PairStepJob(m_job, true));
}

void CSplitDlg::OnDecompress()
{
    if (m_bJobActive)
        return;
    if (IsArchivePath(m_strInputFile))
    {
        BeginJob(UnpackStepJob(m_unpack, m_unpackTick));
        return;
    }
    // A checksum file beside the pair (written by the command-line tool) is checked too: an
    // image that does not match it never takes its name. Each job has a checksum of its own, so
    // nothing one pair's file says carries over to the next pair.
    auto checksum = std::make_unique<CImageChecksum>();
    CString reason;
    switch (checksum->ExpectChecksumFile(m_fs, ImagePathForMode(m_strInputFile), reason))
    {
    case ChecksumFileState::Unreadable:
    case ChecksumFileState::Malformed:
        MessageBoxA(CString("Couldn't decompress: the image's checksum file cannot be used!\r\n") +
                        reason,
                    ERROR_CAPTION);
        return;
    case ChecksumFileState::Absent:
    case ChecksumFileState::Read:
        break;
    }
    checksum->Attach(m_job);
    m_checksum = std::move(checksum);
    m_job.SetStatusText(CSplitJob::OutputsOf(false, m_strInputFile).front());
    BeginJob(PairStepJob(m_job, false));
}

void CSplitDlg::StartJob(ULONGLONG total)
{
    m_btnCompress.EnableWindow(FALSE);
    m_btnDecompress.EnableWindow(FALSE);
    m_bBrowsedDuringJob = false;
    // The bar's range is a signed 32-bit number.
    m_nBarShift = 0;
    while ((total >> m_nBarShift) > INT_MAX)
        ++m_nBarShift;
    ::SendMessageA(m_progress.GetSafeHwnd(), PBM_SETPOS, 0, 0);
    ::SendMessageA(m_progress.GetSafeHwnd(), PBM_SETRANGE32, 0,
                   static_cast<LPARAM>(total >> m_nBarShift));
    m_stcStatus.SetWindowTextA("");
    m_progress.ShowWindow(SW_SHOW);
    m_stcStatus.ShowWindow(SW_SHOW);
    const UINT_PTR timerId = SetTimer(m_nTimerId, 1, nullptr);
    if (timerId == 0)
    {
        // Nothing may stay behind: the job's temporary files go, the buttons come back.
        m_stepJob->Abandon();
        m_progress.ShowWindow(SW_HIDE);
        m_stcStatus.ShowWindow(SW_HIDE);
        ApplyBrowseRule();
        MessageBoxA("Couldn't start the job's timer!", ERROR_CAPTION);
        return;
    }
    m_nTimerId = timerId;
    m_bJobActive = true;
}

void CSplitDlg::SetProgress(ULONGLONG done)
{
    ::SendMessageA(m_progress.GetSafeHwnd(), PBM_SETPOS, static_cast<WPARAM>(done >> m_nBarShift),
                   0);
}

void CSplitDlg::OnTimer(UINT_PTR /*nIDEvent*/)
{
    if (!m_bJobActive)
        return;
    m_stepJob->Step();
    if (!m_stepJob->IsDone())
    {
        SetProgress(m_stepJob->GetDone());
        m_stcStatus.SetWindowTextA(m_stepJob->GetStatusText());
        Default();
        return;
    }
    KillTimer(m_nTimerId);
    m_bJobActive = false;
    m_progress.ShowWindow(SW_HIDE);
    m_stcStatus.ShowWindow(SW_HIDE);
    if (m_bBrowsedDuringJob)
        ApplyBrowseRule();
    if (const std::optional<CString>& error = m_stepJob->GetError())
        MessageBoxA(*error, ERROR_CAPTION);
    else
        MessageBoxA("Done!", "Done");
}

void CSplitDlg::OnDestroy()
{
    // Closing mid-job ends the job: its outputs never take their final names.
    if (m_bJobActive)
    {
        KillTimer(m_nTimerId);
        m_bJobActive = false;
        m_stepJob->Abandon();
    }
    CDialog::OnDestroy();
}

void CSplitDlg::OnEndSession(BOOL bEnding)
{
    // The process ends right after this: only drop the job's temporary files.
    if (bEnding && m_bJobActive)
        m_stepJob->Abandon();
}
