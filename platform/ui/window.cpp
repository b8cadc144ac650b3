// The toolkit-free half of the window layer: message maps and routing, dialogs from templates,
// data exchange, boxes and timers. Each call checks its window once here and hands one small
// capability to the backend, or asks the user through the hooks of user_hooks.h.

#include "platform/ui/window.h"

#include "platform/core/file.h"
#include "platform/ui/backend.h"
#include "platform/ui/resources.h"
#include "platform/ui/user_hooks.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

using namespace zorv::ui;

namespace
{
// The application object's constructor reaches these before main(), from another translation
// unit: plain pointers are constant-initialised, the containers are built on first use.
constinit HINSTANCE g_resources = nullptr;
// Set by the CWinApp constructor and cleared by its destructor. Unhandled commands and the default
// message box title are looked up through it, and it may be null.
constinit CWinApp* g_app = nullptr;

// Holds each window record from its creation in CDialog::DoModal until DestroyRecord. IsLiveWindow
// looks a handle up here by its pointer value alone, so a handle can be tested after its record
// has been deleted.
std::set<HWND>& LiveWindows()
{
    static std::set<HWND> windows;
    return windows;
}

/// Icons loaded from the program's resources, by id.
std::map<UINT, HICON>& LoadedIcons()
{
    static std::map<UINT, HICON> icons;
    return icons;
}

// WM_COMMAND carries the command id in the low 16 bits of wParam and the notification code in the
// next 16: 0x00030064 gives id 0x64 (100) here and code 3 from HIWORD.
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

// Searches direct children only, in template order, so the first of two controls with the same id
// wins. A dead or null parent gives nullptr, which lets callers pass an m_hWnd without testing it.
HWND FindChild(HWND parent, int id)
{
    if (!IsLiveWindow(parent))
        return nullptr;
    for (HWND child : parent->children)
        if (child->id == id)
            return child;
    return nullptr;
}

void DestroyRecord(HWND hWnd)
{
    // The recursion changes the child's own list and not this one, so the iteration stays valid.
    // The list is emptied afterwards because its handles are now dangling.
    for (HWND child : hWnd->children)
        DestroyRecord(child);
    hWnd->children.clear();
    // The attached object, such as a control member of a dialog class, can outlive the window. Its
    // handle is reset so that it reads as unattached and can be attached again.
    if (hWnd->owner)
        hWnd->owner->m_hWnd = nullptr;
    // The record must leave the set before it is deleted: deleting it destroys its wrapper, whose
    // CWnd destructor calls IsLiveWindow and must find the handle dead rather than reach into a
    // record being torn down.
    LiveWindows().erase(hWnd);
    delete hWnd;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Resources

void AfxSetResourceHandle(HINSTANCE instance)
{
    g_resources = instance;
    // The cache is keyed by icon id alone, so entries from the previous instance would be returned
    // for the new one's ids.
    LoadedIcons().clear();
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
    // Only integer names are accepted. MAKEINTRESOURCE stores the id in the pointer value itself,
    // so the name is converted back to a number and never dereferenced.
    if (!instance || !IS_INTRESOURCE(name))
        return nullptr;
    const auto id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name));
    // Only icons of the current resource instance are cached, because two instances may use the
    // same id. Repeated calls for that instance return one handle; for another instance each call
    // creates a new icon.
    if (instance == g_resources)
    {
        if (auto found = LoadedIcons().find(id); found != LoadedIcons().end())
            return found->second;
    }
    const IconResource* icon = FindIconResource(instance, id);
    if (!icon)
        return nullptr;
    HICON created = CreateIcon(*icon, instance->palette);
    if (instance == g_resources)
        LoadedIcons()[id] = created;
    return created;
}

// ---------------------------------------------------------------------------------------------
// Message maps

const MessageMap* CCmdTarget::GetThisMessageMap()
{
    // This map ends every chain: the null thunk marks the end of the entries, and the null base
    // stops the walk in FindEntry.
    static const MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMapEntry* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const
{
    // The walk starts at the most derived map and moves to the bases, so a derived class's entry
    // hides a base entry with the same message, code and id. Within one map the first match wins.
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
    // Command handlers receive no parameters. The TRUE below says that a handler was found and
    // run; nothing the handler did can change it.
    entry->thunk(this, 0, 0);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Windows

namespace zorv::ui
{
bool IsLiveWindow(HWND hWnd)
{
    return hWnd && LiveWindows().count(hWnd) != 0;
}

LRESULT Deliver(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // FromHandle yields the attached object or, failing that, the window's wrapper, so controls
    // that no C++ object is attached to still get their default processing.
    CWnd* wnd = CWnd::FromHandle(hWnd);
    return wnd ? wnd->WindowProc(message, wParam, lParam) : 0;
}

void OfferSystemMenu(HWND hWnd, bool atMouse, int x, int y)
{
    if (!IsLiveWindow(hWnd) || !hWnd->systemMenu)
        return;
    const UINT id = hooks::ChooseMenuCommand(hWnd, *hWnd->systemMenu, atMouse, x, y);
    // The window is tested again because it may have gone away while the menu was open. Id 0 means
    // that nothing was chosen.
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
    // Handlers run between deliveries, so a window collected above may be gone when its turn
    // comes. The set is ordered by handle value, so windows are not necessarily told in the order
    // they opened.
    for (HWND hWnd : topLevel)
        if (IsLiveWindow(hWnd))
            Deliver(hWnd, WM_ENDSESSION, TRUE, 0);
}
} // namespace zorv::ui

LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return IsLiveWindow(hWnd) ? Deliver(hWnd, message, wParam, lParam) : 0;
}

// Only dialogs can have timers. Id 0 is refused because the return value is the id and 0 already
// means failure.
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
    // Unlinks the object so that later messages go to a wrapper instead of a destroyed object; the
    // window itself stays. The owner test matters for wrappers, which hold a handle without being
    // its owner and must not undo another object's attachment.
    if (IsLiveWindow(m_hWnd) && m_hWnd->owner == this)
        m_hWnd->owner = nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    if (!IsLiveWindow(hWnd))
        return nullptr;
    if (hWnd->owner)
        return hWnd->owner;
    // The wrapper is made on the first request and reused. It is not recorded as owner, so Attach
    // can still succeed later, and from then on the attached object is returned instead.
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
    // The old handle is returned even if its window is dead, so the caller cannot take a non-null
    // result as proof of a live window.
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
    // Read before the change, because the result reports the former state: TRUE means that the
    // window was disabled.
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
    // Any command other than SW_HIDE simply shows the window.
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
    // Without a caption the application's name takes precedence; the window's own text remains the
    // title only when there is no application object or it has no name.
    if (!caption && AfxGetApp() && AfxGetApp()->m_pszAppName)
        title = AfxGetApp()->m_pszAppName;
    MessageBoxRequest request{CString(text ? text : ""), title};
    switch (type & MB_TYPEMASK)
    {
    case MB_OK:
        break;
    case MB_YESNO:
        request.buttons = BoxButtons::YesNo;
        // MB_YESNO | MB_DEFBUTTON2 is 0x104: the type bits select the Yes/No pair and the default
        // bits select IDNO. MB_YESNO alone gives IDYES.
        request.defaultButton = (type & MB_DEFMASK) == MB_DEFBUTTON2 ? IDNO : IDYES;
        break;
    default:
        return 0; // a button set the layer does not offer
    }
    return hooks::MessageBox(IsLiveWindow(m_hWnd) ? m_hWnd : nullptr, request);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    return reinterpret_cast<HICON>(
        SendMessageA(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

void CWnd::DragAcceptFiles(BOOL accept)
{
    if (IsLiveWindow(m_hWnd) && m_hWnd->dialog)
        m_hWnd->dialog->AcceptFiles(accept != FALSE);
}

CMenu* CWnd::GetSystemMenu(BOOL /*revert*/) const
{
    if (!IsLiveWindow(m_hWnd) || !m_hWnd->systemMenu)
        return nullptr;
    // The CMenu is built on the first request and kept in the window record. It only points at the
    // menu, so a pointer returned from here must not be used after the window is destroyed.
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
    // The message is stacked so that Default() can find it again. A handler may send this same
    // window another message; that one gets its own entry, and once it is popped the outer message
    // is current again.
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
    // A copy is needed, because default processing can send further messages to this window, and
    // pushing them may reallocate the vector under a reference.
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
    case BM_SETCHECK:
        native.SetCheck(wParam == BST_CHECKED);
        return 0;
    case PBM_SETRANGE32:
        // Range and position are kept in the record as well as sent to the backend, so the query
        // messages below are answered from here. After a range of 0 to 200, PBM_GETRANGE returns 0
        // for a nonzero wParam and 200 for zero.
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
    // Controls stop here: the remaining messages need a dialog, and a control's record has none.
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
        // A reference, so the assignment below updates the record itself. The former handle is
        // saved first because WM_SETICON returns it.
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
        // The low four bits are masked off before comparing, so 0xF061 still counts as SC_CLOSE
        // (0xF060). The default branch passes on the unmasked value.
        switch (wParam & 0xFFF0)
        {
        case SC_CLOSE:
            // Closing travels on as messages, so each stage can be intercepted: WM_CLOSE, then in
            // CDialog::DefWindowProc a WM_COMMAND with IDCANCEL, then OnCancel and EndDialog.
            return SendMessageA(WM_CLOSE);
        case SC_MINIMIZE:
            dialog.Minimize();
            return 0;
        case SC_RESTORE:
            dialog.Restore();
            return 0;
        default:
            dialog.SystemCommand(static_cast<UINT>(wParam), lParam);
            return 0;
        }
    default:
        return 0;
    }
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND)
    {
        *result = 0;
        return OnCommand(wParam, lParam);
    }
    // Entries for messages other than WM_COMMAND are found under code 0 and id 0. When none
    // matches, FALSE makes WindowProc run the default processing.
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

// Like the handlers that follow, this ignores its arguments and lets Default() take the message
// from the stack. An override that calls it with changed arguments still gets the original message
// processed.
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

void CWnd::OnEndSession(BOOL)
{
    Default();
}

void CWnd::OnDropFiles(HDROP)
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
    // A non-null m_hWnd means that this object already has a window, so a second DoModal during
    // the first is refused with the same -1 as a missing template.
    if (!tmpl || m_hWnd)
        return -1;

    HWND hWnd = new HWND__;
    LiveWindows().insert(hWnd);
    // The record is registered and attached before CreateNativeDialog receives the handle, so
    // IsLiveWindow and FromHandle already recognise it there.
    hWnd->owner = this;
    hWnd->style = tmpl->style;
    hWnd->parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    m_hWnd = hWnd;
    auto native = CreateNativeDialog(hWnd, *tmpl);
    // The plain pointer must be taken before the move empties `native`. Both fields then refer to
    // one object, owned through the record's native field; a non-null dialog field is what tells a
    // dialog from a control.
    hWnd->dialog = native.get();
    hWnd->native = std::move(native);
    // Without WS_SYSMENU the record keeps no menu, so GetSystemMenu returns nullptr and
    // OfferSystemMenu does nothing.
    if (tmpl->style & WS_SYSMENU)
    {
        hWnd->systemMenu = std::make_unique<HMENU__>();
        hWnd->systemMenu->window = hWnd;
        if (tmpl->style & WS_MINIMIZEBOX)
            hWnd->systemMenu->items.push_back({MF_STRING, SC_MINIMIZE, "Mi&nimize"});
        hWnd->systemMenu->items.push_back({MF_STRING, SC_CLOSE, "&Close\tAlt+F4"});
    }
    for (size_t i = 0; i < tmpl->controls.size(); ++i)
    {
        HWND child = new HWND__;
        LiveWindows().insert(child);
        child->parent = hWnd;
        child->id = tmpl->controls[i].id;
        child->style = tmpl->controls[i].style;
        // The index ties the backend's control to the template entry whose id and style were just
        // copied, so both sides must keep the template's order.
        child->native = hWnd->dialog->TakeControl(static_cast<int>(i));
        hWnd->children.push_back(child);
        // An icon static's text names the icon resource by number.
        const ControlTemplate& control = tmpl->controls[i];
        // Text "128" becomes id 128 and reaches LoadIconA as an integer name. Text that does not
        // begin with a number converts to 0.
        if (std::strcmp(control.className, "Static") == 0 && (control.style & 0x0F) == SS_ICON &&
            control.text)
            child->native->SetImage(
                LoadIconA(g_resources, MAKEINTRESOURCEA(std::strtoul(control.text, nullptr, 10))));
    }

    // Whether OnInitDialog set the focus itself does not matter: the backend starts at the
    // first tab stop either way.
    OnInitDialog();
    const int result = hWnd->dialog->RunModal(
        [this, hWnd]
        {
            // OnInitDialog may already have called EndDialog, in which case the hook must not
            // treat the dialog as one that is starting.
            if (IsLiveWindow(hWnd) && !hWnd->ended)
                hooks::ModalLoopStarted(*this);
        });

    // WM_DESTROY is handled while the record and its children still exist, so OnDestroy can still
    // use the controls. Only after that is the hook told and the record deleted.
    WindowProc(WM_DESTROY, 0, 0);
    hooks::WindowDestroyed(hWnd);
    DestroyRecord(hWnd);
    // A null handle lets the same object run DoModal again.
    m_hWnd = nullptr;
    return result;
}

void CDialog::EndDialog(int result)
{
    if (!IsLiveWindow(m_hWnd) || !m_hWnd->dialog)
        return;
    // The flag is set before the loop is told to end. The record itself survives until DoModal has
    // left the loop, so a handler may go on using the window after calling EndDialog.
    m_hWnd->ended = true;
    m_hWnd->dialog->EndModal(result);
}

BOOL CDialog::OnInitDialog()
{
    // This first exchange is also what attaches control members through DDX_Control, so an
    // override has to call this method before it uses them.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // The controls must be read before closing: DoModal destroys them on its way out, and its
    // caller then has only the members.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    // No UpdateData here, so text edited in the dialog is not copied into the members on Cancel.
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
    // The list is extended first, because the backend is handed the stored item. A menu whose
    // window is gone or has no dialog changes only its list.
    if (IsLiveWindow(m_hMenu->window) && m_hMenu->window->dialog)
        m_hMenu->window->dialog->SystemMenuAppended(m_hMenu->items.back());
    return TRUE;
}

int CMenu::GetMenuItemCount() const
{
    return m_hMenu ? static_cast<int>(m_hMenu->items.size()) : -1;
}

UINT CMenu::GetMenuItemID(int pos) const
{
    // Valid positions run from 0 to count - 1. A separator is stored with id 0, so a 0 result does
    // not tell it from a position out of range.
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
    // EndPaint is paired only with a BeginPaint that returned a context, and is skipped if the
    // window went away during painting.
    if (m_hDC && IsLiveWindow(m_hWnd))
        EndPaint(m_hWnd, m_hDC);
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    // Exchanges run in both directions and repeatedly, so an attached control is left alone.
    // DestroyRecord resets the handle when the dialog closes, and the next run attaches to the new
    // control. An unknown id leaves the object unattached, since Attach refuses a null handle.
    if (control.m_hWnd)
        return;
    control.Attach(FindChild(pDX->m_pDlgWnd->m_hWnd, id));
}

void DDX_Text(CDataExchange* pDX, int id, CString& value)
{
    HWND child = FindChild(pDX->m_pDlgWnd->m_hWnd, id);
    // A missing control leaves `value` unchanged in either direction.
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
    // A part is stored only when its closing bar is reached, so text after the last bar is
    // dropped. "Images|*.png;*.jpg||" gives the parts "Images", "*.png;*.jpg" and an empty one.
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
    // Parts are taken in pairs: a name without a pattern part is dropped, and an empty name ends
    // the list. With three parts, i = 0 passes and i = 2 stops the loop because 3 < 3 fails.
    for (size_t i = 0; i + 1 < parts.size() && !parts[i].IsEmpty(); i += 2)
    {
        Filter entry{parts[i], {}};
        std::string pattern;
        // The added semicolon flushes the last pattern without a second copy of that step. Empty
        // patterns are skipped, so "*.a;;*.b" yields two.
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
    const FileDialogRequest request{m_bOpen != FALSE, m_strFilter, m_dwFlags, m_strDefExt,
                                    m_strFileName};
    const std::optional<CString> chosen = hooks::OpenFileDialog(request);
    // An empty path counts as a cancel, and m_strPath keeps the result of any earlier run.
    if (!chosen || chosen->IsEmpty())
        return IDCANCEL;
    m_strPath = *chosen;
    return IDOK;
}

CString CFileDialog::GetFileName() const
{
    CString folder, name;
    SplitPath(m_strPath, folder, name);
    return name;
}

CString CFileDialog::GetFileExt() const
{
    const CString name = GetFileName();
    // The search covers the file name only, so a dot in a folder name is not taken for an
    // extension. "x.tar.gz" gives "gz", and a name ending in a dot gives an empty string.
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
    // An object that has since been replaced as the current application must not clear its
    // successor's registration.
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

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size)
{
    if (!drop)
        return 0;
    // The count request must come before the range check, which would otherwise reject 0xFFFFFFFF
    // as an index.
    if (index == 0xFFFFFFFF)
        return static_cast<UINT>(drop->files.size());
    if (index >= drop->files.size())
        return 0;
    const CString& file = drop->files[index];
    const auto length = static_cast<UINT>(file.GetLength());
    if (buffer && size != 0)
    {
        // One byte is reserved for the terminator: "abcdef" with size 4 copies "abc", writes the
        // zero at index 3 and returns 3. The size test above keeps size - 1 from wrapping.
        const UINT copied = length < size ? length : size - 1;
        std::memcpy(buffer, file.c_str(), copied);
        buffer[copied] = '\0';
        return copied;
    }
    return length;
}

void DragFinish(HDROP)
{
    // The backend owns the drop and frees it once the message has been handled.
}

void AfxWinInit(int& argc, char** argv)
{
    InitWindowSystem(argc, argv);
}

void AfxWinTerm()
{
    // Emptied before the window system ends, so that no cached handle is carried over into a later
    // AfxWinInit.
    LoadedIcons().clear();
    TermWindowSystem();
}

int AfxWinMain(int argc, char** argv)
{
    AfxWinInit(argc, argv);
    WatchSessionEnd();
    // This is the exit code when no CWinApp object exists.
    int code = 1;
    if (CWinApp* app = AfxGetApp())
    {
        // Has to follow AfxWinInit, which takes argc by reference and may remove arguments of its
        // own.
        app->m_lpCmdLine = argc > 1 ? argv[1] : "";
        // When InitInstance returns FALSE the loop is skipped and ExitInstance supplies the exit
        // code; otherwise the code is whatever Run returns.
        code = app->InitInstance() ? app->Run() : app->ExitInstance();
    }
    AfxWinTerm();
    return code;
}
