// The program as shipped (its application object and start-up), but with the test seam linked
// in: each dialog is shown on the real display, saved as dialog-<template>.png in the folder
// given as the first argument, and closed; the main dialog opens the About box first.

#include "app/split_app.h"
#include "platform/ui/test_input.h"
#include "platform/ui/test_seam.h"
#include "res/resource.h"

#include <string>

namespace
{
CSplitApp theApp;
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string folder = argv[1];
    CUiTestSeam seam;
    seam.realTimers = true;
    bool saved = true;
    seam.onModal = [&](CDialog& dialog)
    {
        CString name;
        name.Format("%s/dialog-%d.png", folder.c_str(),
                    dialog.GetDlgItem(IDC_BROWSE) ? IDD_MAIN_DIALOG : IDD_ABOUTBOX);
        saved = UiInput::SaveScreenshot(dialog, name) && saved;
        if (dialog.GetDlgItem(IDC_BROWSE))
            dialog.SendMessageA(WM_SYSCOMMAND, IDM_ABOUTBOX);
        dialog.EndDialog(IDCANCEL);
    };
    const int code = AfxWinMain(UiInput::BackendUnderTest(), argc, argv);
    return saved ? code : 1;
}
