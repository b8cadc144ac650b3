// The layer's hooks for tests: the seam in force answers; without one, the user is asked as in
// the program.

#include "platform/ui/test_seam.h"

#include "platform/ui/backend.h"
#include "platform/ui/window.h"

#include <algorithm>

using namespace zorv::ui;

namespace
{
// Routes the layer's questions to the seam in force, or to the user functions when this pointer is
// null. Seams nest: each constructor saves the previous pointer and its destructor restores it, so
// they must be destroyed in reverse order of creation. Simulated timers sit in the seam's own
// list, where StartTimer and StopTimer edit it and Tick delivers from it without waiting for the
// elapse time.
constinit CUiTestSeam* g_seam = nullptr;

bool FakeTimers()
{
    return g_seam && !g_seam->realTimers;
}
} // namespace

namespace zorv::ui::hooks
{
int MessageBox(HWND owner, const MessageBoxRequest& request)
{
    if (!g_seam)
        return user::MessageBox(owner, request);
    g_seam->boxes.push_back(
        {request.text, request.caption, request.buttons, request.defaultButton});
    // A copy, because the handler may Tick() and so open another box, and growing the vector would
    // invalidate a reference into it.
    const CapturedBox box = g_seam->boxes.back();
    return g_seam->onMessageBox ? g_seam->onMessageBox(box) : box.defaultButton;
}

std::optional<CString> OpenFileDialog(const FileDialogRequest& request)
{
    if (!g_seam)
        return user::OpenFileDialog(request);
    return g_seam->onFileDialog ? g_seam->onFileDialog(request) : std::nullopt;
}

UINT ChooseMenuCommand(HWND owner, const HMENU__& menu, bool atMouse, int x, int y)
{
    if (!g_seam)
        return user::ChooseMenuCommand(owner, menu, atMouse, x, y);
    std::vector<MenuEntry> entries;
    for (const auto& item : menu.items)
        entries.push_back({item.id, item.text});
    return g_seam->onMenu ? g_seam->onMenu(entries) : 0;
}

void ModalLoopStarted(CDialog& dialog)
{
    if (!g_seam)
        return;
    if (!g_seam->onModal)
    {
        dialog.EndDialog(IDCANCEL);
        return;
    }
    // Taken before the script runs, since the script may end the dialog or destroy its window; the
    // check below needs the handle as it was.
    const HWND hWnd = dialog.m_hWnd;
    g_seam->onModal(dialog);
    if (g_seam->endAfterScript && IsLiveWindow(hWnd) && !hWnd->ended)
        dialog.EndDialog(-1);
}

UINT_PTR StartTimer(HWND hWnd, UINT_PTR id, UINT elapse)
{
    // Comes before the choice of timer, so failTimers applies to real timers too.
    if (g_seam && g_seam->failTimers)
        return 0;
    if (FakeTimers())
        return g_seam->StartTimer(hWnd, id, elapse);
    return user::StartTimer(hWnd, id, elapse);
}

BOOL StopTimer(HWND hWnd, UINT_PTR id)
{
    if (FakeTimers())
        return g_seam->StopTimer(hWnd, id);
    return user::StopTimer(hWnd, id);
}

void WindowDestroyed(HWND hWnd)
{
    // Drops the window's simulated timers even if realTimers was switched on after they started.
    if (g_seam)
        g_seam->StopTimers(hWnd);
}
} // namespace zorv::ui::hooks

CUiTestSeam::CUiTestSeam() : m_previous(g_seam)
{
    g_seam = this;
}

CUiTestSeam::~CUiTestSeam()
{
    g_seam = m_previous;
}

int CUiTestSeam::Tick()
{
    // A handler may start or stop timers; deliver to those that ran when the tick began.
    const std::vector<Timer> running = m_timers;
    int delivered = 0;
    for (const Timer& timer : running)
    {
        // An earlier handler in this tick may have stopped this timer. With timers 1 and 2
        // running, if 1's handler stops 2, only 1 is delivered and the result is 1.
        const bool stillRunning =
            std::any_of(m_timers.begin(), m_timers.end(),
                        [&](const Timer& t) { return t.hWnd == timer.hWnd && t.id == timer.id; });
        if (stillRunning && IsLiveWindow(timer.hWnd))
        {
            Deliver(timer.hWnd, WM_TIMER, timer.id, 0);
            ++delivered;
        }
    }
    return delivered;
}

int CUiTestSeam::TickUntilIdle(int maxTicks)
{
    int ticks = 0;
    // Timers may remain whose windows are no longer live; Tick() then returns 0 and ends the loop,
    // and that empty tick is not counted.
    while (ticks < maxTicks && !m_timers.empty() && Tick() > 0)
        ++ticks;
    return ticks;
}

UINT_PTR CUiTestSeam::StartTimer(HWND hWnd, UINT_PTR id, UINT elapse)
{
    for (Timer& timer : m_timers)
    {
        if (timer.hWnd == hWnd && timer.id == id)
        {
            // Restarting keeps the timer's place in the list and avoids a duplicate, which would
            // be delivered twice per tick.
            timer.elapse = elapse;
            return id;
        }
    }
    m_timers.push_back({hWnd, id, elapse});
    return id;
}

BOOL CUiTestSeam::StopTimer(HWND hWnd, UINT_PTR id)
{
    const auto before = m_timers.size();
    std::erase_if(m_timers, [&](const Timer& t) { return t.hWnd == hWnd && t.id == id; });
    return m_timers.size() != before;
}

void CUiTestSeam::StopTimers(HWND hWnd)
{
    std::erase_if(m_timers, [&](const Timer& t) { return t.hWnd == hWnd; });
}
