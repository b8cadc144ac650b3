#pragma once

// The SHA-1 of an image read through a pair reader: the one place that names a hash library.

#include "split/pair_reader.h"

#include <string>

/// The SHA-1 of the whole image `reader` gives, as 40 lowercase hex digits; false, with the
/// reader's reason, when a read fails.
bool ImageSha1(CPairReader& reader, std::string& hex, CString& error);
