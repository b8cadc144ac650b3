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

/// Makes `dir`/image.bin (ZORV_BENCH_IMAGE_MB MB, else `defaultMegabytes`) from the real images
/// and splits it into the pair `dir`/pair.bin.data and pair.bin.mode (another name, so that the
/// image can stay beside it); `imageBytes` gets its size. False, with the reason, on failure.
bool MakeBenchPair(const std::filesystem::path& dir, std::uint64_t defaultMegabytes,
                   std::int64_t& imageBytes, std::string& error);
