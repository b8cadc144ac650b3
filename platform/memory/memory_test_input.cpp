// Drives the in-memory dialogs as a user would: each click and key goes through the backend's
// dialog manager, so a disabled button ignores a click as it would for a user.

#include "platform/memory/memory_backend.h"
#include "platform/ui/png_file.h"
#include "platform/ui/test_input.h"

using namespace zorv::ui::memory;

namespace
{
// Finds the live dialog behind the window, then the control in it; a missing dialog and an unknown
// id both give nullptr, so callers need only one check.
MemoryControl* Control(CWnd& dialog, int id)
{
    MemoryDialog* memory = DialogOf(dialog.m_hWnd);
    return memory ? memory->Control(id) : nullptr;
}
} // namespace

namespace UiInput
{
zorv::ui::Backend& BackendUnderTest()
{
    return zorv::ui::MemoryBackend();
}

void Click(CWnd& dialog, int id)
{
    // A non-null control proves that DialogOf found a dialog, so the second lookup is used without
    // a check of its own.
    if (MemoryControl* control = Control(dialog, id))
        DialogOf(dialog.m_hWnd)->Click(*control);
}

void Focus(CWnd& dialog, int id)
{
    if (MemoryControl* control = Control(dialog, id))
        DialogOf(dialog.m_hWnd)->SetFocus(control);
}

int FocusedControl(CWnd& dialog)
{
    MemoryDialog* memory = DialogOf(dialog.m_hWnd);
    // The answer 0 covers both a window with no in-memory dialog and a dialog where nothing has
    // the focus.
    return memory && memory->Focused() ? memory->Focused()->Id() : 0;
}

void PressKey(CWnd& dialog, Key key, bool shift)
{
    MemoryDialog* memory = DialogOf(dialog.m_hWnd);
    if (!memory)
        return;
    switch (key)
    {
    case Key::Escape:
        memory->PressEscape();
        return;
    case Key::Enter:
        memory->PressEnter();
        return;
    case Key::F1:
        memory->PressHelp();
        return;
    case Key::F10:
        // Shift+F10, like the Menu key, asks for the context menu; F10 alone means nothing here.
        if (shift)
            memory->ContextMenu(false, 0, 0);
        return;
    case Key::Menu:
        memory->ContextMenu(false, 0, 0);
        return;
    }
}

void RightClick(CWnd& dialog, int x, int y)
{
    if (MemoryDialog* memory = DialogOf(dialog.m_hWnd))
        memory->ContextMenu(true, x, y);
}

void ClickCloseBox(CWnd& dialog)
{
    if (MemoryDialog* memory = DialogOf(dialog.m_hWnd))
        memory->Close();
}

bool DropFiles(CWnd& dialog, const std::vector<CString>& paths)
{
    MemoryDialog* memory = DialogOf(dialog.m_hWnd);
    return memory && memory->Drop(paths);
}

CRect ControlRect(CWnd& dialog, int id)
{
    CRect rect;
    if (MemoryControl* control = Control(dialog, id))
        static_cast<RECT&>(rect) = control->Rect();
    return rect;
}

// Reads the kind the control was built with, which has no setter, so the answer does not follow
// the focus from button to button.
bool IsDrawnAsDefault(CWnd& dialog, int id)
{
    MemoryControl* control = Control(dialog, id);
    return control && control->Kind() == ControlKind::DefaultPushButton;
}

Pixels Render(CWnd& window)
{
    Pixels pixels;
    if (MemoryDialog* memory = DialogOf(window.m_hWnd))
    {
        // Paint returns its own canvas by value, so the pixel buffer can be moved out instead of
        // copied. A window with no dialog behind it gets the Pixels as constructed.
        Canvas canvas = memory->Paint();
        pixels.width = canvas.width;
        pixels.height = canvas.height;
        pixels.rgb = std::move(canvas.rgb);
    }
    return pixels;
}

bool SaveScreenshot(CWnd& window, const CString& path)
{
    const Pixels pixels = Render(window);
    // The width is tested first, so a rendering with no pixels returns false before WritePng is
    // called and no file is written.
    return pixels.width > 0 && WritePng(path, pixels);
}
} // namespace UiInput
