#pragma once

// What a backend (platform/qt/, platform/win32/, platform/memory/) provides to the shared layer:
// one Backend object, with one native window object per dialog or control and one small call per
// capability. The shared code checks the arguments and turns messages (BM_GETCHECK, PBM_SETPOS,
// WM_SETICON, SC_MINIMIZE, ...) into these calls; a backend only draws, shows and asks the user.
// The layer holds the backend that AfxWinInit was given and never names one: a backend depends
// on the layer, not the other way round.

#include "platform/core/cstring.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/user_hooks.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct MenuItemData
{
    UINT flags;
    UINT id;
    CString text;
};

struct HDROP__
{
    std::vector<CString> files; ///< full paths, UTF-8
};

struct HMENU__
{
    std::vector<MenuItemData> items;
    HWND window = nullptr; ///< whose system menu it is
};

namespace zorv::ui
{

/// One window (a control, or a dialog through NativeDialog). Each call is one capability; the
/// layer checks the window and the arguments before it calls, and keeps the state it can answer
/// from itself (icons, progress range and position).
class NativeWindow
{
public:
    virtual ~NativeWindow() = default;
    virtual void SetText(const CString& text) = 0;
    virtual CString GetText() const = 0;
    virtual void Enable(bool enable) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void Show(bool show) = 0;
    /// Whether the window itself is shown (not whether its parent is).
    virtual bool IsVisible() const = 0;
    virtual RECT ClientRect() const = 0;

    /// Check boxes: BST_CHECKED or BST_UNCHECKED; other kinds are never checked.
    virtual int GetCheck() const { return BST_UNCHECKED; }
    /// Progress bars: draws `pos` within [low, high], all 32-bit unsigned.
    virtual void SetProgressRange(DWORD /*low*/, DWORD /*high*/) {}
    virtual void SetProgressPos(DWORD /*pos*/) {}
    /// Icon statics: the icon shown.
    virtual void SetImage(HICON /*icon*/) {}
};

class NativeDialog : public NativeWindow
{
public:
    /// The native control created from the template's control `index`.
    virtual std::unique_ptr<NativeWindow> TakeControl(int index) = 0;
    /// Files dropped on the dialog arrive as WM_DROPFILES while this is on.
    virtual void AcceptFiles(bool accept) = 0;
    /// Shows the dialog and runs a modal loop until EndModal; `whenRunning` runs once inside it.
    virtual int RunModal(const std::function<void()>& whenRunning) = 0;
    virtual void EndModal(int result) = 0;
    virtual bool StartTimer(UINT_PTR id, UINT elapse) = 0;
    virtual void StopTimer(UINT_PTR id) = 0;

    /// The window's big (title, task switcher) or small (title bar) icon; nullptr for none.
    virtual void SetIcon(bool big, HICON icon) = 0;
    virtual void Minimize() = 0;
    virtual void Restore() = 0;
    virtual bool IsMinimized() const = 0;
    /// A system command the layer has no meaning for (moving, sizing, the keyboard's menu).
    virtual void SystemCommand(UINT /*command*/, LPARAM /*lParam*/) {}
    /// The item was appended to the layer's system menu; a backend with a system menu of its
    /// own appends it there too.
    virtual void SystemMenuAppended(const MenuItemData& /*item*/) {}
    /// Fills the client area with the window's background before its icon is drawn.
    virtual void EraseIconBackground(HDC hDC) = 0;
};

/// The window system under the layer: its windows, boxes, menus, icons and painting.
class Backend
{
public:
    virtual ~Backend() = default;

    /// Starts the window system; it may take arguments of its own out of `argv`.
    virtual void Init(int& argc, char** argv) = 0;
    /// Ends it; the icons it created go with it.
    virtual void Term() = 0;
    virtual int RunMessageLoop() = 0;
    /// From now on a termination signal (SIGTERM, SIGHUP, SIGINT) or a lost display ends the
    /// program through EndSession(): for the program, not for tests that run dialogs
    /// in-process.
    virtual void WatchSessionEnd() {}

    /// Builds the dialog window and its controls from `tmpl`, hidden. Messages go to `hWnd`. A
    /// backend whose system keeps the program's resources (written into the executable from the
    /// same table at build time) builds template `tmpl.id` of its own instead.
    virtual std::unique_ptr<NativeDialog> CreateDialogWindow(HWND hWnd,
                                                             const DialogTemplate& tmpl) = 0;
    /// String `id` of such a backend's own string table (empty when it has none); nullopt for a
    /// backend that takes strings from the table AfxSetResourceHandle installed.
    virtual std::optional<CString> ModuleString(UINT /*id*/) { return std::nullopt; }

    /// A modal box; returns IDOK, IDYES or IDNO.
    virtual int ShowMessageBox(HWND owner, const MessageBoxRequest& request) = 0;
    /// The chosen path, or nullopt on cancel.
    virtual std::optional<CString> ShowOpenFileDialog(
        HWND owner, const CString& title, const std::vector<CFileDialog::Filter>& filters) = 0;
    /// Shows `menu` at the mouse or at the window's focus; returns the chosen command or 0.
    virtual UINT TrackPopupMenu(HWND owner, const HMENU__& menu, bool atMouse, int x, int y) = 0;

    /// The icon lives until Term.
    virtual HICON CreateIcon(const IconResource& icon, std::span<const DWORD, 16> palette) = 0;
    virtual int GetSystemMetric(int index) const = 0;
    /// The paint device of the window whose WM_PAINT is being handled, or nullptr.
    virtual HDC BeginPaint(HWND hWnd) = 0;
    virtual void EndPaint(HWND hWnd, HDC hDC) = 0;
    virtual bool DrawIcon(HDC hDC, int x, int y, HICON icon) = 0;
};

/// The backend AfxWinInit started, or nullptr outside AfxWinInit/AfxWinTerm.
Backend* CurrentBackend();

/// The classic metrics, for a backend whose system has none of its own: 32-pixel icons and
/// 16-pixel small icons; 0 for anything else.
int StandardMetric(int index);

} // namespace zorv::ui

/// What the layer knows of a progress bar, answered without asking the backend.
struct ProgressState
{
    DWORD low = 0;
    DWORD high = 100;
    DWORD pos = 0;
};

/// The shared record of a window; `native` is the backend's side.
struct HWND__
{
    CWnd* owner = nullptr;
    std::unique_ptr<CWnd> wrapper;
    HWND parent = nullptr;
    int id = 0;
    DWORD style = 0;
    std::vector<HWND> children;
    std::unique_ptr<HMENU__> systemMenu;
    std::unique_ptr<CMenu> systemMenuObject;
    std::unique_ptr<zorv::ui::NativeWindow> native;
    zorv::ui::NativeDialog* dialog = nullptr; ///< `native` when the window is a dialog
    bool ended = false;                       ///< EndDialog has been called
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    ProgressState progress; ///< a progress bar's
};

namespace zorv::ui
{
/// The backend reports input that means a message: a click (WM_COMMAND), the close box,
/// Escape/Enter, a context-menu request, a paint or a timer.
LRESULT Deliver(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
/// Right-click or Menu key: offers the system menu and sends the chosen command.
void OfferSystemMenu(HWND hWnd, bool atMouse, int x, int y);
/// Whether `hWnd` is still a live window (a handler may have closed it meanwhile).
bool IsLiveWindow(HWND hWnd);
/// Sends WM_ENDSESSION to every live top-level window, so that each can drop what it must not
/// leave behind; the caller then ends the process without returning to any loop.
void EndSession();
} // namespace zorv::ui
