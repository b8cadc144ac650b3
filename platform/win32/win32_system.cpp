// The Win32 backend's calls into Windows (see win32_system.h): dialogs from in-memory templates
// run by the system's dialog manager, their controls, the modal loop, boxes, the open-file
// dialog, the system menu, icons and painting. UTF-8 inside, UTF-16 at the API.

#include "platform/win32/win32_system.h"

#include "platform/core/text_win32.h"

#include <cstring>

// clang-format off
#include <windows.h> // first: the other system headers build on it
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
// clang-format on

namespace zorv::win32
{
namespace
{
// Posted to a dialog as its modal loop starts.
constexpr UINT WM_LOOP_STARTED = WM_APP + 1;

struct DialogState
{
    DialogSink* sink;
    bool ended = false;
    int result = -1;
    PAINTSTRUCT paint{};
    HDC printDc = nullptr; ///< while a WM_PRINTCLIENT is handled
    /// The client area while not minimized. Minimized, the system gives the window none; the
    /// layer's windows keep theirs (as Qt's do), so that the icon is centred in it.
    SIZE client{};
};

void RememberClientSize(HWND dialog, DialogState& state)
{
    if (IsIconic(dialog))
        return;
    RECT rect{};
    GetClientRect(dialog, &rect);
    state.client = {rect.right - rect.left, rect.bottom - rect.top};
}

/// The dialogs whose modal loops run, innermost last: the owner of the next one.
std::vector<HWND>& ModalDialogs()
{
    static std::vector<HWND> dialogs;
    return dialogs;
}

HWND Hwnd(Handle handle)
{
    return static_cast<HWND>(handle);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/// The state of one of our dialogs; nullptr for any other window (a control's extra bytes are
/// not a dialog's).
DialogState* StateOf(HWND window)
{
    constexpr ULONG_PTR DIALOG_CLASS_ATOM = 32770; // the dialog manager's window class
    if (!window || GetClassLongPtrW(window, GCW_ATOM) != DIALOG_CLASS_ATOM ||
        GetWindowLongPtrW(window, DWLP_DLGPROC) != reinterpret_cast<LONG_PTR>(DialogProc))
        return nullptr;
    return reinterpret_cast<DialogState*>(GetWindowLongPtrW(window, DWLP_USER));
}

std::vector<CString> DroppedFiles(HDROP drop)
{
    std::vector<CString> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i)
    {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
        DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
        paths.emplace_back(Utf8FromUtf16(path));
    }
    return paths;
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        RememberClientSize(dialog, *reinterpret_cast<DialogState*>(lParam));
        return TRUE; // the focus goes to the first tab stop
    }
    DialogState* state = StateOf(dialog);
    if (!state)
        return FALSE;
    switch (message)
    {
    case WM_COMMAND:
        state->sink->Message(message, wParam, 0);
        return TRUE;
    case WM_SYSCOMMAND:
    case WM_TIMER:
    case WM_CLOSE:
        state->sink->Message(message, wParam, lParam);
        return TRUE;
    case WM_ENDSESSION:
        // The process ends after this returns: the layer's windows drop what must not stay.
        if (wParam)
            state->sink->Message(message, wParam, 0);
        return TRUE;
    case WM_PAINT:
        state->sink->Message(message, 0, 0);
        return FALSE; // painting the layer left undone is the system's
    case WM_PRINTCLIENT:
        state->printDc = reinterpret_cast<HDC>(wParam);
        state->sink->Message(WM_PAINT, 0, 0);
        state->printDc = nullptr;
        return TRUE;
    case WM_QUERYDRAGICON:
        // One of the messages whose answer is the procedure's return value.
        return static_cast<INT_PTR>(state->sink->Message(message, wParam, lParam));
    case WM_DROPFILES:
    {
        const auto drop = reinterpret_cast<HDROP>(wParam);
        const std::vector<CString> paths = DroppedFiles(drop);
        DragFinish(drop);
        if (!paths.empty())
            state->sink->FilesDropped(paths);
        return TRUE;
    }
    case WM_CONTEXTMENU:
    {
        // Right click or the keyboard's menu key on the dialog itself: its system menu. The
        // controls (the edit control) keep their own menus.
        if (reinterpret_cast<HWND>(wParam) != dialog)
            return FALSE;
        const bool atMouse = lParam != -1;
        state->sink->ContextMenu(atMouse, static_cast<short>(LOWORD(lParam)),
                                 static_cast<short>(HIWORD(lParam)));
        return TRUE;
    }
    case WM_SIZE:
        RememberClientSize(dialog, *state);
        return FALSE;
    case WM_LOOP_STARTED:
        if (!state->ended)
            state->sink->LoopStarted();
        return TRUE;
    default:
        return FALSE;
    }
}

std::wstring Wide(const CString& text)
{
    return Utf16FromUtf8(text.str());
}

/// A box's owner: the window given, else the innermost dialog that runs modally, which takes no
/// input while the box is open (as the class library's boxes without a parent do).
HWND OwnerOf(Handle owner)
{
    if (owner)
        return Hwnd(owner);
    return ModalDialogs().empty() ? nullptr : ModalDialogs().back();
}
} // namespace

void InitSystem()
{
    const INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX),
                                           ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

Handle CreateDialogFromResource(unsigned id, DialogSink* sink)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found =
        FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5)); // RT_DIALOG
    const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(module, found) : 0;
    if (!data || size < sizeof(DLGTEMPLATE))
        return nullptr;
    // A copy without the visible style: the dialog shows once the layer has set it up and its
    // modal loop runs. The extended form (signature 0xFFFF) has its style after the help id and
    // the extended style.
    std::vector<DWORD> copy((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    std::memcpy(copy.data(), data, size);
    const bool extended = static_cast<const WORD*>(data)[1] == 0xFFFF;
    copy[extended ? 3 : 0] &= ~static_cast<DWORD>(WS_VISIBLE);

    auto* state = new DialogState{sink};
    const HWND owner = ModalDialogs().empty() ? nullptr : ModalDialogs().back();
    HWND dialog = CreateDialogIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()),
                                             owner, DialogProc, reinterpret_cast<LPARAM>(state));
    if (!dialog)
        delete state;
    return dialog;
}

std::vector<Handle> ControlsOf(Handle dialog)
{
    // The dialog manager creates the controls in template order, each below the one before.
    std::vector<Handle> controls;
    for (HWND child = GetWindow(Hwnd(dialog), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT))
        controls.push_back(child);
    return controls;
}

int ControlId(Handle control)
{
    return GetDlgCtrlID(Hwnd(control));
}

CString LoadResourceString(unsigned id)
{
    // With no buffer the system gives the text in place, without its NUL.
    const wchar_t* text = nullptr;
    const int length =
        LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text)
        return CString();
    return CString(Utf8FromUtf16(std::wstring_view(text, static_cast<size_t>(length))));
}

int RunModal(Handle handle)
{
    const HWND dialog = Hwnd(handle);
    DialogState* state = StateOf(dialog);
    if (!state)
        return -1;
    if (state->ended)
        return state->result;
    // The owner takes no input while its modal dialog runs.
    const HWND owner = GetWindow(dialog, GW_OWNER);
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner)
        EnableWindow(owner, FALSE);
    ModalDialogs().push_back(dialog);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    if (const HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE))
        SetFocus(first);
    PostMessageW(dialog, WM_LOOP_STARTED, 0, 0);
    MSG msg;
    while (!state->ended)
    {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0)
        {
            if (got == 0)
                PostQuitMessage(static_cast<int>(msg.wParam)); // for the loops outside
            break;
        }
        if (!IsDialogMessageW(dialog, &msg))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The owner first, so that it becomes the active window again.
    if (disableOwner)
        EnableWindow(owner, TRUE);
    ShowWindow(dialog, SW_HIDE);
    ModalDialogs().pop_back();
    return state->ended ? state->result : -1;
}

void EndModal(Handle handle, int result)
{
    DialogState* state = StateOf(Hwnd(handle));
    if (!state)
        return;
    state->ended = true;
    state->result = result;
    PostMessageW(Hwnd(handle), WM_NULL, 0, 0); // wakes the loop
}

void DestroyDialog(Handle handle)
{
    const HWND dialog = Hwnd(handle);
    DialogState* state = StateOf(dialog);
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    DestroyWindow(dialog);
    delete state;
}

void SetText(Handle window, const CString& text)
{
    SetWindowTextW(Hwnd(window), Wide(text).c_str());
}

CString GetText(Handle window)
{
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(Hwnd(window))) + 1, L'\0');
    text.resize(static_cast<size_t>(
        GetWindowTextW(Hwnd(window), text.data(), static_cast<int>(text.size()))));
    return CString(Utf8FromUtf16(text));
}

void Enable(Handle window, bool enable)
{
    EnableWindow(Hwnd(window), enable);
}

bool IsEnabled(Handle window)
{
    return IsWindowEnabled(Hwnd(window)) != FALSE;
}

void Show(Handle window, bool show)
{
    ShowWindow(Hwnd(window), show ? SW_SHOW : SW_HIDE);
}

bool HasVisibleStyle(Handle window)
{
    return (GetWindowLongW(Hwnd(window), GWL_STYLE) & WS_VISIBLE) != 0;
}

void ClientSize(Handle window, long& width, long& height)
{
    const DialogState* state = StateOf(Hwnd(window));
    if (state && IsIconic(Hwnd(window)))
    {
        width = state->client.cx;
        height = state->client.cy;
        return;
    }
    RECT rect{};
    GetClientRect(Hwnd(window), &rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
}

bool IsChecked(Handle button)
{
    return SendMessageW(Hwnd(button), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetProgressRange(Handle bar, int low, int high)
{
    SendMessageW(Hwnd(bar), PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
}

void SetProgressPos(Handle bar, int pos)
{
    SendMessageW(Hwnd(bar), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void SetStaticIcon(Handle control, Handle icon)
{
    SendMessageW(Hwnd(control), STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

void SetWindowIcon(Handle window, bool big, Handle icon)
{
    SendMessageW(Hwnd(window), WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                 reinterpret_cast<LPARAM>(icon));
}

void Minimize(Handle window)
{
    ShowWindow(Hwnd(window), SW_MINIMIZE);
}

void Restore(Handle window)
{
    ShowWindow(Hwnd(window), SW_RESTORE);
}

bool IsMinimized(Handle window)
{
    return IsIconic(Hwnd(window)) != FALSE;
}

void DefaultSystemCommand(Handle window, unsigned command, std::intptr_t lParam)
{
    // The window procedure's own default, not the dialog's: that would hand it back to the layer.
    DefWindowProcW(Hwnd(window), WM_SYSCOMMAND, command, lParam);
}

void AppendSystemMenu(Handle window, bool separator, unsigned id, const CString& text)
{
    if (HMENU menu = GetSystemMenu(Hwnd(window), FALSE))
    {
        if (separator)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(menu, MF_STRING, id, Wide(text).c_str());
    }
}

void AcceptFiles(Handle window, bool accept)
{
    DragAcceptFiles(Hwnd(window), accept);
}

bool StartTimer(Handle window, std::uintptr_t id, unsigned elapse)
{
    return SetTimer(Hwnd(window), id, elapse, nullptr) != 0;
}

void StopTimer(Handle window, std::uintptr_t id)
{
    KillTimer(Hwnd(window), id);
}

int ShowBox(Handle owner, const CString& text, const CString& caption, BoxKind kind,
            bool secondIsDefault)
{
    UINT type = kind == BoxKind::YesNo ? MB_YESNO | MB_ICONQUESTION : MB_OK;
    if (secondIsDefault)
        type |= MB_DEFBUTTON2;
    return MessageBoxW(OwnerOf(owner), Wide(text).c_str(), Wide(caption).c_str(), type);
}

std::optional<CString> OpenFileDialog(Handle owner,
                                      const std::vector<std::pair<CString, CString>>& filter)
{
    // Name and patterns, each ended by a NUL, and one more NUL at the end.
    std::wstring filterText;
    for (const auto& [name, patterns] : filter)
    {
        filterText += Wide(name) + L'\0';
        filterText += Wide(patterns) + L'\0';
    }
    filterText += L'\0';
    // Room for the longest path the system takes.
    std::wstring path(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = OwnerOf(owner);
    ofn.lpstrFilter = filterText.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = static_cast<DWORD>(path.size());
    ofn.Flags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    path.resize(wcslen(path.c_str()));
    return CString(Utf8FromUtf16(path));
}

unsigned TrackSystemMenu(Handle window, bool atMouse, int x, int y)
{
    HMENU menu = GetSystemMenu(Hwnd(window), FALSE);
    if (!menu)
        return 0;
    if (!atMouse)
    {
        POINT corner{0, 0};
        ClientToScreen(Hwnd(window), &corner);
        x = corner.x;
        y = corner.y;
    }
    return static_cast<unsigned>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, Hwnd(window), nullptr));
}

Handle CreateIconFromPixels(int size, const std::vector<std::uint32_t>& argb)
{
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = size;
    header.bV5Height = -size; // rows from the top
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color)
        return nullptr;
    std::copy(argb.begin(), argb.end(), static_cast<std::uint32_t*>(bits));
    // The alpha channel decides; the mask is there because an icon must have one.
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

void DestroyIcon(Handle icon)
{
    ::DestroyIcon(static_cast<HICON>(icon));
}

int SystemMetric(int index)
{
    return GetSystemMetrics(index);
}

Handle BeginPaint(Handle window)
{
    DialogState* state = StateOf(Hwnd(window));
    if (!state)
        return nullptr;
    if (state->printDc)
        return state->printDc;
    return ::BeginPaint(Hwnd(window), &state->paint);
}

void EndPaint(Handle window, Handle dc)
{
    DialogState* state = StateOf(Hwnd(window));
    if (state && dc != state->printDc)
        ::EndPaint(Hwnd(window), &state->paint);
}

void EraseBackground(Handle window, Handle dc)
{
    long width = 0, height = 0;
    ClientSize(window, width, height);
    const RECT rect{0, 0, width, height};
    FillRect(static_cast<HDC>(dc), &rect, GetSysColorBrush(COLOR_3DFACE));
}

bool DrawIcon(Handle dc, int x, int y, Handle icon)
{
    return ::DrawIcon(static_cast<HDC>(dc), x, y, static_cast<HICON>(icon)) != FALSE;
}

int RunMessageLoop()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
} // namespace zorv::win32
