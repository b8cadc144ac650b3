// The toolkit-free half of the window layer: message maps and routing, dialogs from templates,
// data exchange, boxes, timers and the test seam. Each call checks its window once here and
// hands one small capability to the backend.

#include "platform/ui/window.h"

#include "platform/ui/backend.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_seam.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

using namespace zorv::ui;

namespace
{
std::set<HWND> g_liveWindows;
HINSTANCE g_resources = nullptr;
std::map<UINT, HICON> g_icons;
CWinApp* g_app = nullptr;
CUiTestSeam* g_seam = nullptr;
CString g_screenshotDir;

constexpr UINT LOWORD(WPARAM w)
{
    return static_cast<UINT>(w & 0xFFFF);
}
constexpr UINT HIWORD(WPARAM w)
{
    return static_cast<UINT>((w >> 16) & 0xFFFF);
}

const char* LookUpString(UINT id)
{
    if (!g_resources)
        return nullptr;
    for (const auto& entry : g_resources->strings)
        if (entry.id == id)
            return entry.text;
    return nullptr;
}

HWND FindChild(HWND parent, int id)
{
    if (!IsLiveWindow(parent))
        return nullptr;
    for (HWND child : parent->children)
        if (child->id == id)
            return child;
    return nullptr;
}

/// First command of `menu` that the program added to the system's own items.
UINT FirstProgramCommand(const HMENU__& menu)
{
    for (const auto& item : menu.items)
        if (item.id != 0 && item.id < 0xF000)
            return item.id;
    return 0;
}

void DestroyRecord(HWND hWnd)
{
    for (HWND child : hWnd->children)
        DestroyRecord(child);
    hWnd->children.clear();
    if (hWnd->owner)
        hWnd->owner->m_hWnd = nullptr;
    g_liveWindows.erase(hWnd);
    delete hWnd;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Resources

void AfxSetResourceHandle(HINSTANCE instance)
{
    g_resources = instance;
    g_icons.clear();
    SetStringResourceLookup(instance ? &LookUpString : nullptr);
}

HINSTANCE AfxGetResourceHandle()
{
    return g_resources;
}

const DialogTemplate* FindDialogTemplate(HINSTANCE instance, UINT id)
{
    if (!instance)
        return nullptr;
    for (const auto& dialog : instance->dialogs)
        if (dialog.id == id)
            return &dialog;
    return nullptr;
}

const IconResource* FindIconResource(HINSTANCE instance, UINT id)
{
    if (!instance)
        return nullptr;
    for (const auto& icon : instance->icons)
        if (icon.id == id)
            return &icon;
    return nullptr;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name)
{
    if (!instance || !IS_INTRESOURCE(name))
        return nullptr;
    const auto id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name));
    if (instance == g_resources)
    {
        if (auto found = g_icons.find(id); found != g_icons.end())
            return found->second;
    }
    const IconResource* icon = FindIconResource(instance, id);
    if (!icon)
        return nullptr;
    HICON created = CreateIcon(*icon, instance->palette);
    if (instance == g_resources)
        g_icons[id] = created;
    return created;
}

// ---------------------------------------------------------------------------------------------
// Message maps

const MessageMap* CCmdTarget::GetThisMessageMap()
{
    static const MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMapEntry* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const
{
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr)
    {
        for (const MessageMapEntry* entry = map->entries; entry->thunk; ++entry)
            if (entry->message == message && entry->code == code && entry->id == id)
                return entry;
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT code)
{
    const MessageMapEntry* entry = FindEntry(WM_COMMAND, code, id);
    if (!entry)
        return FALSE;
    entry->thunk(this, 0, 0);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Windows

namespace zorv::ui
{
bool IsLiveWindow(HWND hWnd)
{
    return hWnd && g_liveWindows.count(hWnd) != 0;
}

LRESULT Deliver(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = CWnd::FromHandle(hWnd);
    return wnd ? wnd->WindowProc(message, wParam, lParam) : 0;
}

void OfferSystemMenu(HWND hWnd, bool atMouse, int x, int y)
{
    if (!IsLiveWindow(hWnd) || !hWnd->systemMenu)
        return;
    UINT id = 0;
    if (g_seam)
    {
        std::vector<MenuEntry> entries;
        for (const auto& item : hWnd->systemMenu->items)
            entries.push_back({item.id, item.text});
        id = g_seam->onMenu ? g_seam->onMenu(entries) : 0;
    }
    else
    {
        id = TrackPopupMenu(hWnd, *hWnd->systemMenu, atMouse, x, y);
    }
    if (id != 0 && IsLiveWindow(hWnd))
        Deliver(hWnd, WM_SYSCOMMAND, id, 0);
}
} // namespace zorv::ui

LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return IsLiveWindow(hWnd) ? Deliver(hWnd, message, wParam, lParam) : 0;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    // Timers post to their window here; callbacks are not offered.
    if (!IsLiveWindow(hWnd) || !hWnd->dialog || id == 0 || proc)
        return 0;
    if (g_seam && !g_seam->realTimers)
        return g_seam->StartTimer(hWnd, id, elapse);
    return hWnd->dialog->StartTimer(id, elapse) ? id : 0;
}

BOOL KillTimer(HWND hWnd, UINT_PTR id)
{
    if (!IsLiveWindow(hWnd) || !hWnd->dialog)
        return FALSE;
    if (g_seam && !g_seam->realTimers)
        return g_seam->StopTimer(hWnd, id);
    hWnd->dialog->StopTimer(id);
    return TRUE;
}

BOOL IsIconic(HWND hWnd)
{
    return IsLiveWindow(hWnd) && hWnd->native->IsMinimized();
}

BOOL GetClientRect(HWND hWnd, RECT* rect)
{
    if (!IsLiveWindow(hWnd) || !rect)
        return FALSE;
    *rect = hWnd->native->ClientRect();
    return TRUE;
}

int GetSystemMetrics(int index)
{
    return GetSystemMetric(index);
}

BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon)
{
    return hDC && hIcon && zorv::ui::DrawIcon(hDC, x, y, hIcon);
}

CWnd::~CWnd()
{
    if (IsLiveWindow(m_hWnd) && m_hWnd->owner == this)
        m_hWnd->owner = nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    if (!IsLiveWindow(hWnd))
        return nullptr;
    if (hWnd->owner)
        return hWnd->owner;
    if (!hWnd->wrapper)
    {
        hWnd->wrapper = std::make_unique<CWnd>();
        hWnd->wrapper->m_hWnd = hWnd;
    }
    return hWnd->wrapper.get();
}

BOOL CWnd::Attach(HWND hWnd)
{
    if (m_hWnd || !IsLiveWindow(hWnd) || hWnd->owner)
        return FALSE;
    hWnd->owner = this;
    m_hWnd = hWnd;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND hWnd = m_hWnd;
    if (IsLiveWindow(hWnd) && hWnd->owner == this)
        hWnd->owner = nullptr;
    m_hWnd = nullptr;
    return hWnd;
}

CWnd* CWnd::GetDlgItem(int id) const
{
    return FromHandle(FindChild(m_hWnd, id));
}

int CWnd::GetDlgCtrlID() const
{
    return IsLiveWindow(m_hWnd) ? m_hWnd->id : 0;
}

void CWnd::SetWindowTextA(LPCSTR text)
{
    if (IsLiveWindow(m_hWnd))
        m_hWnd->native->SetText(CString(text));
}

CString CWnd::GetWindowTextA() const
{
    return IsLiveWindow(m_hWnd) ? m_hWnd->native->GetText() : CString();
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    if (!IsLiveWindow(m_hWnd))
        return FALSE;
    const bool wasDisabled = !m_hWnd->native->IsEnabled();
    m_hWnd->native->Enable(enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    return IsLiveWindow(m_hWnd) && m_hWnd->native->IsEnabled();
}

BOOL CWnd::ShowWindow(int cmdShow)
{
    if (!IsLiveWindow(m_hWnd))
        return FALSE;
    const bool wasVisible = m_hWnd->native->IsVisible();
    m_hWnd->native->Show(cmdShow != SW_HIDE);
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const
{
    return IsLiveWindow(m_hWnd) && m_hWnd->native->IsVisible();
}

int CWnd::MessageBoxA(LPCSTR text, LPCSTR caption, UINT type)
{
    CString title = caption ? CString(caption) : GetWindowTextA();
    if (!caption && AfxGetApp() && AfxGetApp()->m_pszAppName)
        title = AfxGetApp()->m_pszAppName;
    if (g_seam)
    {
        g_seam->boxes.push_back({CString(text ? text : ""), title, type});
        const CapturedBox box = g_seam->boxes.back();
        return g_seam->onMessageBox ? g_seam->onMessageBox(box) : IDOK;
    }
    return ShowMessageBox(IsLiveWindow(m_hWnd) ? m_hWnd : nullptr, CString(text ? text : ""), title,
                          type);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    return reinterpret_cast<HICON>(
        SendMessageA(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CMenu* CWnd::GetSystemMenu(BOOL /*revert*/) const
{
    if (!IsLiveWindow(m_hWnd) || !m_hWnd->systemMenu)
        return nullptr;
    if (!m_hWnd->systemMenuObject)
    {
        m_hWnd->systemMenuObject = std::make_unique<CMenu>();
        m_hWnd->systemMenuObject->m_hMenu = m_hWnd->systemMenu.get();
    }
    return m_hWnd->systemMenuObject.get();
}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    if (!IsLiveWindow(m_hWnd))
        return FALSE;
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    m_messages.push_back({message, wParam, lParam});
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    m_messages.pop_back();
    return result;
}

LRESULT CWnd::Default()
{
    if (m_messages.empty())
        return 0;
    const CurrentMessage current = m_messages.back();
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!IsLiveWindow(m_hWnd))
        return 0;
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE)
        return SendMessageA(WM_CLOSE);
    return m_hWnd->native->DefaultProc(message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND)
    {
        *result = 0;
        return OnCommand(wParam, lParam);
    }
    const MessageMapEntry* entry = FindEntry(message, 0, 0);
    if (!entry)
        return FALSE;
    *result = entry->thunk(this, wParam, lParam);
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM /*lParam*/)
{
    // Commands the window does not handle go on to the application (ID_HELP, for one).
    if (OnCmdMsg(LOWORD(wParam), HIWORD(wParam)))
        return TRUE;
    return g_app && g_app->OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

void CWnd::OnSysCommand(UINT, LPARAM)
{
    Default();
}

void CWnd::OnPaint()
{
    Default();
}

HCURSOR CWnd::OnQueryDragIcon()
{
    return reinterpret_cast<HCURSOR>(Default());
}

void CWnd::OnTimer(UINT_PTR)
{
    Default();
}

void CWnd::OnDestroy()
{
    Default();
}

// ---------------------------------------------------------------------------------------------
// Dialogs

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal()
{
    const DialogTemplate* tmpl = FindDialogTemplate(g_resources, m_nIDTemplate);
    if (!tmpl || m_hWnd)
        return -1;

    HWND hWnd = new HWND__;
    g_liveWindows.insert(hWnd);
    hWnd->owner = this;
    hWnd->style = tmpl->style;
    hWnd->parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    m_hWnd = hWnd;
    auto native = CreateNativeDialog(hWnd, *tmpl);
    hWnd->dialog = native.get();
    hWnd->native = std::move(native);
    if (tmpl->style & WS_SYSMENU)
    {
        hWnd->systemMenu = std::make_unique<HMENU__>();
        if (tmpl->style & WS_MINIMIZEBOX)
            hWnd->systemMenu->items.push_back({MF_STRING, SC_MINIMIZE, "Mi&nimize"});
        hWnd->systemMenu->items.push_back({MF_STRING, SC_CLOSE, "&Close\tAlt+F4"});
    }
    for (size_t i = 0; i < tmpl->controls.size(); ++i)
    {
        HWND child = new HWND__;
        g_liveWindows.insert(child);
        child->parent = hWnd;
        child->id = tmpl->controls[i].id;
        child->style = tmpl->controls[i].style;
        child->native = hWnd->dialog->TakeControl(static_cast<int>(i));
        hWnd->children.push_back(child);
    }

    // Whether OnInitDialog set the focus itself does not matter: the backend starts at the
    // first tab stop either way.
    OnInitDialog();
    const int result = hWnd->dialog->RunModal(
        [this, hWnd]
        {
            if (!IsLiveWindow(hWnd) || hWnd->ended)
                return;
            if (g_seam)
            {
                if (!g_seam->onModal)
                {
                    EndDialog(IDCANCEL);
                    return;
                }
                g_seam->onModal(*this);
                if (g_seam->endAfterScript && IsLiveWindow(hWnd) && !hWnd->ended)
                    EndDialog(-1);
                return;
            }
            if (!g_screenshotDir.IsEmpty())
            {
                CString path;
                path.Format("%s/dialog-%u.png", g_screenshotDir.c_str(), m_nIDTemplate);
                hWnd->dialog->SaveScreenshot(path);
                if (hWnd->systemMenu)
                    if (UINT command = FirstProgramCommand(*hWnd->systemMenu))
                        Deliver(hWnd, WM_SYSCOMMAND, command, 0);
                EndDialog(IDCANCEL);
            }
        });

    WindowProc(WM_DESTROY, 0, 0);
    if (g_seam)
        g_seam->StopTimers(hWnd);
    DestroyRecord(hWnd);
    m_hWnd = nullptr;
    return result;
}

void CDialog::EndDialog(int result)
{
    if (!IsLiveWindow(m_hWnd) || !m_hWnd->dialog)
        return;
    m_hWnd->ended = true;
    m_hWnd->dialog->EndModal(result);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A dialog's close box and WM_CLOSE mean Cancel.
    if (message == WM_CLOSE)
        return SendMessageA(WM_COMMAND, IDCANCEL, 0);
    return CWnd::DefWindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Menus, painting, data exchange

BOOL CMenu::AppendMenuA(UINT flags, UINT_PTR id, LPCSTR text)
{
    if (!m_hMenu)
        return FALSE;
    if (flags & MF_SEPARATOR)
        m_hMenu->items.push_back({MF_SEPARATOR, 0, CString()});
    else
        m_hMenu->items.push_back({flags, static_cast<UINT>(id), CString(text ? text : "")});
    return TRUE;
}

int CMenu::GetMenuItemCount() const
{
    return m_hMenu ? static_cast<int>(m_hMenu->items.size()) : -1;
}

UINT CMenu::GetMenuItemID(int pos) const
{
    if (!m_hMenu || pos < 0 || pos >= GetMenuItemCount())
        return 0;
    return m_hMenu->items[static_cast<size_t>(pos)].id;
}

CString CMenu::GetMenuStringA(int pos) const
{
    if (!m_hMenu || pos < 0 || pos >= GetMenuItemCount())
        return CString();
    return m_hMenu->items[static_cast<size_t>(pos)].text;
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr)
{
    m_hDC = IsLiveWindow(m_hWnd) ? BeginPaint(m_hWnd) : nullptr;
}

CPaintDC::~CPaintDC()
{
    if (m_hDC && IsLiveWindow(m_hWnd))
        EndPaint(m_hWnd, m_hDC);
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    if (control.m_hWnd)
        return;
    control.Attach(FindChild(pDX->m_pDlgWnd->m_hWnd, id));
}

void DDX_Text(CDataExchange* pDX, int id, CString& value)
{
    HWND child = FindChild(pDX->m_pDlgWnd->m_hWnd, id);
    if (!child)
        return;
    if (pDX->m_bSaveAndValidate)
        value = child->native->GetText();
    else
        child->native->SetText(value);
}

// ---------------------------------------------------------------------------------------------
// The open-file dialog

CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defExt, LPCSTR fileName, DWORD flags,
                         LPCSTR filter, CWnd* /*parent*/)
    : m_bOpen(openFileDialog), m_strDefExt(defExt), m_strFileName(fileName), m_dwFlags(flags),
      m_strFilter(filter)
{
}

std::vector<CFileDialog::Filter> CFileDialog::ParseFilter(LPCSTR filter)
{
    std::vector<CString> parts;
    std::string current;
    for (const char* p = filter ? filter : ""; *p; ++p)
    {
        if (*p == '|')
        {
            parts.emplace_back(current);
            current.clear();
        }
        else
        {
            current += *p;
        }
    }
    std::vector<Filter> filters;
    for (size_t i = 0; i + 1 < parts.size() && !parts[i].IsEmpty(); i += 2)
    {
        Filter entry{parts[i], {}};
        std::string pattern;
        for (char ch : parts[i + 1].str() + ";")
        {
            if (ch == ';')
            {
                if (!pattern.empty())
                    entry.patterns.emplace_back(pattern);
                pattern.clear();
            }
            else
            {
                pattern += ch;
            }
        }
        filters.push_back(std::move(entry));
    }
    return filters;
}

INT_PTR CFileDialog::DoModal()
{
    std::optional<CString> chosen;
    if (g_seam)
    {
        const FileDialogRequest request{m_bOpen != FALSE, m_strFilter, m_dwFlags, m_strDefExt,
                                        m_strFileName};
        chosen = g_seam->onFileDialog ? g_seam->onFileDialog(request) : std::nullopt;
    }
    else
    {
        std::vector<CString> names;
        std::vector<std::vector<CString>> patterns;
        for (auto& filter : ParseFilter(m_strFilter))
        {
            names.push_back(filter.name);
            patterns.push_back(filter.patterns);
        }
        chosen = ShowOpenFileDialog(nullptr, CString(), names, patterns);
    }
    if (!chosen || chosen->IsEmpty())
        return IDCANCEL;
    m_strPath = *chosen;
    return IDOK;
}

CString CFileDialog::GetFileName() const
{
    const int slash = m_strPath.ReverseFind('/');
    return slash < 0 ? m_strPath : m_strPath.Mid(slash + 1);
}

CString CFileDialog::GetFileExt() const
{
    const CString name = GetFileName();
    const int dot = name.ReverseFind('.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}

// ---------------------------------------------------------------------------------------------
// The application

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName)
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

int CWinApp::Run()
{
    return RunMessageLoop();
}

CWinApp* AfxGetApp()
{
    return g_app;
}

void AfxWinInit(int& argc, char** argv)
{
    InitWindowSystem(argc, argv);
}

void AfxWinTerm()
{
    g_icons.clear();
    TermWindowSystem();
}

int AfxWinMain(int argc, char** argv)
{
    AfxWinInit(argc, argv);
    // Test hook: show each dialog, save a screenshot of it, open the program's first system
    // menu command, then close.
    if (const char* dir = std::getenv("ZORV_SCREENSHOT_DIR"))
        g_screenshotDir = dir;
    int code = 1;
    if (CWinApp* app = AfxGetApp())
        code = app->InitInstance() ? app->Run() : app->ExitInstance();
    AfxWinTerm();
    return code;
}

// ---------------------------------------------------------------------------------------------
// The test seam

CUiTestSeam::CUiTestSeam() : m_previous(g_seam)
{
    g_seam = this;
}

CUiTestSeam::~CUiTestSeam()
{
    g_seam = m_previous;
}

CUiTestSeam* CUiTestSeam::Active()
{
    return g_seam;
}

int CUiTestSeam::Tick()
{
    // A handler may start or stop timers; deliver to those that ran when the tick began.
    const std::vector<Timer> running = m_timers;
    int delivered = 0;
    for (const Timer& timer : running)
    {
        const bool stillRunning =
            std::any_of(m_timers.begin(), m_timers.end(),
                        [&](const Timer& t) { return t.hWnd == timer.hWnd && t.id == timer.id; });
        if (stillRunning && IsLiveWindow(timer.hWnd))
        {
            Deliver(timer.hWnd, WM_TIMER, timer.id, 0);
            ++delivered;
        }
    }
    return delivered;
}

int CUiTestSeam::TickUntilIdle(int maxTicks)
{
    int ticks = 0;
    while (ticks < maxTicks && !m_timers.empty() && Tick() > 0)
        ++ticks;
    return ticks;
}

UINT_PTR CUiTestSeam::StartTimer(HWND hWnd, UINT_PTR id, UINT elapse)
{
    for (Timer& timer : m_timers)
    {
        if (timer.hWnd == hWnd && timer.id == id)
        {
            timer.elapse = elapse;
            return id;
        }
    }
    m_timers.push_back({hWnd, id, elapse});
    return id;
}

BOOL CUiTestSeam::StopTimer(HWND hWnd, UINT_PTR id)
{
    const auto before = m_timers.size();
    std::erase_if(m_timers, [&](const Timer& t) { return t.hWnd == hWnd && t.id == id; });
    return m_timers.size() != before;
}

void CUiTestSeam::StopTimers(HWND hWnd)
{
    std::erase_if(m_timers, [&](const Timer& t) { return t.hWnd == hWnd; });
}
