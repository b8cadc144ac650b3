// Data exchange: a dialog's members bound to its controls.

#include "platform/ui/layer_private.h"
#include "platform/ui/window.h"

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    // Once a control is attached, later exchanges leave the binding alone.
    if (control.m_hWnd)
        return;
    control.Attach(zorv::ui::FindChild(pDX->m_pDlgWnd->m_hWnd, id));
}

void DDX_Text(CDataExchange* pDX, int id, CString& value)
{
    HWND child = zorv::ui::FindChild(pDX->m_pDlgWnd->m_hWnd, id);
    // A missing control is no error: when saving, the member keeps its old value.
    if (!child)
        return;
    if (pDX->m_bSaveAndValidate)
        value = child->native->GetText();
    else
        child->native->SetText(value);
}
