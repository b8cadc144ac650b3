// Per-sector cost of classifying (CCdSector::Load) and of RegenerateSector, on real mastered
// sectors: Mode 1 from isofs-m1.bin, Form 1 and Form 2 from videocd.bin.

#include "sector/cd_sector.h"
#include "sector/edc_ecc.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <map>

namespace
{
/// The first sector of `sectorClass` in the real image that holds one; empty if none.
Bytes RealSector(int sectorClass)
{
    static std::map<int, Bytes> found;
    if (auto it = found.find(sectorClass); it != found.end())
        return it->second;
    const auto dir = TestDataDir();
    if (!dir)
        return {};
    const Bytes image =
        ReadAll(*dir / (sectorClass == SECTOR_MODE1 ? "isofs-m1.bin" : "videocd.bin"));
    CCdSector sector;
    for (std::size_t at = 0; at + SECTOR_SIZE <= image.size(); at += SECTOR_SIZE)
    {
        sector.Load(image.data() + at);
        if (sector.GetClass() == sectorClass)
            return found[sectorClass] = Bytes(image.begin() + at, image.begin() + at + SECTOR_SIZE);
    }
    return {};
}

void BM_Classify(benchmark::State& state)
{
    const int sectorClass = static_cast<int>(state.range(0));
    const Bytes raw = RealSector(sectorClass);
    if (raw.empty())
    {
        state.SkipWithError("real images not found (set ZORV_TESTDATA)");
        return;
    }
    CCdSector sector;
    for (auto _ : state)
    {
        sector.Load(raw.data());
        benchmark::DoNotOptimize(sector.GetClass());
    }
    if (sector.GetClass() != sectorClass)
        state.SkipWithError("classified as another class");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SECTOR_SIZE));
}

void BM_RegenerateSector(benchmark::State& state)
{
    const int sectorClass = static_cast<int>(state.range(0));
    const Bytes raw = RealSector(sectorClass);
    if (raw.empty())
    {
        state.SkipWithError("real images not found (set ZORV_TESTDATA)");
        return;
    }
    std::uint8_t work[SECTOR_SIZE];
    for (auto _ : state)
    {
        std::memcpy(work, raw.data(), SECTOR_SIZE);
        benchmark::DoNotOptimize(RegenerateSector(work, sectorClass));
        benchmark::ClobberMemory();
    }
    // A benchmark of wrong output measures nothing: the mastered EDC must come back.
    const std::size_t edc = SECTOR_CLASSES[sectorClass].edcOffset;
    if (std::memcmp(work + edc, raw.data() + edc, EDC_SIZE) != 0)
        state.SkipWithError("regenerated EDC differs from the mastered one");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SECTOR_SIZE));
}
} // namespace

BENCHMARK(BM_Classify)->Arg(SECTOR_MODE1)->Arg(SECTOR_MODE2_FORM1)->Arg(SECTOR_MODE2_FORM2);
BENCHMARK(BM_RegenerateSector)->Arg(SECTOR_MODE1)->Arg(SECTOR_MODE2_FORM1)->Arg(SECTOR_MODE2_FORM2);

BENCHMARK_MAIN();
