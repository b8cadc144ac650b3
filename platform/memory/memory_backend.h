#pragma once

// The in-memory backend: a window system with no display, like a dummy video driver. Dialogs and
// controls are objects in memory, laid out from the template with fixed base units; the dialog
// manager's part (focus, the default button, keys) is played here, painting goes to a pixel
// buffer, and no user is there: a box gets its default button, the open-file dialog and menus
// are cancelled, unless the test seam answers first. The layer's own logic and the dialog tests
// run on it in every build, with no toolkit.

#include "platform/ui/backend.h"

#include <map>
#include <memory>
#include <vector>

namespace zorv::ui
{
/// The in-memory backend (one per program).
Backend& MemoryBackend();

namespace memory
{
/// The classic system font's dialog base units, in pixels.
constexpr int BASE_UNIT_X = 6;
constexpr int BASE_UNIT_Y = 13;
/// What a window's background is painted with.
constexpr DWORD BACKGROUND = 0xF0F0F0;

/// Pixels a window paints into (0xRRGGBB).
struct Canvas
{
    int width = 0;
    int height = 0;
    std::vector<DWORD> rgb;
};

enum class ControlKind
{
    PushButton,
    DefaultPushButton,
    CheckBox,
    Edit,
    Text,
    Icon,
    Progress,
};

/// What every window of the backend keeps the same way: its text and whether it is enabled and
/// shown.
template <class Base> class MemoryWindow : public Base
{
public:
    void SetText(const CString& text) override { m_text = text; }
    CString GetText() const override { return m_text; }
    void Enable(bool enable) override { m_enabled = enable; }
    bool IsEnabled() const override { return m_enabled; }
    void Show(bool show) override { m_visible = show; }
    bool IsVisible() const override { return m_visible; }

protected:
    MemoryWindow(const CString& text, bool enabled, bool visible)
        : m_text(text), m_enabled(enabled), m_visible(visible)
    {
    }

    CString m_text;
    bool m_enabled;
    bool m_visible;
};

/// A control: its state, and its place in the client area in pixels. The layer keeps a progress
/// bar's range and position and an icon static's icon itself; nothing here shows them.
class MemoryControl final : public MemoryWindow<NativeWindow>
{
public:
    MemoryControl(const ControlTemplate& control, const RECT& rect);

    RECT ClientRect() const override;
    int GetCheck() const override { return m_checked ? BST_CHECKED : BST_UNCHECKED; }

    int Id() const { return m_id; }
    ControlKind Kind() const { return m_kind; }
    bool IsTabStop() const { return m_tabStop; }
    /// Where the control sits in the dialog's client area.
    const RECT& Rect() const { return m_rect; }
    /// Enabled and shown: a user can reach it.
    bool IsReachable() const { return m_enabled && m_visible; }
    void Toggle() { m_checked = !m_checked; }

private:
    int m_id;
    ControlKind m_kind;
    bool m_tabStop;
    RECT m_rect;
    bool m_checked = false;
};

/// A dialog, and the dialog manager's handling of what a user does to it.
class MemoryDialog final : public MemoryWindow<NativeDialog>
{
public:
    MemoryDialog(HWND hWnd, const DialogTemplate& tmpl);

    RECT ClientRect() const override;

    std::unique_ptr<NativeWindow> TakeControl(int index) override;
    void AcceptFiles(bool accept) override { m_acceptsFiles = accept; }
    int RunModal(const std::function<void()>& whenRunning) override;
    void EndModal(int result) override;
    bool StartTimer(UINT_PTR id, UINT elapse) override;
    void StopTimer(UINT_PTR id) override { m_timers.erase(id); }
    /// The layer keeps the window's icons; with no title bar there is nowhere to show them.
    void SetIcon(bool, HICON) override {}
    void Minimize() override { m_minimized = true; }
    void Restore() override { m_minimized = false; }
    bool IsMinimized() const override { return m_minimized; }
    void EraseIconBackground(HDC hDC) override;

    /// The control with id `id`, or nullptr.
    MemoryControl* Control(int id) const;
    /// The control with the keyboard focus, or nullptr.
    MemoryControl* Focused() const { return m_focus; }
    /// Moves the focus to a control a user can reach; false for any other.
    bool SetFocus(MemoryControl* control);

    /// A left click on `control`: nothing unless a user could reach it; a button takes the focus
    /// and reports the click (a check box toggles first).
    void Click(MemoryControl& control);
    /// Enter: a focused push button takes it; otherwise the default push button, else OK.
    void PressEnter();
    /// Escape: Cancel.
    void PressEscape();
    /// F1: help.
    void PressHelp();
    /// A context menu asked for, at the mouse (client position) or from the keyboard.
    void ContextMenu(bool atMouse, int x, int y);
    /// The close box.
    void Close();
    /// Files dropped on the window; false when it takes no drops.
    bool Drop(const std::vector<CString>& paths);
    /// What the window paints itself (not its controls), on its background.
    Canvas Paint();
    /// The canvas a WM_PAINT being handled paints into, or nullptr.
    Canvas* PaintTarget() const { return m_paintTarget; }

private:
    HWND m_hWnd;
    int m_width;
    int m_height;
    bool m_minimized = false;
    bool m_acceptsFiles = false;
    bool m_ended = false;
    int m_result = -1;
    std::vector<std::unique_ptr<MemoryControl>> m_untaken;
    std::vector<MemoryControl*> m_controls; ///< template order; the layer's records own them
    MemoryControl* m_focus = nullptr;
    std::map<UINT_PTR, UINT> m_timers;
    Canvas* m_paintTarget = nullptr;
};

/// The in-memory dialog behind a live window, or nullptr.
MemoryDialog* DialogOf(HWND hWnd);
} // namespace memory
} // namespace zorv::ui
