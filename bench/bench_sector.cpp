// Per-sector cost of classifying (CCdSector::Load), of RegenerateSector and of
// CheckRegeneratedFields, on real mastered sectors: Mode 1 from isofs-m1.bin, Form 1 and Form 2
// from videocd.bin. The EDC and the P/Q parity are measured for the reference (today's table
// path), every implementation of the fast path this CPU runs, and the one the codec chose
// ("fast"). Names: BM_<what>/<implementation>/<sector class or bytes>.

#include "sector/cd_sector.h"
#include "sector/edc_ecc.h"
#include "sector/edc_ecc_impl.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace
{
using namespace edc_ecc;

/// The first sector of `sectorClass` in the real image that holds one; empty if none.
Bytes RealSector(int sectorClass)
{
    // Keeps each sector found, so that later benchmarks of the same class do not read and scan the
    // image again. A class that was not found is not stored, and the next call searches anew.
    static std::map<int, Bytes> found;
    if (auto it = found.find(sectorClass); it != found.end())
        return it->second;
    const auto dir = TestDataDir();
    if (!dir)
        return {};
    const Bytes image =
        ReadAll(*dir / (sectorClass == SECTOR_MODE1 ? "isofs-m1.bin" : "videocd.bin"));
    CCdSector sector;
    // Load needs a whole sector, so an incomplete one at the end is left out: in 5000 bytes the
    // loop visits offsets 0 and 2352 and stops at 4704.
    for (std::size_t at = 0; at + SECTOR_SIZE <= image.size(); at += SECTOR_SIZE)
    {
        sector.Load(image.data() + at);
        if (sector.GetClass() == sectorClass)
            return found[sectorClass] = Bytes(image.begin() + at, image.begin() + at + SECTOR_SIZE);
    }
    return {};
}

/// A fixed pseudo-random sector, for what does not depend on the data.
const Bytes& NoiseSector()
{
    // Made once and shared, so that every EDC and parity implementation works on the same bytes;
    // the fixed seed starts the generator in the same state in every run.
    static const Bytes noise = []
    {
        std::mt19937 rng(2352);
        return RandomBytes(rng, SECTOR_SIZE);
    }();
    return noise;
}

// Loads one mastered sector again and again, so the figure is the cost for that class alone, with
// the input already in the CPU's cache.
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
        // Using the class keeps the compiler from dropping a Load whose result nobody reads.
        benchmark::DoNotOptimize(sector.GetClass());
    }
    // The object still holds the last Load, so this confirms that the time belongs to the class in
    // the benchmark's name.
    if (sector.GetClass() != sectorClass)
        state.SkipWithError("classified as another class");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SECTOR_SIZE));
}

// ---- EDC, P, Q ------------------------------------------------------------------------------

using EdcRoutine = std::function<std::uint32_t(const std::uint8_t*, std::size_t)>;

// Times one EDC routine on the first `size` bytes of the noise sector. The result is compared
// after the loop, so the comparison costs no measured time.
void Edc(benchmark::State& state, const EdcRoutine& edc)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const Bytes& data = NoiseSector();
    // The reference takes the index of the last byte, not a length: 2048 bytes are 0 to 2047.
    const std::uint32_t expected = reference::ComputeEdc(data.data(), 0, size - 1);
    std::uint32_t crc = 0;
    for (auto _ : state)
    {
        // The compiler must assume that the input may have changed, so it cannot compute the EDC
        // once and reuse it for all iterations.
        benchmark::DoNotOptimize(data.data());
        crc = edc(data.data(), size);
        benchmark::DoNotOptimize(crc);
    }
    if (crc != expected)
        state.SkipWithError("EDC differs from the reference");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

/// `fill` computes P or Q in a copy of the noise sector whose block starts at byte 12.
void Parity(benchmark::State& state, const std::function<void(std::uint8_t*)>& fill,
            void (*reference)(std::uint8_t*))
{
    // One buffer serves all iterations: a pass overwrites the parity of the pass before, and no
    // fresh copy adds to the measured time.
    std::uint8_t work[SECTOR_SIZE];
    std::memcpy(work, NoiseSector().data(), SECTOR_SIZE);
    for (auto _ : state)
    {
        fill(work + HEADER_OFFSET);
        benchmark::ClobberMemory();
    }
    std::uint8_t expected[SECTOR_SIZE];
    // The reference rewrites its parity in a copy of the result. The two buffers stay equal only
    // if `fill` had already left the same bytes there.
    std::memcpy(expected, work, SECTOR_SIZE);
    reference(expected + HEADER_OFFSET);
    if (std::memcmp(work, expected, SECTOR_SIZE) != 0)
        state.SkipWithError("parity differs from the reference");
    // Counts parity computations, not bytes, so the rate reads as sectors per second for P or Q
    // alone.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// ---- Whole sectors --------------------------------------------------------------------------

using Regenerate = std::function<int(std::uint8_t*, int)>;

void RegenerateSectors(benchmark::State& state, const Regenerate& regenerate)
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
        // Regeneration works in place, so each pass starts again from the mastered sector. This
        // copy is part of the measured time, for every implementation alike.
        std::memcpy(work, raw.data(), SECTOR_SIZE);
        benchmark::DoNotOptimize(regenerate(work, sectorClass));
        benchmark::ClobberMemory();
    }
    // A benchmark of wrong output measures nothing: the mastered fields must come back.
    Bytes expected = raw;
    // Form 1 parity is computed with the header taken as zero, and the regenerated sector is
    // expected to keep those zeros. The mastered header is therefore cleared in the expected copy,
    // while all other bytes must match.
    if (sectorClass == SECTOR_MODE2_FORM1)
        std::memset(expected.data() + HEADER_OFFSET, 0, SUBHEADER_OFFSET - HEADER_OFFSET);
    if (std::memcmp(work, expected.data(), SECTOR_SIZE) != 0)
        state.SkipWithError("regenerated sector differs from the mastered one");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SECTOR_SIZE));
}

/// `damage` 0: the mastered sector; 1: one P byte flipped; 2: one Q byte flipped.
void CheckFields(benchmark::State& state,
                 const std::function<FieldCheck(const std::uint8_t*, int)>& check)
{
    const int sectorClass = static_cast<int>(state.range(0));
    const int damage = static_cast<int>(state.range(1));
    Bytes raw = RealSector(sectorClass);
    if (raw.empty())
    {
        state.SkipWithError("real images not found (set ZORV_TESTDATA)");
        return;
    }
    // The flips below are meant for parity bytes. In a class without parity they would change
    // other content, and the answer expected after the loop would not apply.
    if (damage != 0 && !SECTOR_CLASSES[sectorClass].hasEcc)
    {
        state.SkipWithError("the class has no parity");
        return;
    }
    // `raw` is this call's own copy, so the flip does not reach the sector that RealSector keeps
    // for later benchmarks.
    if (damage == 1)
        raw[ECC_OFFSET + 100] ^= 1;
    // The sector's last byte lies at the far end of the parity, so a check that stops at the first
    // difference has more to do here than for the P byte.
    if (damage == 2)
        raw[SECTOR_SIZE - 1] ^= 1;
    FieldCheck result{};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(raw.data());
        result = check(raw.data(), sectorClass);
        benchmark::DoNotOptimize(result);
    }
    // The flips touch parity only, so the EDC must agree in every case. With damage 1 or 2 the
    // right answer is edcDiffers false and eccDiffers true; with 0 both are false.
    if (result.edcDiffers || result.eccDiffers != (damage != 0))
        state.SkipWithError("wrong answer");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SECTOR_SIZE));
}

/// What a check costs without CheckRegeneratedFields: copy, regenerate, compare the fields.
FieldCheck CopyRegenerateCompare(const std::uint8_t* sector, int sectorClass)
{
    // The reference regenerates in place and the caller's sector is const, so the work needs a
    // copy, whose cost belongs to what is measured.
    std::uint8_t copy[SECTOR_SIZE];
    std::memcpy(copy, sector, SECTOR_SIZE);
    reference::RegenerateSector(copy, sectorClass);
    const auto& info = SECTOR_CLASSES[sectorClass];
    return {std::memcmp(copy + info.edcOffset, sector + info.edcOffset, EDC_SIZE) != 0,
            info.hasEcc && std::memcmp(copy + ECC_OFFSET, sector + ECC_OFFSET, ECC_SIZE) != 0};
}

// Registration happens at run time because the set of implementations depends on what the running
// CPU supports.
void Register()
{
    const auto sizes = [](benchmark::internal::Benchmark* b) { b->Arg(2048)->Arg(SECTOR_SIZE); };
    const auto classes = [](benchmark::internal::Benchmark* b)
    { b->Arg(SECTOR_MODE1)->Arg(SECTOR_MODE2_FORM1)->Arg(SECTOR_MODE2_FORM2); };
    const auto checks = [](benchmark::internal::Benchmark* b)
    {
        // The first number arrives as range(0), the class, and the second as range(1), the damage.
        // Damaged sectors are measured for Mode 1 only.
        b->Args({SECTOR_MODE1, 0})->Args({SECTOR_MODE2_FORM1, 0})->Args({SECTOR_MODE2_FORM2, 0});
        b->Args({SECTOR_MODE1, 1})->Args({SECTOR_MODE1, 2});
    };

    benchmark::RegisterBenchmark("BM_Classify", BM_Classify)->Apply(classes);

    benchmark::RegisterBenchmark("BM_Edc/reference", Edc,
                                 [](const std::uint8_t* p, std::size_t n)
                                 { return reference::ComputeEdc(p, 0, n - 1); })
        ->Apply(sizes);
    // An implementation may use instructions this CPU lacks, so unsupported ones are never
    // registered. The lambda copies the function pointer because it runs long after this loop has
    // ended. These routines take a start value and a length, unlike the reference.
    for (const auto& v : impl::EdcVariants())
        if (v.supported())
            benchmark::RegisterBenchmark(("BM_Edc/" + std::string(v.name)).c_str(), Edc,
                                         [f = v.compute](const std::uint8_t* p, std::size_t n)
                                         { return f(0, p, n); })
                ->Apply(sizes);
    benchmark::RegisterBenchmark("BM_Edc/fast", Edc,
                                 [](const std::uint8_t* p, std::size_t n)
                                 { return ComputeEdc(p, 0, n - 1); })
        ->Apply(sizes);

    benchmark::RegisterBenchmark("BM_EccP/reference", Parity, reference::ComputeEccP,
                                 reference::ComputeEccP);
    benchmark::RegisterBenchmark("BM_EccQ/reference", Parity, reference::ComputeEccQ,
                                 reference::ComputeEccQ);
    for (const auto& v : impl::ParityVariants())
    {
        if (!v.supported())
            continue;
        // Kernels are built from a pair, but only the parity half varies here; the EDC half stays
        // at the first variant for all of them.
        const impl::Kernels kernels = impl::MakeKernels(impl::EdcVariants()[0], v);
        benchmark::RegisterBenchmark(("BM_EccP/" + std::string(v.name)).c_str(), Parity,
                                     [kernels](std::uint8_t* s) { impl::ComputeEccP(kernels, s); },
                                     reference::ComputeEccP);
        benchmark::RegisterBenchmark(("BM_EccQ/" + std::string(v.name)).c_str(), Parity,
                                     [kernels](std::uint8_t* s) { impl::ComputeEccQ(kernels, s); },
                                     reference::ComputeEccQ);
    }

    benchmark::RegisterBenchmark("BM_RegenerateSector/reference", RegenerateSectors,
                                 reference::RegenerateSector)
        ->Apply(classes);
    // Every supported EDC routine is combined with every supported parity routine: two of one and
    // three of the other give six benchmarks, named by both parts.
    for (const auto& edc : impl::EdcVariants())
        for (const auto& parity : impl::ParityVariants())
            if (edc.supported() && parity.supported())
                benchmark::RegisterBenchmark(
                    ("BM_RegenerateSector/" + std::string(edc.name) + "+" + parity.name).c_str(),
                    RegenerateSectors,
                    [kernels = impl::MakeKernels(edc, parity)](std::uint8_t* s, int c)
                    { return impl::RegenerateSector(kernels, s, c); })
                    ->Apply(classes);
    // The cast gives the function one definite type, which the registering template could not
    // deduce from an overloaded name.
    benchmark::RegisterBenchmark("BM_RegenerateSector/fast", RegenerateSectors,
                                 static_cast<int (*)(std::uint8_t*, int)>(RegenerateSector))
        ->Apply(classes);

    // The baseline for the fast check below: both get the same classes and damage, so their rows
    // compare one to one.
    benchmark::RegisterBenchmark("BM_CheckFields/copy+reference+memcmp", CheckFields,
                                 CopyRegenerateCompare)
        ->Apply(checks)
        ->ArgNames({"class", "damage"});
    benchmark::RegisterBenchmark(
        "BM_CheckFields/fast", CheckFields,
        static_cast<FieldCheck (*)(const std::uint8_t*, int)>(CheckRegeneratedFields))
        ->Apply(checks)
        ->ArgNames({"class", "damage"});
}
} // namespace

int main(int argc, char** argv)
{
    // Must come before the run, which only sees benchmarks already registered.
    Register();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv; whatever is left is unknown, and a
    // mistyped option ends the program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
