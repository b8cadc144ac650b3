#pragma once

// Backend-private, the layer's side: the system's window behind a layer's window, for the
// backend's own parts (its test input).

#include "platform/ui/ui_types.h"
#include "platform/win32/win32_system.h"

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
