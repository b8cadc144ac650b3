#pragma once

// The program's dialog templates, strings, icon and version information.

#include "platform/ui/resources.h"

/// The table to hand to AfxSetResourceHandle.
HINSTANCE ZorvResources();
