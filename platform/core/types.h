#pragma once

// The handful of fixed-width names the class-library style code is written with.

#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = unsigned int;
#ifdef _WIN32
// The types <windows.h> gives these names (32 bits there too), so that it can sit beside them.
using DWORD = unsigned long;
using LONG = long;
#else
using DWORD = std::uint32_t;
using LONG = std::int32_t;
#endif
using ULONGLONG = unsigned long long;

// <windows.h> defines them as macros of the same values.
#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif
