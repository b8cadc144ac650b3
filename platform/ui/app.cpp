// The application object and the program's start: the backend the layer runs on, InitInstance,
// the message loop.

#include "platform/ui/layer_private.h"
#include "platform/ui/window.h"

namespace
{
// The application object's constructor reaches this before main(), from another translation
// unit: plain pointers are constant-initialised. The backend is chosen by AfxWinInit, never at
// static-initialisation time.
constinit CWinApp* g_app = nullptr;
constinit zorv::ui::Backend* g_backend = nullptr;
} // namespace

zorv::ui::Backend* zorv::ui::CurrentBackend()
{
    return g_backend;
}

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName)
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

int CWinApp::Run()
{
    return g_backend ? g_backend->RunMessageLoop() : 0;
}

CWinApp* AfxGetApp()
{
    return g_app;
}

void AfxWinInit(zorv::ui::Backend& backend, int& argc, char** argv)
{
    g_backend = &backend;
    backend.Init(argc, argv);
}

void AfxWinTerm()
{
    if (!g_backend)
        return;
    zorv::ui::ForgetLoadedIcons();
    g_backend->Term();
    g_backend = nullptr;
}

int AfxWinMain(zorv::ui::Backend& backend, int argc, char** argv)
{
    AfxWinInit(backend, argc, argv);
    backend.WatchSessionEnd();
    int code = 1;
    if (CWinApp* app = AfxGetApp())
    {
        app->m_lpCmdLine = argc > 1 ? argv[1] : "";
        code = app->InitInstance() ? app->Run() : app->ExitInstance();
    }
    AfxWinTerm();
    return code;
}
