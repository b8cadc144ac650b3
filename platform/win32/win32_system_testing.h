#pragma once

// The test input's calls into Windows (see win32_system.h for why they are apart): what a user's
// mouse and keys would make the system send, sent in-process and at once.

#include "platform/win32/win32_system.h"

#include <cstdint>
#include <vector>

namespace zorv::win32::testing
{
/// A click on a button as the system's mouse handling makes it; nothing when the button is
/// disabled or hidden, as for a user.
void Click(Handle control);
/// The focus moved to the control as the dialog manager moves it (Tab), so that a push button
/// with the focus takes Enter.
void Focus(Handle dialog, Handle control);
Handle Focused();
/// A key press and release at the focused control of `dialog` (or the dialog), through the same
/// steps as the dialog's loop; `vk` is a virtual-key code.
void PressKey(Handle dialog, unsigned vk, bool shift);
/// A right click at a client position of the dialog.
void RightClick(Handle dialog, int x, int y);
/// What the close box ends in.
void ClickCloseBox(Handle dialog);
/// A drop of the files on the dialog, with the system's drop data; false when the dialog takes no
/// drops.
bool DropFiles(Handle dialog, const std::vector<CString>& paths);
/// The control's place in the dialog's client area: left, top, right, bottom.
void ControlRect(Handle dialog, Handle control, long rect[4]);
/// Whether the button is drawn as the dialog's default button.
bool IsDefaultButton(Handle control);
/// The window's client area painted by its own painting (WM_PRINTCLIENT), as 0xRRGGBB.
void Render(Handle window, int& width, int& height, std::vector<DWORD>& rgb);
/// The whole window as the screen shows it, as 0xRRGGBB.
bool Grab(Handle window, int& width, int& height, std::vector<DWORD>& rgb);

// Virtual-key codes the test input uses.
constexpr unsigned KEY_ESCAPE = 0x1B;
constexpr unsigned KEY_RETURN = 0x0D;
constexpr unsigned KEY_F1 = 0x70;
constexpr unsigned KEY_F10 = 0x79;
constexpr unsigned KEY_APPS = 0x5D;
} // namespace zorv::win32::testing
