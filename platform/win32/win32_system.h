#pragma once

// The Win32 backend's system side behind a neutral face. <windows.h> and the layer's headers give
// the same names (HWND, RECT, SendMessageA, WM_PAINT) to different things, so no file includes
// both: the layer's side (win32_backend.cpp) calls these functions, the system's side
// (win32_system.cpp) calls Windows. Handles are the system's, as void*; texts are UTF-8; message
// numbers are the system's, which the layer's are too.

#include "platform/core/cstring.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zorv::win32
{
using Handle = void*;

/// What a dialog's window procedure passes on to the layer.
class DialogSink
{
public:
    virtual ~DialogSink() = default;
    /// A message the layer has a meaning for (commands, system commands, painting, the drag
    /// icon, timers, closing, the end of the session); returns the layer's answer.
    virtual std::intptr_t Message(unsigned message, std::uintptr_t wParam,
                                  std::intptr_t lParam) = 0;
    /// Files dropped on the dialog, full paths.
    virtual void FilesDropped(const std::vector<CString>& paths) = 0;
    /// A context menu asked for, at the mouse (screen position) or from the keyboard.
    virtual void ContextMenu(bool atMouse, int x, int y) = 0;
    /// The dialog's modal loop runs.
    virtual void LoopStarted() = 0;
};

/// Common controls (the progress bar's class) and the program's DPI awareness.
void InitSystem();

/// Creates dialog template `id` of the program's resources, hidden; its messages go to `sink`.
/// The owner is the innermost dialog that runs modally. nullptr when there is no such template.
Handle CreateDialogFromResource(unsigned id, DialogSink* sink);
/// The dialog's controls in template order.
std::vector<Handle> ControlsOf(Handle dialog);
/// The control's id as its template gives it.
int ControlId(Handle control);
/// String `id` of the program's resources; empty when there is none.
CString LoadResourceString(unsigned id);
/// Shows the dialog, keeps the program's other windows from input, and runs its loop until
/// EndModal; the dialog is then destroyed.
int RunModal(Handle dialog);
void EndModal(Handle dialog, int result);
void DestroyDialog(Handle dialog);

void SetText(Handle window, const CString& text);
CString GetText(Handle window);
void Enable(Handle window, bool enable);
bool IsEnabled(Handle window);
void Show(Handle window, bool show);
/// Whether the window has the visible style (its parent may still be hidden).
bool HasVisibleStyle(Handle window);
/// Width and height of the client area, in pixels.
void ClientSize(Handle window, long& width, long& height);

bool IsChecked(Handle button);
/// The control's range is signed 32-bit: the caller scales larger ones down.
void SetProgressRange(Handle bar, int low, int high);
void SetProgressPos(Handle bar, int pos);
void SetStaticIcon(Handle control, Handle icon);

void SetWindowIcon(Handle window, bool big, Handle icon);
void Minimize(Handle window);
void Restore(Handle window);
bool IsMinimized(Handle window);
/// The system's own handling of a system command (moving, sizing, the keyboard's menu).
void DefaultSystemCommand(Handle window, unsigned command, std::intptr_t lParam);
/// Appends a separator (`separator`) or a command to the window's system menu.
void AppendSystemMenu(Handle window, bool separator, unsigned id, const CString& text);
void AcceptFiles(Handle window, bool accept);
bool StartTimer(Handle window, std::uintptr_t id, unsigned elapse);
void StopTimer(Handle window, std::uintptr_t id);

enum class BoxKind
{
    Ok,
    YesNo,
};
/// A modal message box; returns the system's IDOK, IDYES or IDNO. Without an owner, the
/// innermost dialog that runs modally owns it (and the open-file dialog).
int ShowBox(Handle owner, const CString& text, const CString& caption, BoxKind kind,
            bool secondIsDefault);
/// The system's open-file dialog; `filter` is the pairs of name and patterns ("*.a;*.b").
std::optional<CString> OpenFileDialog(Handle owner,
                                      const std::vector<std::pair<CString, CString>>& filter);
/// Offers the window's system menu at the screen position, or at the window when `atMouse` is
/// false; returns the chosen command, or 0.
unsigned TrackSystemMenu(Handle window, bool atMouse, int x, int y);

/// An icon from 32-bit pixels (0xAARRGGBB, rows from the top), `size` by `size`.
Handle CreateIconFromPixels(int size, const std::vector<std::uint32_t>& argb);
void DestroyIcon(Handle icon);
int SystemMetric(int index);

/// The window's paint device: from BeginPaint, or the one a WM_PRINTCLIENT gave.
Handle BeginPaint(Handle window);
void EndPaint(Handle window, Handle dc);
void EraseBackground(Handle window, Handle dc);
bool DrawIcon(Handle dc, int x, int y, Handle icon);

int RunMessageLoop();
} // namespace zorv::win32
