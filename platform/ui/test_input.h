#pragma once

// Real input for tests of the window: clicks, keys and context-menu requests go through the
// toolkit's own event handling, so a disabled button ignores a click as it would for a user.
// Each backend has its own, linked into the tests of that backend.

#include "platform/ui/window.h"

#include <vector>

namespace UiInput
{
/// The backend this input drives: the tests start the window system on it (AfxWinInit).
zorv::ui::Backend& BackendUnderTest();

enum class Key
{
    Escape,
    Enter,
    F1,
    F10,
    Menu,
};

/// Left click in the middle of control `id`.
void Click(CWnd& dialog, int id);
/// Puts the keyboard focus on control `id`.
void Focus(CWnd& dialog, int id);
/// The id of the control with the focus, or 0.
int FocusedControl(CWnd& dialog);
/// A key press and release at the focused control (or the dialog).
void PressKey(CWnd& dialog, Key key, bool shift = false);
/// Right click on the dialog's background at client position (x, y).
void RightClick(CWnd& dialog, int x, int y);
/// Closes the window with its close box.
void ClickCloseBox(CWnd& dialog);
/// Drags local files from a file manager and drops them in the middle of the window; false when
/// the window refuses them.
bool DropFiles(CWnd& dialog, const std::vector<CString>& paths);

/// Where control `id` sits in the client area, in pixels.
CRect ControlRect(CWnd& dialog, int id);
/// Whether push button `id` is drawn as the dialog's default button.
bool IsDrawnAsDefault(CWnd& dialog, int id);

struct Pixels
{
    int width = 0;
    int height = 0;
    std::vector<DWORD> rgb;
    DWORD At(int x, int y) const { return rgb[static_cast<size_t>(y * width + x)]; }
};
/// What the window paints, through its own paint handling.
Pixels Render(CWnd& window);
/// Waits (bounded) until the window system shows the window, then writes what the screen shows
/// of it as a PNG file.
bool SaveScreenshot(CWnd& window, const CString& path);
} // namespace UiInput
