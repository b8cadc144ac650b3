#pragma once

// Backend-private: the Qt widget behind a window handle (for the backend's own test driver),
// and what the backend's parts tell each other.

#include "platform/ui/ui_types.h"

class QWidget;

namespace zorv::ui::qt
{
/// The widget of a live window, or nullptr.
QWidget* WidgetOf(HWND hWnd);
/// A dialog's modal loop starts or ends (the session watch needs to know whether one runs).
void ModalLoopEntered();
void ModalLoopLeft();
} // namespace zorv::ui::qt
