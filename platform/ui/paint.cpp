// Painting: the paint device of a window's WM_PAINT, icons drawn on it, and the metrics that
// place them.

#include "platform/ui/layer_private.h"
#include "platform/ui/window.h"

using namespace zorv::ui;

// Forwards painting, icon drawing and metric queries to the backend in force, answering null, zero
// or FALSE when there is none. A paint device begins the paint in its constructor and ends it in
// its destructor, so its scope bounds the drawing.
CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr)
{
    Backend* backend = CurrentBackend();
    m_hDC = backend && IsLiveWindow(m_hWnd) ? backend->BeginPaint(m_hWnd) : nullptr;
}

CPaintDC::~CPaintDC()
{
    Backend* backend = CurrentBackend();
    // The window can be destroyed while the device exists, so its liveness is checked again here.
    if (backend && m_hDC && IsLiveWindow(m_hWnd))
        backend->EndPaint(m_hWnd, m_hDC);
}

int zorv::ui::StandardMetric(int index)
{
    switch (index)
    {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}

int GetSystemMetrics(int index)
{
    Backend* backend = CurrentBackend();
    return backend ? backend->GetSystemMetric(index) : 0;
}

BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon)
{
    Backend* backend = CurrentBackend();
    return backend && hDC && hIcon && backend->DrawIcon(hDC, x, y, hIcon);
}
