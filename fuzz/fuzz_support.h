#pragma once

// Shared by the fuzz targets: a job whose trailing-zero answers come from the input, jobs run
// to their end in memory, and a check that stops the fuzzer with a message.

#include "split/split_job.h"
#include "tests/support/memory_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

/// Stops the run (libFuzzer then saves the input) when a property does not hold.
#define FUZZ_CHECK(condition, ...)                                                                 \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

/// Answers RemoveTrailingZeros() from a bit pattern, one bit per question, cycling.
/// A split job whose trailing-zero answers follow the bits of `zeroBits`, one per sector.
class CFuzzJob final : public CSplitJob
{
public:
    CFuzzJob(CFileSystem& fileSystem, std::uint32_t zeroBits) : CSplitJob(fileSystem)
    {
        SetRemoveZeros([this, zeroBits] { return (zeroBits >> (m_asked++ % 32)) & 1; });
    }

private:
    unsigned m_asked = 0;
};

/// Steps a begun job until it is done; `abandonAfter` steps (0: never) then abandons it.
inline void RunJob(CSplitJob& job, unsigned abandonAfter = 0)
{
    for (unsigned step = 1; !job.IsDone(); ++step)
    {
        if (abandonAfter != 0 && step > abandonAfter)
        {
            job.Abandon();
            break;
        }
        job.Step();
    }
}

/// The memory file system's names, sorted, for comparing with what should be left.
inline std::string NameList(const CMemoryFileSystem& fs)
{
    std::string list;
    for (const std::string& name : fs.Names())
        list += name + " ";
    return list;
}

inline bool HasNames(const CMemoryFileSystem& fs, std::vector<std::string> expected)
{
    std::vector<std::string> names = fs.Names();
    std::sort(expected.begin(), expected.end());
    return names == expected;
}
