// The test input's calls into Windows.

#include "platform/win32/win32_system_testing.h"

#include "platform/core/text_win32.h"

// clang-format off
#include <windows.h> // first: the other system headers build on it
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <cstring>

namespace zorv::win32::testing
{
namespace
{
// Plays a user's part toward real windows of this process. Key presses and right clicks are built
// as MSG values and go through Pump, as a dialog's loop would take them; the button click, focus
// move, close command and file drop go by SendMessageW, so their handlers have run when the call
// returns. Render and Grab both draw through Capture, which lends them a memory device and copies
// the pixels out. Focus and keyboard state are those of the calling thread, so the calls belong on
// the thread that owns the windows.
HWND Hwnd(Handle handle)
{
    return static_cast<HWND>(handle);
}

/// One message through the steps of a dialog's modal loop.
void Pump(HWND dialog, MSG msg)
{
    // True means the dialog manager has already handled the message (Tab, Enter, Escape and the
    // like); dispatching it again would act on the key twice.
    if (!IsDialogMessageW(dialog, &msg))
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

/// Pixels of a 32-bit top-down bitmap drawn by `paint` into a memory device.
template <class Paint> void Capture(int width, int height, std::vector<DWORD>& rgb, Paint paint)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first, and 32-bit rows need no padding, so pixel (x, y)
    // is at y * width + x and one plain loop reads them all.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    rgb.clear();
    if (bitmap)
    {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        paint(memory);
        // GDI may batch its drawing; without the flush the direct read of the bits could miss the
        // last calls.
        GdiFlush();
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        for (int i = 0; i < width * height; ++i)
            rgb.push_back(pixels[i] & 0xFFFFFF);
        // A bitmap must not be deleted while a device still has it selected, so the old one goes
        // back first.
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
}
} // namespace

void Click(Handle control)
{
    // IsWindowVisible also looks at the parents, so a button in a hidden dialog gets no click
    // either.
    if (IsWindowEnabled(Hwnd(control)) && IsWindowVisible(Hwnd(control)))
        SendMessageW(Hwnd(control), BM_CLICK, 0, 0);
}

void Focus(Handle dialog, Handle control)
{
    SendMessageW(Hwnd(dialog), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

Handle Focused()
{
    return GetFocus();
}

void PressKey(Handle handle, unsigned vk, bool shift)
{
    const HWND dialog = Hwnd(handle);
    HWND target = GetFocus();
    // With no focus, or a focus outside this dialog, the key goes to the dialog itself.
    if (!target || (target != dialog && !IsChild(dialog, target)))
        target = dialog;
    BYTE keys[256];
    GetKeyboardState(keys);
    const BYTE savedShift = keys[VK_SHIFT];
    if (shift)
    {
        // The high bit marks a key as down. This is the thread's own key table, which GetKeyState
        // reads while the messages are handled.
        keys[VK_SHIFT] = 0x80;
        SetKeyboardState(keys);
    }
    // F10 is a system key: the system sends it as such.
    const bool system = vk == VK_F10;
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    // Repeat count 1 in the low word, scan code from bit 16; the release adds bits 30 (was down)
    // and 31 (going up). Escape, scan code 1, gives 0x00010001 and then 0xC0010001.
    const LPARAM down = 1 | static_cast<LPARAM>(scan << 16);
    const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
    Pump(dialog, {target, system ? UINT{WM_SYSKEYDOWN} : UINT{WM_KEYDOWN}, vk, down, 0, {}});
    // The press may have destroyed the target, as when Escape closes the dialog.
    if (IsWindow(target))
        Pump(dialog, {target, system ? UINT{WM_SYSKEYUP} : UINT{WM_KEYUP}, vk, up, 0, {}});
    if (shift)
    {
        // Read afresh, so that only Shift is put back and other changes made during handling stay.
        GetKeyboardState(keys);
        keys[VK_SHIFT] = savedShift;
        SetKeyboardState(keys);
    }
}

void RightClick(Handle handle, int x, int y)
{
    const HWND dialog = Hwnd(handle);
    const LPARAM at = MAKELPARAM(x, y);
    Pump(dialog, {dialog, WM_RBUTTONDOWN, MK_RBUTTON, at, 0, {}});
    // DefWindowProc makes WM_CONTEXTMENU out of the button's release, not its press.
    Pump(dialog, {dialog, WM_RBUTTONUP, 0, at, 0, {}});
}

void ClickCloseBox(Handle dialog)
{
    SendMessageW(Hwnd(dialog), WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool DropFiles(Handle handle, const std::vector<CString>& paths)
{
    const HWND dialog = Hwnd(handle);
    if (!(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_ACCEPTFILES))
        return false;
    // DROPFILES, then each path with its NUL, then one more NUL.
    std::wstring names;
    for (const CString& path : paths)
        names += Utf16FromUtf8(path.str()) + L'\0';
    names += L'\0';
    // One path of 4 characters takes 4 + 1 + 1 = 6 units, 12 bytes after the header.
    const SIZE_T size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, size);
    if (!memory)
        return false;
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // The offset of the names from the start of the block; GHND has zeroed the fields not set
    // here.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    // The receiver frees the drop (DragFinish).
    SendMessageW(dialog, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    return true;
}

void ControlRect(Handle dialog, Handle control, long rect[4])
{
    RECT r{};
    GetWindowRect(Hwnd(control), &r);
    // Two points: the rectangle's corners, from screen to client coordinates.
    MapWindowPoints(nullptr, Hwnd(dialog), reinterpret_cast<POINT*>(&r), 2);
    rect[0] = r.left;
    rect[1] = r.top;
    rect[2] = r.right;
    rect[3] = r.bottom;
}

bool IsDefaultButton(Handle control)
{
    return (SendMessageW(Hwnd(control), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0;
}

void Render(Handle handle, int& width, int& height, std::vector<DWORD>& rgb)
{
    const HWND window = Hwnd(handle);
    long clientWidth = 0, clientHeight = 0;
    ClientSize(handle, clientWidth, clientHeight);
    width = static_cast<int>(clientWidth);
    height = static_cast<int>(clientHeight);
    Capture(width, height, rgb,
            [&](HDC dc)
            {
                SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                             PRF_CLIENT | PRF_ERASEBKGND);
            });
}

bool Grab(Handle handle, int& width, int& height, std::vector<DWORD>& rgb)
{
    const HWND window = Hwnd(handle);
    // Runs a pending WM_PAINT first, since the copy below reads what is already on the screen.
    UpdateWindow(window);
    RECT frame{};
    GetWindowRect(window, &frame);
    width = frame.right - frame.left;
    height = frame.bottom - frame.top;
    Capture(width, height, rgb,
            [&](HDC dc)
            {
                HDC screen = GetDC(nullptr);
                BitBlt(dc, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
                ReleaseDC(nullptr, screen);
            });
    return !rgb.empty();
}
} // namespace zorv::win32::testing
