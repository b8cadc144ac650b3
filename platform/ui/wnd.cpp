// Windows: the records behind the handles, message routing (the map first, else the default
// processing), and the window calls, each checking its window once before it asks the backend.

#include "platform/ui/layer_private.h"
#include "platform/ui/window.h"

using namespace zorv::ui;

namespace
{
constexpr UINT LOWORD(WPARAM w)
{
    return static_cast<UINT>(w & 0xFFFF);
}
// The mask after the shift drops what a 64-bit WPARAM holds above bit 31. For 0x000103E8, LOWORD
// gives the command id 1000 and HIWORD the notification code 1.
constexpr UINT HIWORD(WPARAM w)
{
    return static_cast<UINT>((w >> 16) & 0xFFFF);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Records

namespace zorv::ui
{
std::set<HWND>& LiveWindows()
{
    static std::set<HWND> windows;
    return windows;
}

// Only the record is made and registered here. It is not added to parent->children, and its native
// side is not set, though IsLiveWindow already says yes; the caller completes it before other
// window calls use it.
HWND NewRecord(HWND parent, int id, DWORD style)
{
    HWND hWnd = new HWND__;
    hWnd->parent = parent;
    hWnd->id = id;
    hWnd->style = style;
    LiveWindows().insert(hWnd);
    return hWnd;
}

// Children go first, depth first. An attached CWnd outlives its window and just loses its handle,
// while a wrapper made by FromHandle is deleted with the record.
void DestroyRecord(HWND hWnd)
{
    for (HWND child : hWnd->children)
        DestroyRecord(child);
    hWnd->children.clear();
    if (hWnd->owner)
        hWnd->owner->m_hWnd = nullptr;
    // Before the delete: the wrapper's destructor runs inside it and must find the handle dead, or
    // it would read a record half destroyed.
    LiveWindows().erase(hWnd);
    delete hWnd;
}

// Looks at direct children only; if ids repeat, the first in list order wins.
HWND FindChild(HWND parent, int id)
{
    if (!IsLiveWindow(parent))
        return nullptr;
    for (HWND child : parent->children)
        if (child->id == id)
            return child;
    return nullptr;
}

bool IsLiveWindow(HWND hWnd)
{
    // Looks up the pointer's value without following it, so null and handles of destroyed windows
    // may be asked about.
    return hWnd && LiveWindows().count(hWnd) != 0;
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
    const UINT id = hooks::ChooseMenuCommand(hWnd, *hWnd->systemMenu, atMouse, x, y);
    // The window may have gone while the menu was open, so it is checked again. An id of 0 means
    // nothing was chosen.
    if (id != 0 && IsLiveWindow(hWnd))
        Deliver(hWnd, WM_SYSCOMMAND, id, 0);
}

void EndSession()
{
    // A copy: a handler may end a dialog. Handlers must not open windows now.
    std::vector<HWND> topLevel;
    for (HWND hWnd : LiveWindows())
        if (!hWnd->parent && hWnd->dialog)
            topLevel.push_back(hWnd);
    // Each handle is checked just before its turn, as an earlier handler may have destroyed that
    // window.
    for (HWND hWnd : topLevel)
        if (IsLiveWindow(hWnd))
            Deliver(hWnd, WM_ENDSESSION, TRUE, 0);
}
} // namespace zorv::ui

// ---------------------------------------------------------------------------------------------
// Window calls

LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return IsLiveWindow(hWnd) ? Deliver(hWnd, message, wParam, lParam) : 0;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    // Timers post to their window here; callbacks are not offered.
    if (!IsLiveWindow(hWnd) || !hWnd->dialog || id == 0 || proc)
        return 0;
    return hooks::StartTimer(hWnd, id, elapse);
}

BOOL KillTimer(HWND hWnd, UINT_PTR id)
{
    if (!IsLiveWindow(hWnd) || !hWnd->dialog)
        return FALSE;
    return hooks::StopTimer(hWnd, id);
}

BOOL IsIconic(HWND hWnd)
{
    return IsLiveWindow(hWnd) && hWnd->dialog && hWnd->dialog->IsMinimized();
}

BOOL GetClientRect(HWND hWnd, RECT* rect)
{
    if (!IsLiveWindow(hWnd) || !rect)
        return FALSE;
    *rect = hWnd->native->ClientRect();
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CWnd

CWnd::~CWnd()
{
    // Destroying the object leaves the window alive; FromHandle then falls back to a wrapper. A
    // wrapper is not its record's owner, so for it this does nothing.
    if (IsLiveWindow(m_hWnd) && m_hWnd->owner == this)
        m_hWnd->owner = nullptr;
}

// Gives the attached object, else a wrapper made once and kept in the record, so repeated calls
// return the same pointer. The record owns the wrapper: callers must not delete it or keep it past
// the window's life.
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

// Links both sides, one object to one window; either side already taken is refused. A window that
// has only a wrapper can still be attached.
BOOL CWnd::Attach(HWND hWnd)
{
    if (m_hWnd || !IsLiveWindow(hWnd) || hWnd->owner)
        return FALSE;
    hWnd->owner = this;
    m_hWnd = hWnd;
    return TRUE;
}

CWnd* CWnd::GetDlgItem(int id) const
{
    return FromHandle(FindChild(m_hWnd, id));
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
    // Every command but SW_HIDE simply shows the window.
    m_hWnd->native->Show(cmdShow != SW_HIDE);
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const
{
    return IsLiveWindow(m_hWnd) && m_hWnd->native->IsVisible();
}

int CWnd::MessageBoxA(LPCSTR text, LPCSTR caption, UINT type)
{
    // The title is the caption given, else the application's name, else this window's own text.
    CString title = caption ? CString(caption) : GetWindowTextA();
    if (!caption && AfxGetApp() && AfxGetApp()->m_pszAppName)
        title = AfxGetApp()->m_pszAppName;
    MessageBoxRequest request{CString(text ? text : ""), title};
    switch (type & MB_TYPEMASK)
    {
    case MB_OK:
        break;
    case MB_YESNO:
        request.buttons = BoxButtons::YesNo;
        request.defaultButton = (type & MB_DEFMASK) == MB_DEFBUTTON2 ? IDNO : IDYES;
        break;
    default:
        return 0; // a button set the layer does not offer
    }
    return hooks::MessageBox(IsLiveWindow(m_hWnd) ? m_hWnd : nullptr, request);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    // The swap happens in DefWindowProc, which answers the icon replaced; a window that is not a
    // dialog answers null.
    return reinterpret_cast<HICON>(
        SendMessageA(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

void CWnd::DragAcceptFiles(BOOL accept)
{
    if (IsLiveWindow(m_hWnd) && m_hWnd->dialog)
        m_hWnd->dialog->AcceptFiles(accept != FALSE);
}

// The CMenu is made on first request and borrows the menu; the record owns both, so the pointer
// ends with the window.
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
    // A stack, because handlers send further messages: a default SC_CLOSE sends WM_CLOSE, which
    // sits on top until it returns, and then WM_SYSCOMMAND is current again. The object must
    // outlive its handlers, since the pop follows them.
    m_messages.push_back({message, wParam, lParam});
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    m_messages.pop_back();
    return result;
}

// Replays the innermost message with its original parameters, whatever the handler did with its
// own. Outside any message it answers 0.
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
    HWND hWnd = m_hWnd;
    NativeWindow& native = *hWnd->native;
    switch (message)
    {
    case BM_GETCHECK:
        return native.GetCheck();
    case PBM_SETRANGE32:
        // The record keeps the unscaled values, so answers don't depend on the backend's scaling.
        // With a high of 0xFFFFFFFF the Win32 bar halves everything: position 0x80000000 reaches
        // it as 0x40000000, yet PBM_GETPOS still answers 0x80000000. The position is not sent
        // again after a range change, so set the range first.
        hWnd->progress.low = static_cast<DWORD>(wParam);
        hWnd->progress.high = static_cast<DWORD>(lParam);
        native.SetProgressRange(hWnd->progress.low, hWnd->progress.high);
        return 0;
    case PBM_SETPOS:
    {
        const DWORD previous = hWnd->progress.pos;
        hWnd->progress.pos = static_cast<DWORD>(wParam);
        native.SetProgressPos(hWnd->progress.pos);
        return previous;
    }
    case PBM_GETPOS:
        return hWnd->progress.pos;
    case PBM_GETRANGE:
        return wParam ? hWnd->progress.low : hWnd->progress.high;
    default:
        break;
    }
    // The messages below need a dialog; controls answer 0.
    if (!hWnd->dialog)
        return 0;
    NativeDialog& dialog = *hWnd->dialog;
    switch (message)
    {
    case WM_SETICON:
    {
        if (wParam != ICON_BIG && wParam != ICON_SMALL)
            return 0;
        const bool big = wParam == ICON_BIG;
        HICON& slot = big ? hWnd->bigIcon : hWnd->smallIcon;
        const HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        dialog.SetIcon(big, slot);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND:
        if (!wParam)
            return 0;
        dialog.EraseIconBackground(reinterpret_cast<HDC>(wParam));
        return 1;
    case WM_SYSCOMMAND:
        // The system uses the low four bits itself: 0xF063 still means SC_CLOSE (0xF060).
        switch (wParam & 0xFFF0)
        {
        case SC_CLOSE:
            // Sent as a message so that the window's WM_CLOSE handler decides; the default for
            // WM_CLOSE closes nothing.
            return SendMessageA(WM_CLOSE);
        case SC_MINIMIZE:
            dialog.Minimize();
            return 0;
        case SC_RESTORE:
            dialog.Restore();
            return 0;
        default:
            // The command goes on unmasked, with its low bits intact.
            dialog.SystemCommand(static_cast<UINT>(wParam), lParam);
            return 0;
        }
    default:
        return 0;
    }
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Commands are looked up by id and notification code, not by message, so they take their own
    // route.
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
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

// Like the handlers below, the base version hands the current message to the default processing,
// so it must be called while that message is being handled.
void CWnd::OnSysCommand(UINT, LPARAM)
{
    Default();
}

void CWnd::OnPaint()
{
    Default();
}

// DefWindowProc has no case for this message, so the base answer is null.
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

void CWnd::OnEndSession(BOOL)
{
    Default();
}

// On the Win32 backend the drop is a local of the caller, gone once the handler returns; copy the
// paths and don't keep the handle.
void CWnd::OnDropFiles(HDROP)
{
    Default();
}
