#pragma once

// The Qt backend: the object the program and the tests start the layer on, and, backend-private,
// the Qt widget behind a window handle (for the backend's own test driver) and what the
// backend's parts tell each other.

#include "platform/ui/ui_types.h"

class QWidget;

namespace zorv::ui
{
class Backend;

/// The Qt 6 Widgets backend (one per program).
Backend& QtBackend();

namespace qt
{
/// The widget of a live window, or nullptr.
QWidget* WidgetOf(HWND hWnd);
/// From now on a termination signal or a lost display ends the program (Backend's
/// WatchSessionEnd).
void WatchSessionEnd();
/// A dialog's modal loop starts or ends (the session watch needs to know whether one runs).
void ModalLoopEntered();
void ModalLoopLeft();
} // namespace qt
} // namespace zorv::ui
