// The codec's EDC and parity on the fast path: what a sector's class says is regenerated
// (SECTOR_CLASSES), computed by the implementations the CPU runs best (edc_ecc_kernels.cpp).

#include "sector/edc_ecc.h"

#include "sector/cd_sector.h"
#include "sector/edc_ecc_impl.h"

#include <cstring>

namespace edc_ecc::impl
{
namespace
{
void StoreLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t LoadLe32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

/// The class's facts when its EDC is regenerated (classes 1, 3, 4), else nullptr.
const SectorClassInfo* RegeneratedClass(int sectorClass)
{
    if (sectorClass < 0 || sectorClass >= static_cast<int>(SECTOR_CLASS_COUNT))
        return nullptr;
    const SectorClassInfo& info = SECTOR_CLASSES[sectorClass];
    return info.Regenerated() ? &info : nullptr;
}

/// Where the EDC's span starts: the subheader in Mode 2, the sync in Mode 1.
std::size_t EdcFirst(const SectorClassInfo& info)
{
    return info.hasSubheader ? SUBHEADER_OFFSET : 0;
}

/// A parity row copied between ROW_PADDING bytes of zeros, for the Q functions.
struct PaddedRow
{
    std::uint8_t bytes[ROW_PADDING + PARITY_ROW + ROW_PADDING] = {};
    std::uint8_t* Row() { return bytes + ROW_PADDING; }
};

/// The rows of the parity block at `s` (sector byte 12) in place.
void BlockRows(const std::uint8_t* s, const std::uint8_t* rows[Q_ROWS])
{
    for (std::size_t j = 0; j < Q_ROWS; ++j)
        rows[j] = s + j * PARITY_ROW;
}

// The EDC and the intermediate bytes after it lie in the last P data row; the header in row 0.
constexpr std::size_t LAST_DATA_ROW = P_ROWS - 1;
constexpr std::size_t LAST_DATA_ROW_OFFSET = HEADER_OFFSET + LAST_DATA_ROW * PARITY_ROW;
static_assert(EDC_OFFSET_MODE1 >= LAST_DATA_ROW_OFFSET && EDC_OFFSET_FORM1 >= LAST_DATA_ROW_OFFSET);
} // namespace

void ComputeEccP(const Kernels& kernels, std::uint8_t* s)
{
    const std::uint8_t* rows[Q_ROWS];
    BlockRows(s, rows);
    kernels.p(rows, s + P_BLOCK);
}

void ComputeEccQ(const Kernels& kernels, std::uint8_t* s)
{
    const std::uint8_t* rows[Q_ROWS];
    BlockRows(s, rows);
    PaddedRow first; // the Q loads reach before row 0, which may be before the sector
    std::memcpy(first.Row(), s, PARITY_ROW);
    rows[0] = first.Row();
    kernels.q(rows, s + Q_BLOCK);
}

int RegenerateSector(const Kernels& kernels, std::uint8_t* sector, int sectorClass)
{
    std::memcpy(sector, SYNC_PATTERN.data(), SYNC_SIZE);
    const SectorClassInfo* info = RegeneratedClass(sectorClass);
    if (!info)
        return sectorClass > SECTOR_MODE2_FORM2 ? -1 : 0;
    const std::size_t first = EdcFirst(*info);
    StoreLe32(sector + info->edcOffset, kernels.edc(0, sector + first, info->edcOffset - first));
    if (!info->hasEcc)
        return 0;
    // Mode 1's intermediate bytes are zero; Mode 2 Form 1 parity is defined over a zero header.
    const std::size_t edcEnd = info->edcOffset + EDC_SIZE;
    std::memset(sector + edcEnd, 0, ECC_OFFSET - edcEnd);
    if (info->hasSubheader)
        std::memset(sector + HEADER_OFFSET, 0, SUBHEADER_OFFSET - HEADER_OFFSET);
    ComputeEccP(kernels, sector + HEADER_OFFSET);
    ComputeEccQ(kernels, sector + HEADER_OFFSET);
    return 0;
}

FieldCheck CheckRegeneratedFields(const Kernels& kernels, const std::uint8_t* sector,
                                  int sectorClass)
{
    FieldCheck check{false, false};
    const SectorClassInfo* info = RegeneratedClass(sectorClass);
    if (!info)
        return check;
    // Mode 1's EDC covers the sync, which regeneration writes first: start after the pattern.
    const std::size_t first = EdcFirst(*info);
    const std::uint32_t edc =
        first == 0 ? kernels.edc(SYNC_EDC, sector + SYNC_SIZE, info->edcOffset - SYNC_SIZE)
                   : kernels.edc(0, sector + first, info->edcOffset - first);
    check.edcDiffers = LoadLe32(sector + info->edcOffset) != edc;
    if (!info->hasEcc)
        return check;

    // The parity block as regeneration leaves it differs from the stored one in row 0 (the
    // header, zero in Form 1) and in the last data row (the fresh EDC, then zeros): copies.
    const std::uint8_t* s = sector + HEADER_OFFSET;
    PaddedRow row0;
    std::memcpy(row0.Row(), s, PARITY_ROW);
    if (info->hasSubheader)
        std::memset(row0.Row(), 0, SUBHEADER_OFFSET - HEADER_OFFSET);
    PaddedRow lastDataRow;
    std::uint8_t* last = lastDataRow.Row();
    const std::size_t edcAt = info->edcOffset - LAST_DATA_ROW_OFFSET;
    std::memcpy(last, sector + LAST_DATA_ROW_OFFSET, edcAt);
    StoreLe32(last + edcAt, edc);
    const std::uint8_t* rows[Q_ROWS];
    BlockRows(s, rows);
    rows[0] = row0.Row();
    rows[LAST_DATA_ROW] = last;

    std::uint8_t p[ECC_P_SIZE];
    kernels.p(rows, p);
    if (std::memcmp(p, sector + ECC_OFFSET, ECC_P_SIZE) != 0)
    {
        check.eccDiffers = true;
        return check;
    }
    // The stored P is the regenerated one, so Q may read it in place.
    std::uint8_t q[ECC_Q_SIZE];
    kernels.q(rows, q);
    check.eccDiffers = std::memcmp(q, sector + ECC_OFFSET + ECC_P_SIZE, ECC_Q_SIZE) != 0;
    return check;
}

const Kernels& ActiveKernels()
{
    static const Kernels active = BestKernels();
    return active;
}
} // namespace edc_ecc::impl

using edc_ecc::impl::ActiveKernels;

int RegenerateSector(std::uint8_t* sector, int sectorClass)
{
    return edc_ecc::impl::RegenerateSector(ActiveKernels(), sector, sectorClass);
}

std::uint32_t ComputeEdc(const std::uint8_t* buffer, std::size_t first, std::size_t last)
{
    if (last < first)
        return 0;
    return ActiveKernels().edc(0, buffer + first, last - first + 1);
}

void ComputeEccP(std::uint8_t* s)
{
    edc_ecc::impl::ComputeEccP(ActiveKernels(), s);
}

void ComputeEccQ(std::uint8_t* s)
{
    edc_ecc::impl::ComputeEccQ(ActiveKernels(), s);
}

FieldCheck CheckRegeneratedFields(const std::uint8_t* sector, int sectorClass)
{
    return edc_ecc::impl::CheckRegeneratedFields(ActiveKernels(), sector, sectorClass);
}
