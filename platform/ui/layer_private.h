#pragma once

// Layer-private: what the layer's files share. A window record (HWND__) lives from DoModal's
// start to its end; a handle is checked against the live ones before any use, since a handler
// may have closed the window it came from.

#include "platform/ui/backend.h"

#include <set>

namespace zorv::ui
{
std::set<HWND>& LiveWindows();
/// A new record, live until DestroyRecord.
HWND NewRecord(HWND parent, int id, DWORD style);
/// Destroys the record, its children's first, and detaches its owner.
void DestroyRecord(HWND hWnd);
/// The child of `parent` with control id `id`, or nullptr.
HWND FindChild(HWND parent, int id);

/// The backend's icons end with it: AfxWinTerm forgets the ones loaded from the resources.
void ForgetLoadedIcons();
} // namespace zorv::ui
