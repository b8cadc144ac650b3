// The window layer's own logic on the in-memory backend: routing through message maps and the
// default processing, the checks every window call makes, what the layer keeps for a window
// (progress, icons, the system menu), the decoding of boxes, filters and drops, and the end of
// a session. A small template of its own; no display and no toolkit.

#include "platform/ui/backend.h"
#include "platform/ui/test_input.h"
#include "platform/ui/test_seam.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
constexpr UINT IDD_TEST = 200;
constexpr int IDC_PUSH = 10;
constexpr int IDC_CHECK = 11;
constexpr int IDC_EDIT = 12;
constexpr int IDC_BAR = 13;
constexpr UINT ID_APP_ONLY = 0x7001; ///< a command only the application handles

constexpr ControlTemplate CONTROLS[] = {
    {IDC_PUSH, "Button", "Push", 10, 10, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
    {IDC_CHECK, "Button", "Check", 10, 30, 50, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
    {IDC_EDIT, "Edit", "", 10, 45, 80, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER},
    {IDC_BAR, "msctls_progress32", "", 10, 60, 80, 10, WS_VISIBLE},
};
// WS_SYSMENU and WS_MINIMIZEBOX are part of what the tests check: the system menu test expects its
// Minimize and Close entries from this style. The title "Layer" also matters, as the message box
// test expects it as the caption when no application exists.
constexpr DialogTemplate DIALOGS[] = {
    {IDD_TEST, "Layer", 120, 80, "MS Sans Serif", 8,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME, 0, CONTROLS},
};
constexpr DWORD PALETTE[16] = {};
// It refers to the arrays above and the fixture hands out its address, so all of them need static
// lifetime.
const ResourceTable TABLE = {DIALOGS, {}, {}, PALETTE, nullptr};

/// Records what reaches it; `onTimer` and `onSysCommand` run inside the handlers.
class CTestDlg : public CDialog
{
public:
    CTestDlg() : CDialog(IDD_TEST) {}

    // The three control members are attached by DoDataExchange and detached when the dialog goes,
    // so their calls only mean something while the dialog is open, that is inside a script.
    CButton m_push;
    CButton m_check;
    CProgressCtrl m_bar;
    CString m_strEdit;
    std::vector<std::string> events;
    std::function<void()> onSysCommand;
    std::function<void()> onTimer;

protected:
    // Runs in both directions: on opening it attaches the controls and copies m_strEdit into the
    // edit, on OK it copies the text back. The edit has no control member, so tests reach it
    // through GetDlgItem.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, IDC_PUSH, m_push);
        DDX_Control(pDX, IDC_CHECK, m_check);
        DDX_Control(pDX, IDC_BAR, m_bar);
        DDX_Text(pDX, IDC_EDIT, m_strEdit);
    }
    void OnPush() { events.push_back("push"); }
    // The order is what the nesting test depends on: record first, then run the hook, which may
    // send further messages, and only then ask for the default processing. Without the last call
    // SC_MINIMIZE, SC_RESTORE and SC_CLOSE would be recorded but have no effect.
    void OnSysCommand(UINT id, LPARAM lParam)
    {
        events.push_back("syscommand " + std::to_string(id));
        if (onSysCommand)
            onSysCommand();
        CDialog::OnSysCommand(id, lParam);
    }
    void OnTimer(UINT_PTR id)
    {
        events.push_back("timer " + std::to_string(id));
        if (onTimer)
            onTimer();
    }
    void OnEndSession(BOOL ending) { events.push_back(ending ? "end session" : "session goes on"); }

    DECLARE_MESSAGE_MAP()
};

// ID_APP_ONLY has no entry here, which is what lets that command pass the dialog by and reach the
// application's map.
BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
ON_BN_CLICKED(IDC_PUSH, OnPush)
ON_WM_SYSCOMMAND()
ON_WM_TIMER()
ON_WM_ENDSESSION()
END_MESSAGE_MAP()

/// An application that takes one command of its own.
class CTestApp : public CWinApp
{
public:
    explicit CTestApp(LPCSTR name) : CWinApp(name) {}
    int commands = 0;

protected:
    void OnAppOnly() { ++commands; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_APP_ONLY, OnAppOnly)
END_MESSAGE_MAP()

class LayerTest : public ::testing::Test
{
protected:
    // The layer finds dialog templates through this table, so it must be set before a DoModal.
    // TearDown takes it away again so that it does not carry over into tests outside this fixture.
    void SetUp() override { AfxSetResourceHandle(&TABLE); }
    void TearDown() override { AfxSetResourceHandle(nullptr); }

    /// Runs `dlg` modally with `script` inside its loop, then ends it with IDCANCEL.
    INT_PTR Run(CDialog& dlg, const std::function<void()>& script)
    {
        // The hook captures Run's arguments by reference, so it is good only until Run returns. A
        // test that opens another dialog afterwards has to call Run again or set its own onModal.
        seam.onModal = [&](CDialog& shown)
        {
            // A dialog opened from within the script arrives at this same hook. The comparison
            // keeps the script from starting again inside it; such a dialog is simply cancelled.
            if (&shown == &dlg)
                script();
            shown.EndDialog(IDCANCEL);
        };
        return dlg.DoModal();
    }

    // googletest builds a new fixture object for each test, so each one starts with its own seam
    // and sets its own hooks.
    CUiTestSeam seam;
};

TEST_F(LayerTest, ACommandTheWindowDoesNotHandleGoesOnToTheApplication)
{
    CTestApp app("Layer test");
    CTestDlg dlg;
    Run(dlg,
        [&]
        {
            // The low word of wParam is the command id and the high word the notification code:
            // 0x7001 gives id 0x7001 and code 0, as a menu command would.
            dlg.SendMessageA(WM_COMMAND, ID_APP_ONLY);
            UiInput::Click(dlg, IDC_PUSH);
        });
    EXPECT_EQ(app.commands, 1);
    EXPECT_EQ(dlg.events, std::vector<std::string>{"push"}) << "the click went to the app";
}

// Default() processes the message being handled, also after the handler has sent another one.
TEST_F(LayerTest, DefaultProcessingIsOfTheMessageBeingHandled)
{
    CTestDlg dlg;
    Run(dlg,
        [&]
        {
            // The handler sends WM_TIMER before it asks for the default processing. If the layer
            // remembered only the latest message, the default would act on timer 7 and the dialog
            // would not be minimized.
            dlg.onSysCommand = [&] { dlg.SendMessageA(WM_TIMER, 7); };
            dlg.SendMessageA(WM_SYSCOMMAND, SC_MINIMIZE);
            EXPECT_TRUE(dlg.IsIconic());
            // With the hook gone, restoring adds a single entry to the events and no second "timer
            // 7".
            dlg.onSysCommand = nullptr;
            dlg.SendMessageA(WM_SYSCOMMAND, SC_RESTORE);
            EXPECT_FALSE(dlg.IsIconic());
        });
    EXPECT_EQ(dlg.events,
              (std::vector<std::string>{"syscommand " + std::to_string(SC_MINIMIZE), "timer 7",
                                        "syscommand " + std::to_string(SC_RESTORE)}));
}

// Closing from the system menu: SC_CLOSE, then WM_CLOSE, then Cancel.
TEST_F(LayerTest, TheSystemMenuFollowsTheStylesAndItsCloseEndsTheDialogWithCancel)
{
    std::vector<MenuEntry> offered;
    // Stands in for the user: it receives the entries the menu would show and its return value is
    // the chosen command.
    seam.onMenu = [&](const std::vector<MenuEntry>& entries)
    {
        offered = entries;
        return UINT{SC_CLOSE};
    };
    CTestDlg dlg;
    // Run is no use here, because it ends the dialog with IDCANCEL itself, the very result
    // expected from the menu's Close.
    seam.onModal = [&](CDialog&)
    {
        // FALSE asks for the window's own modifiable menu and not for a reset, so both appends
        // land in the same menu and add up.
        dlg.GetSystemMenu(FALSE)->AppendMenuA(MF_SEPARATOR);
        // Windows uses the low four bits of a system command id internally, so an added id should
        // leave them clear, as 0x0020 does.
        dlg.GetSystemMenu(FALSE)->AppendMenuA(MF_STRING, 0x0020, "&Extra");
        UiInput::RightClick(dlg, 1, 1);
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // Two entries from the styles plus the two appended ones, in that order. The separator counts
    // as an entry and has id 0.
    ASSERT_EQ(offered.size(), 4u);
    EXPECT_EQ(offered[0].id, SC_MINIMIZE);
    EXPECT_EQ(offered[1].id, SC_CLOSE);
    EXPECT_EQ(offered[2].id, 0u);
    EXPECT_EQ(offered[3].id, 0x0020u);
    EXPECT_EQ(offered[3].text.str(), "&Extra");
}

TEST_F(LayerTest, TimersAreOnlyForDialogsWithANonzeroIdAndNoCallback)
{
    CTestDlg dlg;
    Run(dlg,
        [&]
        {
            const TIMERPROC proc = [](HWND, UINT, UINT_PTR, DWORD) {};
            // SetTimer answers the timer's id, and 0 on failure, so an id of 0 could not be told
            // from a refusal.
            EXPECT_EQ(dlg.SetTimer(0, 1, nullptr), 0u);
            EXPECT_EQ(dlg.SetTimer(3, 1, proc), 0u);
            EXPECT_EQ(dlg.m_push.SetTimer(3, 1, nullptr), 0u) << "a control has no timers";
            EXPECT_TRUE(seam.Timers().empty());
            EXPECT_EQ(dlg.SetTimer(3, 5, nullptr), 3u);
            // The same id on the same window replaces the interval: 5 becomes 1 and the list still
            // holds one timer.
            EXPECT_EQ(dlg.SetTimer(3, 1, nullptr), 3u) << "restarting is not a second timer";
            // ASSERT_EQ leaves only this lambda when it fails. That protects the index below, and
            // Run still ends the dialog.
            ASSERT_EQ(seam.Timers().size(), 1u);
            EXPECT_EQ(seam.Timers()[0].elapse, 1u);
            EXPECT_EQ(seam.Tick(), 1);
            // A timer belongs to its window as well as its id: asking the button to stop timer 3
            // must leave the dialog's timer 3 running for the next line to stop.
            EXPECT_FALSE(dlg.m_push.KillTimer(3));
            EXPECT_TRUE(dlg.KillTimer(3));
            EXPECT_EQ(seam.Tick(), 0);
        });
    // One tick with the timer running gives one event; the refused timers and the tick after
    // KillTimer add none.
    EXPECT_EQ(dlg.events, std::vector<std::string>{"timer 3"});
}

TEST_F(LayerTest, ATimerStillRunningEndsWithItsDialog)
{
    CTestDlg dlg;
    Run(dlg, [&] { dlg.SetTimer(1, 1, nullptr); });
    EXPECT_TRUE(seam.Timers().empty());
    EXPECT_EQ(seam.Tick(), 0);
}

// Without the seam's clock the in-memory dialog's own timers fire until a handler ends it.
TEST_F(LayerTest, InMemoryTheDialogsOwnTimersRunItsLoop)
{
    seam.realTimers = true;
    // The script only starts the timer and returns, so the loop has to stay open after it; the
    // third firing closes it.
    seam.endAfterScript = false;
    CTestDlg dlg;
    int fired = 0;
    dlg.onTimer = [&]
    {
        // Firings 1 and 2 only count; the third ends the dialog. The count of exactly 3 below also
        // shows that no firing follows EndDialog.
        if (++fired == 3)
            dlg.EndDialog(IDOK);
    };
    seam.onModal = [&](CDialog&) { dlg.SetTimer(9, 1, nullptr); };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(fired, 3);
}

// The layer keeps a progress bar's 32-bit unsigned range and position itself.
TEST_F(LayerTest, TheProgressBarKeepsItsWholeRangeAndPosition)
{
    CTestDlg dlg;
    Run(dlg,
        [&]
        {
            // Read as a signed 32-bit number this would be -16, below the lower limit of 16, so
            // signed handling anywhere would spoil the range.
            constexpr DWORD HIGH = 0xFFFFFFF0u;
            EXPECT_EQ(dlg.m_bar.SendMessageA(PBM_GETRANGE, FALSE), 100);
            dlg.m_bar.SendMessageA(PBM_SETRANGE32, 16, static_cast<LPARAM>(HIGH));
            // 0xF0000000 lies between 16 and 0xFFFFFFF0 as an unsigned value and is kept as it is.
            // The answer 0 is the starting position, which raising the lower limit to 16 did not
            // move.
            EXPECT_EQ(dlg.m_bar.SendMessageA(PBM_SETPOS, 0xF0000000u), 0);
            // The cast cuts the signed LRESULT down to 32 bits, so the comparison holds whether or
            // not the value was sign-extended.
            EXPECT_EQ(static_cast<DWORD>(dlg.m_bar.SendMessageA(PBM_SETPOS, 20)), 0xF0000000u)
                << "PBM_SETPOS answers the previous position";
            EXPECT_EQ(dlg.m_bar.SendMessageA(PBM_GETPOS), 20);
            EXPECT_EQ(dlg.m_bar.SendMessageA(PBM_GETRANGE, TRUE), 16);
            EXPECT_EQ(static_cast<DWORD>(dlg.m_bar.SendMessageA(PBM_GETRANGE, FALSE)), HIGH);
        });
}

TEST_F(LayerTest, SettingAnIconAnswersThePreviousOneOfThatSize)
{
    // Invented handle values: the test only compares them and never draws with them.
    const auto big = reinterpret_cast<HICON>(0x1000);
    const auto small = reinterpret_cast<HICON>(0x2000);
    CTestDlg dlg;
    Run(dlg,
        [&]
        {
            EXPECT_EQ(dlg.SetIcon(big, TRUE), nullptr);
            EXPECT_EQ(dlg.SetIcon(small, FALSE), nullptr);
            // Setting null removes an icon and still answers the old one. Getting `big` here and
            // `small` next shows that the two sizes are kept apart.
            EXPECT_EQ(dlg.SetIcon(nullptr, TRUE), big);
            EXPECT_EQ(dlg.SetIcon(nullptr, FALSE), small);
            EXPECT_EQ(dlg.SendMessageA(WM_SETICON, 5, 0x3000), 0) << "no such size";
            EXPECT_EQ(dlg.m_push.SetIcon(big, TRUE), nullptr) << "a control has no icon";
        });
}

// A box's buttons and default come from the MB_ flags; a set the layer does not offer shows no
// box. Without a caption, the application's name, else the window's title.
TEST_F(LayerTest, MessageBoxesAreDecodedFromTheirFlags)
{
    struct Case
    {
        UINT type;
        bool shown;
        BoxButtons buttons;
        // Also the expected answer, since nobody answers the box. For a case that is not shown,
        // this and `buttons` are not compared.
        int defaultButton;
    };
    constexpr Case CASES[] = {
        {MB_OK, true, BoxButtons::Ok, IDOK},
        {MB_YESNO, true, BoxButtons::YesNo, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, true, BoxButtons::YesNo, IDNO},
        {0x0001 /* OK and Cancel */, false, BoxButtons::Ok, 0},
    };
    CTestDlg dlg;
    Run(dlg,
        [&]
        {
            for (const Case& c : CASES)
            {
                SCOPED_TRACE(c.type);
                seam.boxes.clear();
                const int answer = dlg.MessageBoxA("text", "caption", c.type);
                ASSERT_EQ(seam.boxes.size(), c.shown ? 1u : 0u);
                if (!c.shown)
                {
                    EXPECT_EQ(answer, 0);
                    continue;
                }
                EXPECT_EQ(answer, c.defaultButton) << "unanswered: the default button";
                EXPECT_EQ(seam.boxes[0].buttons, c.buttons);
                EXPECT_EQ(seam.boxes[0].defaultButton, c.defaultButton);
                EXPECT_EQ(seam.boxes[0].caption.str(), "caption");
            }
            seam.boxes.clear();
            // No application exists yet, so the caption falls back to the window's title. The next
            // call is made while `app` lives in its block, and takes the application's name.
            dlg.MessageBoxA("text");
            {
                CTestApp app("The app");
                dlg.MessageBoxA("text");
            }
            ASSERT_EQ(seam.boxes.size(), 2u);
            EXPECT_EQ(seam.boxes[0].caption.str(), "Layer");
            EXPECT_EQ(seam.boxes[1].caption.str(), "The app");
        });
}

// After the dialog has gone, its members and handles answer nothing and change nothing.
TEST_F(LayerTest, CallsOnAWindowThatHasGoneDoNothing)
{
    CTestDlg dlg;
    HWND dialog = nullptr;
    HWND push = nullptr;
    Run(dlg,
        [&]
        {
            // The handles are copied while the dialog is open, because m_hWnd is null in both
            // objects afterwards.
            dialog = dlg.m_hWnd;
            push = dlg.m_push.m_hWnd;
        });
    // Without real handles from the run, the calls below would test null instead of a window that
    // has gone.
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_push.m_hWnd, nullptr) << "controls are detached with their dialog";
    EXPECT_EQ(::SendMessageA(dialog, WM_SYSCOMMAND, SC_MINIMIZE), 0);
    EXPECT_EQ(::SendMessageA(push, BM_GETCHECK), 0);
    EXPECT_EQ(::SetTimer(dialog, 1, 1, nullptr), 0u);
    EXPECT_FALSE(::IsIconic(dialog));
    RECT rect;
    EXPECT_FALSE(::GetClientRect(dialog, &rect));
    EXPECT_EQ(dlg.GetDlgItem(IDC_PUSH), nullptr);
    EXPECT_FALSE(dlg.m_push.EnableWindow(FALSE));
    EXPECT_EQ(dlg.GetWindowTextA().str(), "");
    dlg.SetWindowTextA("gone");
    // The SC_MINIMIZE sent to the old handle must not have reached OnSysCommand, which would have
    // recorded it.
    EXPECT_TRUE(dlg.events.empty());
}

TEST_F(LayerTest, DataExchangeFillsTheControlsAndReadsThemBackOnOK)
{
    CTestDlg dlg;
    dlg.m_strEdit = "before";
    seam.onModal = [&](CDialog&)
    {
        EXPECT_EQ(dlg.GetDlgItem(IDC_EDIT)->GetWindowTextA().str(), "before");
        dlg.GetDlgItem(IDC_EDIT)->SetWindowTextA("typed");
        UiInput::Focus(dlg, IDC_EDIT);
        // The template has no OK button; Enter in the edit must end the dialog with IDOK all the
        // same, and so trigger the copy back.
        UiInput::PressKey(dlg, UiInput::Key::Enter);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_strEdit.str(), "typed");

    // Cancel reads nothing back.
    CTestDlg cancelled;
    cancelled.m_strEdit = "kept";
    // The earlier hook works on `dlg`, so the second dialog needs its own.
    seam.onModal = [&](CDialog&)
    {
        cancelled.GetDlgItem(IDC_EDIT)->SetWindowTextA("typed");
        UiInput::PressKey(cancelled, UiInput::Key::Escape);
    };
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_EQ(cancelled.m_strEdit.str(), "kept");
}

TEST_F(LayerTest, AClickTogglesACheckBoxOnlyWhileItIsEnabled)
{
    CTestDlg dlg;
    Run(dlg,
        [&]
        {
            UiInput::Click(dlg, IDC_CHECK);
            EXPECT_EQ(dlg.m_check.GetCheck(), BST_CHECKED);
            dlg.m_check.EnableWindow(FALSE);
            UiInput::Click(dlg, IDC_CHECK);
            // The check box toggles itself, so a click that got through would have cleared it
            // again.
            EXPECT_EQ(dlg.m_check.GetCheck(), BST_CHECKED);
            dlg.m_push.ShowWindow(SW_HIDE);
            UiInput::Click(dlg, IDC_PUSH);
        });
    EXPECT_TRUE(dlg.events.empty()) << "a hidden button took a click";
}

TEST_F(LayerTest, AMissingTemplateShowsNoDialog)
{
    // DIALOGS has no entry 999. The result -1 tells this failure from a dialog that was opened and
    // cancelled.
    CDialog dlg(999);
    bool shown = false;
    seam.onModal = [&](CDialog&) { shown = true; };
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(shown);
}

// The end of the session reaches every top-level dialog once, the one under a nested modal
// dialog too.
TEST_F(LayerTest, TheEndOfTheSessionReachesEveryOpenDialog)
{
    CTestDlg outer;
    CTestDlg inner;
    // The hook is entered twice, one call inside the other: for `outer` it opens `inner`, and for
    // `inner` it ends the session while both dialogs are still open.
    seam.onModal = [&](CDialog& shown)
    {
        if (&shown == &outer)
            inner.DoModal();
        else
            zorv::ui::EndSession();
    };
    outer.DoModal();
    EXPECT_EQ(outer.events, std::vector<std::string>{"end session"});
    EXPECT_EQ(inner.events, std::vector<std::string>{"end session"});
}

TEST(LayerFilters, TheFileDialogsFilterIsParsedIntoNamesAndPatterns)
{
    struct Case
    {
        const char* filter;
        std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    };
    // Names and pattern lists alternate between bars, and semicolons separate patterns. The
    // doubled one in "*.mode;;*.data" adds no empty pattern. A name without patterns, or patterns
    // without a name, yields no filter at all.
    const Case cases[] = {
        {"All Acceptable Files|*.img;*.bin;*.mode;*.zorv||",
         {{"All Acceptable Files", {"*.img", "*.bin", "*.mode", "*.zorv"}}}},
        {"Images|*.bin|Pairs|*.mode;;*.data||",
         {{"Images", {"*.bin"}}, {"Pairs", {"*.mode", "*.data"}}}},
        {"No patterns|", {}},
        {"|*.bin||", {}},
        {"", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.filter);
        // Copied into standard types so that googletest can compare the whole result at once and
        // print it on failure.
        std::vector<std::pair<std::string, std::vector<std::string>>> parsed;
        for (const CFileDialog::Filter& filter : CFileDialog::ParseFilter(c.filter))
        {
            std::vector<std::string> patterns;
            for (const CString& pattern : filter.patterns)
                patterns.push_back(pattern.str());
            parsed.emplace_back(filter.name.str(), patterns);
        }
        EXPECT_EQ(parsed, c.expected);
    }
}

TEST(LayerDrops, DroppedFilesAreCountedMeasuredAndCopiedWithinTheBuffer)
{
    HDROP__ drop{{CString("/a/first.bin"), CString("/b.mode")}};
    // The index 0xFFFFFFFF asks for the number of files. With a real index and no buffer, the next
    // call asks for the length without the terminator: 3 for "/a/" plus 9 for "first.bin" is 12.
    EXPECT_EQ(DragQueryFileA(&drop, 0xFFFFFFFF, nullptr, 0), 2u);
    EXPECT_EQ(DragQueryFileA(&drop, 0, nullptr, 0), 12u);
    char buffer[8];
    // No zero is left in the buffer beforehand that could pass for the terminator the copy has to
    // write.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    // Eight bytes hold seven characters and the terminator, so the 12-character path is cut to
    // "/a/firs" and the answer is the count copied. "/b.mode" has exactly seven and fits whole.
    EXPECT_EQ(DragQueryFileA(&drop, 0, buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer), "/a/firs");
    EXPECT_EQ(DragQueryFileA(&drop, 1, buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer), "/b.mode");
    // Index 2 is the first past the end of two files.
    EXPECT_EQ(DragQueryFileA(&drop, 2, buffer, sizeof buffer), 0u);
    EXPECT_EQ(DragQueryFileA(nullptr, 0, buffer, sizeof buffer), 0u);
}

} // namespace
