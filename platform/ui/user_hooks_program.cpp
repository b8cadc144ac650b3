// The program's answers to the layer's questions: the user, through the backend, and the
// backend's own timers. Linked into the program only (tests link the test seam instead).

#include "platform/ui/user_hooks.h"

namespace zorv::ui::hooks
{
int MessageBox(HWND owner, const MessageBoxRequest& request)
{
    return user::MessageBox(owner, request);
}

std::optional<CString> OpenFileDialog(const FileDialogRequest& request)
{
    return user::OpenFileDialog(request);
}

UINT ChooseMenuCommand(HWND owner, const HMENU__& menu, bool atMouse, int x, int y)
{
    return user::ChooseMenuCommand(owner, menu, atMouse, x, y);
}

void ModalLoopStarted(CDialog&) {}

UINT_PTR StartTimer(HWND hWnd, UINT_PTR id, UINT elapse)
{
    return user::StartTimer(hWnd, id, elapse);
}

BOOL StopTimer(HWND hWnd, UINT_PTR id)
{
    return user::StopTimer(hWnd, id);
}

// The native dialog stops its timers when it is destroyed.
void WindowDestroyed(HWND) {}
} // namespace zorv::ui::hooks
