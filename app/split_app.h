#pragma once

#include "platform/ui/window.h"

/// The application: runs the main dialog and ends when it closes.
class CSplitApp : public CWinApp
{
public:
    CSplitApp();
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
