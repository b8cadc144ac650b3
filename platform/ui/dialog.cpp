// Modal dialogs: the window and its controls built from a template of the program's resources,
// the system menu, the modal loop, and the default OK and Cancel handling.

#include "platform/ui/layer_private.h"
#include "platform/ui/window.h"

#include <cstdlib>

using namespace zorv::ui;

namespace
{
/// The system menu a template's styles call for.
std::unique_ptr<HMENU__> SystemMenuFor(HWND hWnd, DWORD style)
{
    if (!(style & WS_SYSMENU))
        return nullptr;
    auto menu = std::make_unique<HMENU__>();
    menu->window = hWnd;
    if (style & WS_MINIMIZEBOX)
        menu->items.push_back({MF_STRING, SC_MINIMIZE, "Mi&nimize"});
    menu->items.push_back({MF_STRING, SC_CLOSE, "&Close\tAlt+F4"});
    return menu;
}
} // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal()
{
    Backend* backend = CurrentBackend();
    const DialogTemplate* tmpl = FindDialogTemplate(AfxGetResourceHandle(), m_nIDTemplate);
    if (!backend || !tmpl || m_hWnd)
        return -1;

    HWND hWnd = NewRecord(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, 0, tmpl->style);
    hWnd->owner = this;
    m_hWnd = hWnd;
    auto native = backend->CreateDialogWindow(hWnd, *tmpl);
    hWnd->dialog = native.get();
    hWnd->native = std::move(native);
    hWnd->systemMenu = SystemMenuFor(hWnd, tmpl->style);
    for (size_t i = 0; i < tmpl->controls.size(); ++i)
    {
        const ControlTemplate& control = tmpl->controls[i];
        HWND child = NewRecord(hWnd, control.id, control.style);
        child->native = hWnd->dialog->TakeControl(static_cast<int>(i));
        hWnd->children.push_back(child);
        if (NamesIcon(control) && control.text)
            child->native->SetImage(LoadIconA(
                AfxGetResourceHandle(), MAKEINTRESOURCEA(std::strtoul(control.text, nullptr, 10))));
    }

    // Whether OnInitDialog set the focus itself does not matter: the backend starts at the
    // first tab stop either way.
    OnInitDialog();
    const int result = hWnd->dialog->RunModal(
        [this, hWnd]
        {
            if (IsLiveWindow(hWnd) && !hWnd->ended)
                hooks::ModalLoopStarted(*this);
        });

    WindowProc(WM_DESTROY, 0, 0);
    hooks::WindowDestroyed(hWnd);
    DestroyRecord(hWnd);
    m_hWnd = nullptr;
    return result;
}

void CDialog::EndDialog(int result)
{
    if (!IsLiveWindow(m_hWnd) || !m_hWnd->dialog)
        return;
    m_hWnd->ended = true;
    m_hWnd->dialog->EndModal(result);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A dialog's close box and WM_CLOSE mean Cancel.
    if (message == WM_CLOSE)
        return SendMessageA(WM_COMMAND, IDCANCEL, 0);
    return CWnd::DefWindowProc(message, wParam, lParam);
}
