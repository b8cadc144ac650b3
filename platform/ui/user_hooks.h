#pragma once

// Where the layer asks the user or the clock: message boxes, the open-file dialog, context
// menus, the start of each modal loop, and window timers. The program links the definitions
// that ask the backend (user_hooks_program.cpp, beside main()); tests link the test seam's
// (test_seam.cpp), which answers instead of a user. The choice is made at link time, so the
// shipped program carries no seam and no switch that turns one on. Both ask the user the same
// way, through zorv::ui::user.

#include "platform/core/cstring.h"
#include "platform/ui/ui_types.h"

#include <optional>

class CDialog;
struct HMENU__;

enum class BoxButtons
{
    Ok,
    YesNo,
};

/// A message box as the layer decoded it from the MB_ flags.
struct MessageBoxRequest
{
    CString text;
    CString caption;
    BoxButtons buttons = BoxButtons::Ok;
    /// The button that Enter presses: IDOK, IDYES or IDNO.
    int defaultButton = IDOK;
};

struct FileDialogRequest
{
    bool open;
    CString filter; ///< "Name|*.a;*.b||", as the program gave it
    DWORD flags;
    CString defExt;
    CString fileName;
};

namespace zorv::ui::hooks
{
/// Shows the box and returns the button that closed it (IDOK, IDYES or IDNO).
int MessageBox(HWND owner, const MessageBoxRequest& request);
/// The chosen path, or nullopt on cancel.
std::optional<CString> OpenFileDialog(const FileDialogRequest& request);
/// Offers `menu` at the mouse or at the focus; the chosen command, or 0.
UINT ChooseMenuCommand(HWND owner, const HMENU__& menu, bool atMouse, int x, int y);
/// Runs once inside each modal dialog's loop, as soon as the dialog shows.
void ModalLoopStarted(CDialog& dialog);
/// Starts or restarts timer `id` of the dialog `hWnd`; returns `id`, or 0 on failure.
UINT_PTR StartTimer(HWND hWnd, UINT_PTR id, UINT elapse);
BOOL StopTimer(HWND hWnd, UINT_PTR id);
/// The dialog `hWnd` is going away: its timers end with it.
void WindowDestroyed(HWND hWnd);
} // namespace zorv::ui::hooks

/// The user and the clock as the program has them: the backend in force asks, and its dialogs'
/// own timers run. With no backend, no one answers: a box gets its default button, a dialog or
/// menu is cancelled, and no timer starts.
namespace zorv::ui::user
{
int MessageBox(HWND owner, const MessageBoxRequest& request);
std::optional<CString> OpenFileDialog(const FileDialogRequest& request);
UINT ChooseMenuCommand(HWND owner, const HMENU__& menu, bool atMouse, int x, int y);
UINT_PTR StartTimer(HWND hWnd, UINT_PTR id, UINT elapse);
BOOL StopTimer(HWND hWnd, UINT_PTR id);
} // namespace zorv::ui::user
