#pragma once

// The handful of fixed-width names the class-library style code is written with.

#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONGLONG = unsigned long long;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
