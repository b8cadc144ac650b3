// Drives the system windows behind the layer's windows as a user would, in-process: the messages
// the system makes of a click or a key go through the same handling as theirs.

#include "platform/ui/backend.h"
#include "platform/ui/png_file.h"
#include "platform/ui/test_input.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/win32_system_testing.h"

namespace sys = zorv::win32::testing;
using zorv::win32::HandleOf;

namespace
{
// Carries test actions on the layer's windows over to the system windows behind them. HandleOf
// gives the system's handle of a window, and Control finds a dialog's control by id before asking
// for its handle; the actions then call their namesakes in sys, which do the Windows work. Where a
// handle is null the action does nothing, or returns false or a result left as constructed, so a
// test sees a missing control as no effect.
zorv::win32::Handle Control(CWnd& dialog, int id)
{
    CWnd* control = dialog.GetDlgItem(id);
    return control ? HandleOf(control->m_hWnd) : nullptr;
}
} // namespace

namespace UiInput
{
zorv::ui::Backend& BackendUnderTest()
{
    return zorv::ui::Win32Backend();
}

void Click(CWnd& dialog, int id)
{
    if (auto control = Control(dialog, id))
        sys::Click(control);
}

void Focus(CWnd& dialog, int id)
{
    auto window = HandleOf(dialog.m_hWnd);
    auto control = Control(dialog, id);
    if (window && control)
        sys::Focus(window, control);
}

int FocusedControl(CWnd& dialog)
{
    const zorv::win32::Handle focus = sys::Focused();
    if (!focus || !dialog.m_hWnd)
        return 0;
    // The system knows the focus only as a handle, so the id comes from the direct child with the
    // same handle. Focus on the dialog itself or in another window matches none and gives 0.
    for (HWND child : dialog.m_hWnd->children)
        if (HandleOf(child) == focus)
            return child->id;
    return 0;
}

void PressKey(CWnd& dialog, Key key, bool shift)
{
    // A key other than the four named here is sent as the menu key.
    const unsigned vk = key == Key::Escape  ? sys::KEY_ESCAPE
                        : key == Key::Enter ? sys::KEY_RETURN
                        : key == Key::F1    ? sys::KEY_F1
                        : key == Key::F10   ? sys::KEY_F10
                                            : sys::KEY_APPS;
    if (auto window = HandleOf(dialog.m_hWnd))
        sys::PressKey(window, vk, shift);
}

void RightClick(CWnd& dialog, int x, int y)
{
    if (auto window = HandleOf(dialog.m_hWnd))
        sys::RightClick(window, x, y);
}

void ClickCloseBox(CWnd& dialog)
{
    if (auto window = HandleOf(dialog.m_hWnd))
        sys::ClickCloseBox(window);
}

bool DropFiles(CWnd& dialog, const std::vector<CString>& paths)
{
    auto window = HandleOf(dialog.m_hWnd);
    return window && sys::DropFiles(window, paths);
}

CRect ControlRect(CWnd& dialog, int id)
{
    CRect rect;
    auto window = HandleOf(dialog.m_hWnd);
    auto control = Control(dialog, id);
    if (window && control)
    {
        // Filled in the order left, top, right, bottom, in client coordinates of the dialog.
        long r[4];
        sys::ControlRect(window, control, r);
        rect.left = r[0];
        rect.top = r[1];
        rect.right = r[2];
        rect.bottom = r[3];
    }
    return rect;
}

bool IsDrawnAsDefault(CWnd& dialog, int id)
{
    auto control = Control(dialog, id);
    return control && sys::IsDefaultButton(control);
}

Pixels Render(CWnd& window)
{
    Pixels pixels;
    if (auto handle = HandleOf(window.m_hWnd))
        sys::Render(handle, pixels.width, pixels.height, pixels.rgb);
    return pixels;
}

bool SaveScreenshot(CWnd& window, const CString& path)
{
    auto handle = HandleOf(window.m_hWnd);
    Pixels pixels;
    // The order matters: the file is written only after a grab that brought pixels, so a failed
    // one leaves the path untouched.
    return handle && sys::Grab(handle, pixels.width, pixels.height, pixels.rgb) &&
           WritePng(path, pixels);
}
} // namespace UiInput
