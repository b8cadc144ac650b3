#pragma once

// ZORV's small class library for one-window dialog programs: an application object, modal
// dialogs built from templates, their controls, message maps, data exchange, the open-file
// dialog, message boxes and window timers. No toolkit type appears here; the windows come from
// the backend object (platform/qt/, platform/win32/, platform/memory/) that AfxWinInit or
// AfxWinMain is given.

#include "platform/core/cstring.h"
#include "platform/ui/message_map.h"
#include "platform/ui/ui_types.h"

#include <vector>

namespace zorv::ui
{
class Backend;
}

class CDataExchange;
class CMenu;

class CWnd : public CCmdTarget
{
public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    /// The object attached to `hWnd`, or a wrapper that lives as long as the window.
    static CWnd* FromHandle(HWND hWnd);
    /// Attaches this object to the window; FALSE if either is attached already.
    BOOL Attach(HWND hWnd);

    CWnd* GetDlgItem(int id) const;
    void SetWindowTextA(LPCSTR text);
    CString GetWindowTextA() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    /// SW_SHOW or SW_HIDE; returns whether the window was visible before.
    BOOL ShowWindow(int cmdShow);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    /// A modal box over this window; returns the button that closed it. `type`: MB_OK, or
    /// MB_YESNO with MB_DEFBUTTON1 or MB_DEFBUTTON2; 0 for any other.
    int MessageBoxA(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);
    LRESULT SendMessageA(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc)
    {
        return ::SetTimer(m_hWnd, id, elapse, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    HICON SetIcon(HICON icon, BOOL bigIcon);
    /// Files dropped on the window (a dialog) come as WM_DROPFILES from now on, or no longer.
    void DragAcceptFiles(BOOL accept = TRUE);
    /// The window's system menu (offered as its context menu), or nullptr when it has none.
    CMenu* GetSystemMenu(BOOL revert) const;
    /// Reads the controls into the members (TRUE) or the members into the controls (FALSE).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    /// Handles one message: the message map first, else the default processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    /// Default processing of the message being handled.
    LRESULT Default();
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void DoDataExchange(CDataExchange*) {}

    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnTimer(UINT_PTR id);
    void OnDestroy();
    /// The session ends under the program: the process ends as soon as every window has had
    /// this message, with no further message and no return to any loop.
    void OnEndSession(BOOL ending);
    /// Files dropped on the window (after DragAcceptFiles); the default ignores them.
    void OnDropFiles(HDROP hDropInfo);

private:
    struct CurrentMessage
    {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<CurrentMessage> m_messages;
};

/// A dialog run modally from a template of the program's resources.
class CDialog : public CWnd
{
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    /// Shows the dialog and runs its loop until EndDialog; returns the value given to it, or -1
    /// when the template is missing.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    /// Attaches and fills the controls through the data exchange.
    virtual BOOL OnInitDialog();

protected:
    /// Enter: reads the controls back and closes with IDOK.
    virtual void OnOK();
    /// Escape and the close box: closes with IDCANCEL.
    virtual void OnCancel();
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()
};

class CButton : public CWnd
{
public:
    int GetCheck() const { return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK)); }
};

class CStatic : public CWnd
{
};

class CProgressCtrl : public CWnd
{
};

/// A window's menu: items with a command id and a text ('&' marks the mnemonic).
class CMenu
{
public:
    HMENU m_hMenu = nullptr;

    BOOL AppendMenuA(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
};

class CDC
{
public:
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
};

/// Paints the window whose WM_PAINT is being handled.
class CPaintDC : public CDC
{
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

private:
    HWND m_hWnd;
};

class CDataExchange
{
public:
    CDataExchange(CWnd* dlgWnd, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlgWnd)
    {
    }
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

/// Attaches `control` to the dialog's control `id` the first time.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
/// Moves text between the control `id` and `value`.
void DDX_Text(CDataExchange* pDX, int id, CString& value);

/// The open-file dialog. The filter is "name|patterns|...|" with patterns split by ';'.
class CFileDialog
{
public:
    CFileDialog(BOOL openFileDialog, LPCSTR defExt = nullptr, LPCSTR fileName = nullptr,
                DWORD flags = 0, LPCSTR filter = nullptr, CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;

    /// IDOK when a file was chosen, IDCANCEL otherwise.
    virtual INT_PTR DoModal();
    CString GetPathName() const { return m_strPath; }
    /// The text after the last dot of the file name, without the dot; empty when there is none.
    CString GetFileExt() const;

    struct Filter
    {
        CString name;
        std::vector<CString> patterns;
    };
    /// "Name|*.a;*.b||" as name and patterns.
    static std::vector<Filter> ParseFilter(LPCSTR filter);

private:
    BOOL m_bOpen;
    CString m_strDefExt;
    CString m_strFileName;
    DWORD m_dwFlags;
    CString m_strFilter;
    CString m_strPath;
};

/// The one application object: InitInstance runs the program, the message loop the rest.
class CWinApp : public CCmdTarget
{
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;

    /// Returns FALSE to end the program without running the message loop.
    virtual BOOL InitInstance() { return TRUE; }
    /// Runs the message loop until the main window closes; returns the exit code.
    virtual int Run();
    virtual int ExitInstance() { return 0; }

    /// The toolkit draws its own controls; kept for the programs that ask for the look.
    BOOL Enable3dControls() { return TRUE; }

    LPCSTR m_pszAppName;
    CWnd* m_pMainWnd = nullptr;
    /// The program's first argument once the window system has taken its own ("" for none).
    CString m_lpCmdLine;

protected:
    /// There is no help file: help shows nothing.
    void OnHelp() {}
};

CWinApp* AfxGetApp();

/// Dropped file `index` copied into `buffer` (at most `size` bytes with the terminating zero);
/// returns its length. Index 0xFFFFFFFF: the number of files. A null buffer: the length only.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size);
/// Ends the handling of a drop; the window system frees it.
void DragFinish(HDROP drop);

/// Starts the window system of `backend`, which the layer runs on until AfxWinTerm: for a
/// program that has no CWinApp of its own (tests, tools).
void AfxWinInit(zorv::ui::Backend& backend, int& argc, char** argv);
void AfxWinTerm();
/// The program's start on `backend`: window system, InitInstance, message loop.
int AfxWinMain(zorv::ui::Backend& backend, int argc, char** argv);
