#include "app/split_dlg.h"

#include "app/about_dlg.h"
#include "archive/archive_path.h"

#include <climits>
#include <memory>
#include <vector>

namespace
{
constexpr const char* FILE_FILTER = "All Acceptable Files|*.img;*.bin;*.mode;*.zorv||";
constexpr const char* ERROR_CAPTION = "Error";

/// The text after the last dot of the path's file name; empty when there is none.
CString FileExtension(const CString& path)
{
    CString folder, name;
    SplitPath(path, folder, name);
    const int dot = name.ReverseFind('.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}

/// The fixed first line of the box for a compress (or decompress) whose set-up failed.
const char* SetupFailureLine(JobSetup setup, bool compress)
{
    switch (setup)
    {
    case JobSetup::ImageFailed:
        return compress ? "Couldn't open input file for compressing!"
                        : "Couldn't open cd image file for decompressing!";
    case JobSetup::DataFailed:
        return compress ? "Couldn't open output file 1 (data) for compressing!"
                        : "Couldn't open output file 2 for decompressing!";
    case JobSetup::ModeFailed:
        return compress ? "Couldn't open output file 2 (mode) for compressing!"
                        : "Couldn't open output file 1 for decompressing!";
    case JobSetup::ExtraFailed: // the window adds no extra output
        return compress ? "Couldn't open output file 2 (mode) for compressing!"
                        : "Couldn't open cd image file for decompressing!";
    case JobSetup::TooLarge:
        return compress ? "Couldn't compress: the input file is 4 GB or larger, more than the "
                          "data and mode files can describe!"
                        : "Couldn't decompress: the mode file is 4 GB or larger, more than a cd "
                          "image file can be rebuilt from!";
    case JobSetup::Ok:
        break;
    }
    return "";
}

/// The two lines of the status text: what the job does, and how far it is.
CString StatusText(const char* doing, ULONGLONG done, ULONGLONG total)
{
    CString text;
    text.Format("%s:\r\n%llu out of %llu", doing, static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total));
    return text;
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

void CSplitDlg::BeginJob(bool compress)
{
    const auto begin = [&]
    { return compress ? m_job.BeginSplit(m_strInputFile) : m_job.BeginRejoin(m_strInputFile); };
    // The inputs are opened before anything is asked: an input that cannot be read gets its
    // error box, with no question about outputs first. Existing outputs stop this first try,
    // before anything is created.
    m_job.SetReplace(false);
    JobSetup setup = begin();
    if (setup != JobSetup::Ok && m_job.GetSetupError() == OUTPUT_EXISTS)
    {
        // Yes replaces the files the question named, known by identity: a file put at a name
        // while the box was open is not among them.
        std::vector<FileId> agreed;
        if (!ConfirmReplacing(CSplitJob::OutputsOf(compress, m_strInputFile), agreed))
            return;
        m_job.SetReplaceOnly(std::move(agreed));
        setup = begin();
    }
    if (setup == JobSetup::Ok)
    {
        m_jobKind = JobKind::Pair;
        StartJob(m_job.GetTotal());
        return;
    }
    CString text;
    text.Format("%s\r\n%s: %s", SetupFailureLine(setup, compress), m_job.GetSetupPath().c_str(),
                m_job.GetSetupError().c_str());
    MessageBoxA(text, ERROR_CAPTION);
}

void CSplitDlg::BeginUnpack()
{
    // The inputs are read before anything is asked, as for a pair: the archive's directory gives
    // the members' names. Yes replaces the files the question named, known by identity.
    UnpackOptions options;
    ArchiveResult result = m_unpack.Begin(m_strInputFile, options);
    if (result.outcome == ArchiveOutcome::Exists)
    {
        std::vector<FileId> agreed;
        if (!ConfirmReplacing(m_unpack.GetOutputPaths(), agreed))
            return;
        options.replaceOnly = std::move(agreed);
        result = m_unpack.Begin(m_strInputFile, options);
    }
    if (!result.Succeeded())
    {
        MessageBoxA(result.message, ERROR_CAPTION);
        return;
    }
    m_jobKind = JobKind::Unpack;
    StartJob(m_unpack.GetTotal());
}

void CSplitDlg::BeginPack()
{
    // Begin runs the pack up to its first block read: the sheet and its files are open then,
    // before anything is asked, and whether the archive exists is known.
    PackOptions options;
    m_pack.Begin(m_strInputFile, options);
    if (m_pack.IsDone() && m_pack.GetResult().outcome == ArchiveOutcome::Exists)
    {
        std::vector<FileId> agreed;
        if (!ConfirmReplacing({ArchivePathFor(m_strInputFile)}, agreed))
            return;
        options.replaceOnly = std::move(agreed);
        m_pack.Begin(m_strInputFile, options);
    }
    if (m_pack.IsDone() && !m_pack.GetResult().Succeeded())
    {
        MessageBoxA(m_pack.GetResult().message, ERROR_CAPTION);
        return;
    }
    m_jobKind = JobKind::Pack;
    StartJob(m_pack.GetTotal());
}

void CSplitDlg::OnCompress()
{
    if (m_bJobActive)
        return;
    // A cue sheet is packed with the tracks it names into NAME.zorv: splitting a text file into
    // a pair helps nobody.
    if (IsCueSheetPath(m_strInputFile))
    {
        BeginPack();
        return;
    }
    // The window writes the two files of the pair only: no checksum file.
    m_job.SetImageObserver({});
    m_job.SetBeforeCommit({});
    m_checksum.reset();
    // The status text the first step starts from.
    m_job.SetStatusText(m_strInputFile);
    BeginJob(true);
}

void CSplitDlg::OnDecompress()
{
    if (m_bJobActive)
        return;
    if (IsArchivePath(m_strInputFile))
    {
        BeginUnpack();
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
    BeginJob(false);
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
        AbandonJob();
        m_progress.ShowWindow(SW_HIDE);
        m_stcStatus.ShowWindow(SW_HIDE);
        ApplyBrowseRule();
        MessageBoxA("Couldn't start the job's timer!", ERROR_CAPTION);
        return;
    }
    m_nTimerId = timerId;
    m_bJobActive = true;
}

bool CSplitDlg::StepJob(std::optional<CString>& error)
{
    switch (m_jobKind)
    {
    case JobKind::Pair:
        m_job.Step();
        if (!m_job.IsDone())
        {
            SetProgress(m_job.GetPosition());
            m_stcStatus.SetWindowTextA(m_job.GetStatusText());
            return false;
        }
        if (m_job.GetOutcome() != JobOutcome::Succeeded)
            error = m_job.GetOutcomeText();
        return true;
    case JobKind::Unpack:
    {
        // As a rejoin: 17 sectors' worth of bytes a tick.
        ArchiveResult result = m_unpack.Step(SECTORS_PER_STEP * SECTOR_SIZE);
        if (result.Succeeded() && !m_unpack.IsDone())
        {
            SetProgress(m_unpack.GetDone());
            m_stcStatus.SetWindowTextA(
                StatusText("ReJoining", m_unpack.GetDone(), m_unpack.GetTotal()));
            return false;
        }
        if (result.Succeeded())
        {
            std::vector<CString> written;
            result = m_unpack.Commit(written);
        }
        if (!result.Succeeded())
            error = result.message;
        return true;
    }
    case JobKind::Pack:
        m_pack.Step();
        if (!m_pack.IsDone())
        {
            SetProgress(m_pack.GetDone());
            m_stcStatus.SetWindowTextA(StatusText("Packing", m_pack.GetDone(), m_pack.GetTotal()));
            return false;
        }
        if (!m_pack.GetResult().Succeeded())
            error = m_pack.GetResult().message;
        return true;
    }
    return true;
}

void CSplitDlg::SetProgress(ULONGLONG done)
{
    ::SendMessageA(m_progress.GetSafeHwnd(), PBM_SETPOS, static_cast<WPARAM>(done >> m_nBarShift),
                   0);
}

void CSplitDlg::AbandonJob()
{
    switch (m_jobKind)
    {
    case JobKind::Pair:
        m_job.Abandon();
        break;
    case JobKind::Unpack:
        m_unpack.Abandon();
        break;
    case JobKind::Pack:
        m_pack.Abandon();
        break;
    }
}

void CSplitDlg::OnTimer(UINT_PTR /*nIDEvent*/)
{
    if (!m_bJobActive)
        return;
    std::optional<CString> error;
    if (!StepJob(error))
    {
        Default();
        return;
    }
    KillTimer(m_nTimerId);
    m_bJobActive = false;
    m_progress.ShowWindow(SW_HIDE);
    m_stcStatus.ShowWindow(SW_HIDE);
    if (m_bBrowsedDuringJob)
        ApplyBrowseRule();
    if (error)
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
        AbandonJob();
    }
    CDialog::OnDestroy();
}

void CSplitDlg::OnEndSession(BOOL bEnding)
{
    // The process ends right after this: only drop the job's temporary files.
    if (bEnding && m_bJobActive)
        AbandonJob();
}
