// The in-memory backend: windows as objects, painting into pixel buffers, and a modal loop that
// has no user to wait for.

#include "platform/memory/memory_backend.h"

#include <algorithm>
#include <cstring>

// Plays a window system without a screen. Dialog templates become control objects with pixel
// rectangles, and calls such as Click, PressEnter and Drop check what a user could do, then send
// the matching window message through Deliver. RunModal lets its callback act as the user and then
// fires timers until the dialog ends or none are left. Paint lends the dialog a canvas for one
// WM_PAINT, during which BeginPaint hands it out and DrawIcon writes to it.
struct HICON__
{
    int size = 0;                    ///< of the image drawn: the largest
    std::vector<std::uint32_t> argb; ///< 0xAARRGGBB, rows from the top
};

struct HDC__
{
    // Borrowed from the Paint call in progress, not owned.
    zorv::ui::memory::Canvas* canvas;
};

namespace zorv::ui
{
namespace memory
{
namespace
{
// Dialog units to pixels, rounded to the nearest: 7 units with a base of 6 and 4 units per base
// give (42 + 2) / 4 = 11.
int ToPixels(int units, int base, int perBase)
{
    return (units * base + perBase / 2) / perBase;
}

ControlKind KindOf(const ControlTemplate& control)
{
    const std::string_view className = control.className;
    // The low four bits hold the type of a button and of a static alike; other bits are
    // independent flags.
    const DWORD kind = control.style & 0x0F;
    if (className == "Button")
        return kind == BS_AUTOCHECKBOX    ? ControlKind::CheckBox
               : kind == BS_DEFPUSHBUTTON ? ControlKind::DefaultPushButton
                                          : ControlKind::PushButton;
    if (className == "Edit")
        return ControlKind::Edit;
    if (className == "msctls_progress32")
        return ControlKind::Progress;
    // Any class not matched above is treated as a static.
    return kind == SS_ICON ? ControlKind::Icon : ControlKind::Text;
}

bool IsPushButton(const MemoryControl* control)
{
    return control && (control->Kind() == ControlKind::PushButton ||
                       control->Kind() == ControlKind::DefaultPushButton);
}
} // namespace

// KindOf is called again for the base, which is built before m_kind. An icon's template text is
// not kept as its window text, and a null text becomes empty.
MemoryControl::MemoryControl(const ControlTemplate& control, const RECT& rect)
    : MemoryWindow(KindOf(control) == ControlKind::Icon || !control.text ? "" : control.text,
                   !(control.style & WS_DISABLED), (control.style & WS_VISIBLE) != 0),
      m_id(control.id), m_kind(KindOf(control)), m_tabStop((control.style & WS_TABSTOP) != 0),
      m_rect(rect)
{
}

RECT MemoryControl::ClientRect() const
{
    RECT rect;
    rect.right = m_rect.right - m_rect.left;
    rect.bottom = m_rect.bottom - m_rect.top;
    return rect;
}

MemoryDialog::MemoryDialog(HWND hWnd, const DialogTemplate& tmpl)
    : MemoryWindow(tmpl.caption, true, false), m_hWnd(hWnd),
      m_width(ToPixels(tmpl.cx, BASE_UNIT_X, 4)), m_height(ToPixels(tmpl.cy, BASE_UNIT_Y, 8))
{
    for (const ControlTemplate& control : tmpl.controls)
    {
        RECT rect;
        rect.left = ToPixels(control.x, BASE_UNIT_X, 4);
        rect.top = ToPixels(control.y, BASE_UNIT_Y, 8);
        // The width is converted by itself and added, so controls of equal width stay equal
        // wherever they stand.
        rect.right = rect.left + ToPixels(control.cx, BASE_UNIT_X, 4);
        rect.bottom = rect.top + ToPixels(control.cy, BASE_UNIT_Y, 8);
        auto made = std::make_unique<MemoryControl>(control, rect);
        if (made->Kind() == ControlKind::Icon)
        {
            // An icon static takes the icon's size, whatever the template says.
            made = std::make_unique<MemoryControl>(
                control, RECT{rect.left, rect.top, rect.left + StandardMetric(SM_CXICON),
                              rect.top + StandardMetric(SM_CYICON)});
        }
        // m_controls keeps template order and owns nothing; m_untaken owns each control until
        // TakeControl gives it away. Whoever takes one must keep it alive while the dialog is in
        // use.
        m_controls.push_back(made.get());
        m_untaken.push_back(std::move(made));
    }
}

RECT MemoryDialog::ClientRect() const
{
    RECT rect;
    rect.right = m_width;
    rect.bottom = m_height;
    return rect;
}

// `index` is the position in the template. A second take of the same one gives null; an index out
// of range throws.
std::unique_ptr<NativeWindow> MemoryDialog::TakeControl(int index)
{
    return std::move(m_untaken.at(static_cast<size_t>(index)));
}

// If EndModal was called beforehand, returns its result at once, without showing the dialog or
// calling `whenRunning`.
int MemoryDialog::RunModal(const std::function<void()>& whenRunning)
{
    if (m_ended)
        return m_result;
    m_visible = true;
    // Like a dialog manager: the focus starts at the first control that can take it.
    for (MemoryControl* control : m_controls)
        if (control->IsTabStop() && SetFocus(control))
            break;
    // Called with the dialog visible and the focus set, so the callback can click and press keys
    // as a user would.
    whenRunning();
    // No user is there: only the window's own timers can still end the loop. They fire as fast
    // as their handlers run.
    while (!m_ended && !m_timers.empty())
    {
        // Handlers may start or stop timers, which would upset a loop over the map itself, so each
        // round runs over a copy. A timer stopped earlier in the round is skipped; a new one waits
        // for the next.
        const auto running = m_timers;
        for (const auto& [id, elapse] : running)
            if (!m_ended && m_timers.count(id))
                Deliver(m_hWnd, WM_TIMER, id, 0);
    }
    m_visible = false;
    // -1 means that the timers ran out and nobody ended the dialog.
    return m_ended ? m_result : -1;
}

// Only records the result: RunModal sees it when the handler now running returns.
void MemoryDialog::EndModal(int result)
{
    m_ended = true;
    m_result = result;
}

// The interval is stored but never waited for; starting an id again replaces its entry.
bool MemoryDialog::StartTimer(UINT_PTR id, UINT elapse)
{
    m_timers[id] = elapse;
    return true;
}

// Fills the whole canvas, so it must come before any drawing that is to stay.
void MemoryDialog::EraseIconBackground(HDC hDC)
{
    if (hDC && hDC->canvas)
        std::fill(hDC->canvas->rgb.begin(), hDC->canvas->rgb.end(), BACKGROUND);
}

MemoryControl* MemoryDialog::Control(int id) const
{
    for (MemoryControl* control : m_controls)
        if (control->Id() == id)
            return control;
    return nullptr;
}

// A refusal leaves the focus where it was.
bool MemoryDialog::SetFocus(MemoryControl* control)
{
    if (!control || !control->IsReachable())
        return false;
    m_focus = control;
    return true;
}

// Does nothing where a user could not click: a disabled or minimized dialog, or a control out of
// reach.
void MemoryDialog::Click(MemoryControl& control)
{
    if (!m_enabled || m_minimized || !control.IsReachable())
        return;
    switch (control.Kind())
    {
    case ControlKind::CheckBox:
        // Toggled before the command is sent, so that the handler reads the new state.
        control.Toggle();
        [[fallthrough]];
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton:
        if (control.IsTabStop())
            SetFocus(&control);
        // The control's id goes in the low 16 bits and the notification above it; no control
        // handle is passed.
        Deliver(m_hWnd, WM_COMMAND, static_cast<WPARAM>(control.Id()) | (WPARAM{BN_CLICKED} << 16),
                0);
        return;
    case ControlKind::Edit:
        SetFocus(&control);
        return;
    default:
        return;
    }
}

// A focused push button takes Enter; otherwise the first default button does, and only a dialog
// without one gets a plain IDOK. A default button that cannot be clicked leaves Enter without
// effect.
void MemoryDialog::PressEnter()
{
    if (IsPushButton(m_focus))
    {
        Click(*m_focus);
        return;
    }
    const auto isDefault = [](const MemoryControl* control)
    { return control->Kind() == ControlKind::DefaultPushButton; };
    const auto found = std::find_if(m_controls.begin(), m_controls.end(), isDefault);
    if (found != m_controls.end())
        Click(**found);
    else
        Deliver(m_hWnd, WM_COMMAND, IDOK, 0);
}

// Sent whether or not the dialog has a cancel button.
void MemoryDialog::PressEscape()
{
    Deliver(m_hWnd, WM_COMMAND, IDCANCEL, 0);
}

void MemoryDialog::PressHelp()
{
    Deliver(m_hWnd, WM_COMMAND, ID_HELP, 0);
}

void MemoryDialog::ContextMenu(bool atMouse, int x, int y)
{
    OfferSystemMenu(m_hWnd, atMouse, x, y);
}

void MemoryDialog::Close()
{
    // The close box is a system command; the program decides what it does.
    Deliver(m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool MemoryDialog::Drop(const std::vector<CString>& paths)
{
    if (!m_acceptsFiles || paths.empty())
        return false;
    // A local: the handle sent to the program is good only until this call returns.
    HDROP__ drop{paths};
    Deliver(m_hWnd, WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0);
    return true;
}

Canvas MemoryDialog::Paint()
{
    // The cast comes before the product, which is therefore not computed in int.
    Canvas canvas{m_width, m_height,
                  std::vector<DWORD>(static_cast<size_t>(m_width) * m_height, BACKGROUND)};
    // While this is set BeginPaint succeeds; at other times it returns null.
    m_paintTarget = &canvas;
    Deliver(m_hWnd, WM_PAINT, 0, 0);
    m_paintTarget = nullptr;
    return canvas;
}

// The handle is checked before it is followed, so a destroyed window gives null, as does one that
// is not a dialog.
MemoryDialog* DialogOf(HWND hWnd)
{
    return IsLiveWindow(hWnd) ? dynamic_cast<MemoryDialog*>(hWnd->native.get()) : nullptr;
}

namespace
{
class MemoryWindowSystem final : public Backend
{
public:
    void Init(int&, char**) override {}
    // Frees every icon, so no HICON from CreateIcon may be used afterwards.
    void Term() override { m_icons.clear(); }
    // Windows here are modal dialogs only, each with a loop of its own.
    int RunMessageLoop() override { return 0; }

    std::unique_ptr<NativeDialog> CreateDialogWindow(HWND hWnd, const DialogTemplate& tmpl) override
    {
        return std::make_unique<MemoryDialog>(hWnd, tmpl);
    }

    // With nobody to answer, the default button is the reply.
    int ShowMessageBox(HWND, const MessageBoxRequest& request) override
    {
        return request.defaultButton;
    }
    // No value, as if the user had cancelled.
    std::optional<CString> ShowOpenFileDialog(HWND, const CString&,
                                              const std::vector<CFileDialog::Filter>&) override
    {
        return std::nullopt;
    }
    UINT TrackPopupMenu(HWND, const HMENU__&, bool, int, int) override { return 0; }

    HICON CreateIcon(const IconResource& resource, std::span<const DWORD, 16> palette) override
    {
        auto icon = std::make_unique<HICON__>();
        for (const IconImage& image : resource.images)
        {
            // Of images of equal size the first is kept. With none, the size stays 0 and DrawIcon
            // reports false.
            if (image.size > icon->size)
            {
                icon->size = image.size;
                icon->argb = IconPixels(image, palette);
            }
        }
        // The icons are held by pointer, so handles already given out stay valid as the vector
        // grows.
        m_icons.push_back(std::move(icon));
        return m_icons.back().get();
    }

    int GetSystemMetric(int index) const override { return StandardMetric(index); }

    HDC BeginPaint(HWND hWnd) override
    {
        MemoryDialog* dialog = DialogOf(hWnd);
        // Each successful BeginPaint allocates a context, which the matching EndPaint deletes.
        return dialog && dialog->PaintTarget() ? new HDC__{dialog->PaintTarget()} : nullptr;
    }

    void EndPaint(HWND, HDC hDC) override { delete hDC; }

    bool DrawIcon(HDC hDC, int x, int y, HICON icon) override
    {
        Canvas& canvas = *hDC->canvas;
        for (int row = 0; row < icon->size; ++row)
        {
            for (int column = 0; column < icon->size; ++column)
            {
                const std::uint32_t pixel =
                    icon->argb[static_cast<size_t>(row) * icon->size + column];
                const int px = x + column;
                const int py = y + row;
                // Fully transparent pixels and those outside the canvas are skipped; any other
                // alpha overwrites without blending.
                if ((pixel >> 24) == 0 || px < 0 || py < 0 || px >= canvas.width ||
                    py >= canvas.height)
                    continue;
                // Drops the alpha byte: 0xFF336699 is stored as 0x336699.
                canvas.rgb[static_cast<size_t>(py) * canvas.width + px] = pixel & 0xFFFFFF;
            }
        }
        return icon->size > 0;
    }

private:
    std::vector<std::unique_ptr<HICON__>> m_icons;
};
} // namespace
} // namespace memory

Backend& MemoryBackend()
{
    // Made on first use and never destroyed, as the other backends.
    static Backend* const backend = new memory::MemoryWindowSystem;
    return *backend;
}
} // namespace zorv::ui
