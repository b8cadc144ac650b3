#pragma once

// The Win32 backend: the object the program and the tests start the layer on, and,
// backend-private, the system's window behind a layer's window, for the backend's own parts (its
// test input).

#include "platform/ui/ui_types.h"
#include "platform/win32/win32_system.h"

namespace zorv::ui
{
class Backend;

/// The Win32 backend (one per program).
Backend& Win32Backend();
} // namespace zorv::ui

namespace zorv::win32
{
/// A layer window's native side that has a system window.
class WindowHandle
{
public:
    virtual win32::Handle Handle() const = 0;

protected:
    ~WindowHandle() = default;
};

/// The system window of a live layer window, or nullptr.
Handle HandleOf(HWND hWnd);
} // namespace zorv::win32
