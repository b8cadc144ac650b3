#pragma once

// A large raw image of real sectors for the benchmarks: the real images' sectors repeated, each
// moved to its place (address 150 + index) with its EDC and parity made again, as a drive would
// have read a disc mastered that way.

#include <cstdint>
#include <filesystem>
#include <string>

/// Writes about `megabytes` MB (whole sectors) to `out`; false, with the reason, on failure.
bool MakeTestImage(const std::filesystem::path& testData, std::uint64_t megabytes,
                   const std::filesystem::path& out, std::string& error);
