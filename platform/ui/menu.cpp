// Menus: the program appends to a window's system menu, which the backend offers.

#include "platform/ui/layer_private.h"
#include "platform/ui/window.h"

BOOL CMenu::AppendMenuA(UINT flags, UINT_PTR id, LPCSTR text)
{
    if (!m_hMenu)
        return FALSE;
    if (flags & MF_SEPARATOR)
        m_hMenu->items.push_back({MF_SEPARATOR, 0, CString()});
    else
        m_hMenu->items.push_back({flags, static_cast<UINT>(id), CString(text ? text : "")});
    const HWND owner = m_hMenu->window;
    if (zorv::ui::IsLiveWindow(owner) && owner->dialog)
        owner->dialog->SystemMenuAppended(m_hMenu->items.back());
    return TRUE;
}
