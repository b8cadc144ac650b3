// The user and the clock as the program has them, asked through the backend in force.

#include "platform/ui/backend.h"
#include "platform/ui/user_hooks.h"

namespace zorv::ui::user
{
int MessageBox(HWND owner, const MessageBoxRequest& request)
{
    Backend* backend = CurrentBackend();
    // With no backend the request's default button stands in for the answer, so a Yes/No box asked
    // with MB_DEFBUTTON2 returns IDNO.
    return backend ? backend->ShowMessageBox(owner, request) : request.defaultButton;
}

std::optional<CString> OpenFileDialog(const FileDialogRequest& request)
{
    Backend* backend = CurrentBackend();
    if (!backend)
        return std::nullopt;
    return backend->ShowOpenFileDialog(nullptr, CString(),
                                       CFileDialog::ParseFilter(request.filter));
}

UINT ChooseMenuCommand(HWND owner, const HMENU__& menu, bool atMouse, int x, int y)
{
    Backend* backend = CurrentBackend();
    return backend ? backend->TrackPopupMenu(owner, menu, atMouse, x, y) : 0;
}

UINT_PTR StartTimer(HWND hWnd, UINT_PTR id, UINT elapse)
{
    // The record and its dialog are used unchecked: the global SetTimer has already refused dead
    // windows, controls and id 0, so a 0 returned here can mean only that the timer did not start.
    return hWnd->dialog->StartTimer(id, elapse) ? id : 0;
}

BOOL StopTimer(HWND hWnd, UINT_PTR id)
{
    hWnd->dialog->StopTimer(id);
    return TRUE;
}
} // namespace zorv::ui::user
