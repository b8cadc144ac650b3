#pragma once

// The layer's test backend for what a user and the clock would do. Linked into tests instead of
// the program's user_hooks_program.cpp: while a CUiTestSeam exists, the layer asks it instead of
// the user and the clock: it answers the open-file dialog, captures and answers message boxes,
// picks from context menus, runs a test's script inside each modal dialog, and holds window
// timers until Tick() fires them. Nothing sleeps. With no seam in force, the user is asked.

#include "platform/core/cstring.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/user_hooks.h"

#include <functional>
#include <optional>
#include <vector>

class CDialog;

struct CapturedBox
{
    CString text;
    CString caption;
    BoxButtons buttons;
    int defaultButton; ///< IDOK, IDYES or IDNO
};

struct MenuEntry
{
    UINT id; ///< 0 for a separator
    CString text;
};

class CUiTestSeam
{
public:
    CUiTestSeam();
    ~CUiTestSeam();
    CUiTestSeam(const CUiTestSeam&) = delete;
    CUiTestSeam& operator=(const CUiTestSeam&) = delete;

    /// Answers an open-file dialog: a path for OK, nullopt for Cancel (also when unset).
    std::function<std::optional<CString>(const FileDialogRequest&)> onFileDialog;
    /// Answers a message box once it has been added to `boxes` (IDOK, IDYES or IDNO); unset,
    /// the box's default button. Runs while the box would be open, so it may Tick().
    std::function<int(const CapturedBox&)> onMessageBox;
    /// Runs inside each dialog's modal loop once the dialog shows; a dialog still open when it
    /// returns is ended with -1. Unset: the dialog is ended with IDCANCEL.
    std::function<void(CDialog&)> onModal;
    /// False: a dialog stays open after onModal returns, until something ends it.
    bool endAfterScript = true;
    /// True: window timers are the platform's real ones; Tick() then delivers nothing.
    bool realTimers = false;
    /// True: starting a window timer fails (SetTimer returns 0).
    bool failTimers = false;
    /// Picks a command from a context menu; 0 for none (also when unset).
    std::function<UINT(const std::vector<MenuEntry>&)> onMenu;

    std::vector<CapturedBox> boxes;

    struct Timer
    {
        HWND hWnd;
        UINT_PTR id;
        UINT elapse;
    };
    /// The timers that run now, in the order they were started.
    const std::vector<Timer>& Timers() const { return m_timers; }
    /// Delivers one WM_TIMER for each running timer; returns how many were delivered.
    int Tick();
    /// Ticks until no timer runs or `maxTicks` have passed; returns the ticks delivered.
    int TickUntilIdle(int maxTicks);

    // Used by the seam's hooks.
    UINT_PTR StartTimer(HWND hWnd, UINT_PTR id, UINT elapse);
    BOOL StopTimer(HWND hWnd, UINT_PTR id);
    void StopTimers(HWND hWnd);

private:
    std::vector<Timer> m_timers;
    CUiTestSeam* m_previous;
};
