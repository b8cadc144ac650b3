#pragma once

// Backend-private: the Qt widget behind a window handle, for the backend's own test driver.

#include "platform/ui/ui_types.h"

class QWidget;

namespace zorv::ui::qt
{
/// The widget of a live window, or nullptr.
QWidget* WidgetOf(HWND hWnd);
} // namespace zorv::ui::qt
