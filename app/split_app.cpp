#include "app/split_app.h"

#include "app/split_dlg.h"
#include "res/resources.h"

BEGIN_MESSAGE_MAP(CSplitApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CSplitApp::CSplitApp() : CWinApp(nullptr)
{
    AfxSetResourceHandle(ZorvResources());
}

BOOL CSplitApp::InitInstance()
{
    Enable3dControls();
    CSplitDlg dlg;
    // "Open with": a file named on the command line is chosen as if by Browse.
    dlg.m_strInputFile = m_lpCmdLine;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // The dialog is the whole program: end without entering the message loop.
    return FALSE;
}
