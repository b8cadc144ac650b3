#pragma once

#include "platform/ui/window.h"

/// The About box, reached from the system menu.
class CAboutDlg : public CDialog
{
public:
    CAboutDlg();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
