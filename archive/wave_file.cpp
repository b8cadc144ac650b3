#include "archive/wave_file.h"

#include <algorithm>
#include <cstring>

namespace
{
ULONGLONG Le32(const BYTE* p)
{
    return ULONGLONG{p[0]} | ULONGLONG{p[1]} << 8 | ULONGLONG{p[2]} << 16 | ULONGLONG{p[3]} << 24;
}

unsigned Le16(const BYTE* p)
{
    return p[0] | unsigned{p[1]} << 8;
}
} // namespace

bool FindWaveSamples(const BYTE* head, std::size_t headSize, ULONGLONG fileSize, ULONGLONG& from,
                     ULONGLONG& size)
{
    headSize = static_cast<std::size_t>(std::min<ULONGLONG>(headSize, fileSize));
    if (headSize < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    bool pcm = false;
    std::size_t at = 12;
    while (at + 8 <= headSize)
    {
        const ULONGLONG length = Le32(head + at + 4);
        const BYTE* body = head + at + 8;
        if (std::memcmp(head + at, "fmt ", 4) == 0)
        {
            if (length < 16 || at + 8 + 16 > headSize)
                return false;
            const unsigned format = Le16(body), channels = Le16(body + 2), bits = Le16(body + 14);
            // WAVE_FORMAT_PCM, or the extensible form (whose subformat a decoder checks; the
            // samples are stored exactly whatever they are).
            pcm = (format == 1 || format == 0xFFFE) && channels == 2 && bits == 16;
        }
        else if (std::memcmp(head + at, "data", 4) == 0)
        {
            if (!pcm)
                return false;
            from = at + 8;
            // A data chunk's length may overstate what the file holds (a dump cut short).
            const ULONGLONG held = fileSize - from;
            size = std::min(length, held) / 4 * 4;
            return size > 0;
        }
        at += 8 + static_cast<std::size_t>(std::min<ULONGLONG>(length + (length & 1), headSize));
    }
    return false;
}
