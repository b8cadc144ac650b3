#pragma once

// Screenshots for the tests of the window, written without an image library.

#include "platform/ui/test_input.h"

namespace UiInput
{
/// Writes `pixels` as an 8-bit RGB PNG file; false when the file cannot be written.
bool WritePng(const CString& path, const Pixels& pixels);
} // namespace UiInput
