#pragma once

// Handles, message numbers and flags of the window layer. The numbers follow the long-standing
// Windows values so that code written against them reads as it always has; no backend sees them
// except through the layer.

#include "platform/core/types.h"

#include <cstdint>

struct HWND__;
struct HICON__;
struct HDC__;
struct HDROP__;
struct HMENU__;
struct ResourceTable;

using HWND = HWND__*;
using HICON = HICON__*;
/// Files dropped on a window: valid while its WM_DROPFILES is handled.
using HDROP = HDROP__*;
using HCURSOR = HICON;
using HDC = HDC__*;
using HMENU = HMENU__*;
/// The module whose resources are loaded: here simply the resource table.
using HINSTANCE = const ResourceTable*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using LPCSTR = const char*;
using LPSTR = char*;

struct RECT
{
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

class CRect : public RECT
{
public:
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

/// A resource named by number, in a name argument.
inline LPCSTR MAKEINTRESOURCEA(UINT id)
{
    return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCSTR name)
{
    return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}

// Window messages.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
/// The session ends under the program (a termination signal, a lost display): wParam TRUE.
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// Button and progress bar messages.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
/// wParam TRUE: the low end, else the high end.
constexpr UINT PBM_GETRANGE = WM_USER + 7;
constexpr UINT PBM_GETPOS = WM_USER + 8;

constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr UINT BN_CLICKED = 0;

constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// System commands.
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_RESTORE = 0xF120;

// Command ids.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr UINT ID_HELP = 0xE146;

// Menus, boxes, show states, metrics, file dialog options.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_DEFBUTTON1 = 0x0000;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFMASK = 0x0F00;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
constexpr DWORD OFN_HIDEREADONLY = 0x0004;

// Window styles, as dialog templates give them.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

/// Sends `message` to `hWnd` and returns the answer (the window's handler, else the default).
LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
/// Starts or restarts timer `id` of `hWnd`; returns `id`, or 0 on failure.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hWnd, UINT_PTR id);
BOOL IsIconic(HWND hWnd);
BOOL GetClientRect(HWND hWnd, RECT* rect);
int GetSystemMetrics(int index);
BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon);
/// The resources of the program (AfxSetResourceHandle installs them).
HINSTANCE AfxGetResourceHandle();
/// Loads icon `name` (a MAKEINTRESOURCEA number) of `instance`; nullptr when it has none.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
