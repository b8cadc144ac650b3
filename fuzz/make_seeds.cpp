// Writes starting inputs for the fuzz targets: images of every sector kind (and real mastered
// sectors made with MakeSector) in the recipe language, the pairs their splits give, and
// mastered sectors, intact and damaged, for the codec target.
// Usage: make_fuzz_seeds DIR  (makes DIR/seeds/<target> and an empty DIR/corpus/<target>)

#include "fuzz_support.h"
#include "image_recipe.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace
{
using Recipe = std::vector<std::uint8_t>;

/// Trailing-zero answers, no fault.
Recipe Knobs(std::uint32_t zeroBits)
{
    return {static_cast<std::uint8_t>(zeroBits),
            static_cast<std::uint8_t>(zeroBits >> 8),
            static_cast<std::uint8_t>(zeroBits >> 16),
            static_cast<std::uint8_t>(zeroBits >> 24),
            0,
            0,
            0};
}

/// One sector of `kind`, intact, its payload one repeated byte ending in `zeros` zero bytes.
void AddSector(Recipe& recipe, int kind, std::uint8_t fill, std::uint8_t zeros)
{
    recipe.push_back(static_cast<std::uint8_t>(kind | (2 << 3) | 0x20));
    if (kind == SECTOR_MODE2)
        recipe.insert(recipe.end(), {0, 0, 8, 0, 1, 0, 8, 0});
    else if (kind == SECTOR_MODE2_FORM1 || kind == SECTOR_MODE2_FORM2)
        recipe.insert(recipe.end(), {1, 0, 8, 0});
    else if (kind == 6)
        recipe.push_back(0);
    recipe.push_back(fill);
    recipe.push_back(zeros);
}

/// A whole sector given byte for byte.
void AddRaw(Recipe& recipe, const Bytes& sector)
{
    recipe.push_back(7);
    recipe.insert(recipe.end(), sector.begin(), sector.end());
}

void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

/// The codec target's inputs: a flag byte, a sector, damage triples (fuzz_codec.cpp).
std::vector<std::vector<std::uint8_t>> CodecSeeds()
{
    using Input = std::vector<std::uint8_t>;
    const auto make = [](std::uint8_t flags, const Bytes& sector,
                         std::initializer_list<std::pair<std::uint16_t, std::uint8_t>> damage)
    {
        Input input = {flags};
        input.insert(input.end(), sector.begin(), sector.end());
        for (const auto& [at, flip] : damage)
            input.insert(input.end(),
                         {static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8), flip});
        return input;
    };
    std::mt19937 rng(2048);
    std::vector<Input> seeds;
    seeds.push_back({});                                 // nothing: a zero sector
    seeds.push_back({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});     // a short EDC input
    seeds.push_back(make(1, Bytes(SECTOR_SIZE, 0), {})); // zero, regenerated first
    seeds.push_back(make(1, Bytes(SECTOR_SIZE, 0xFF), {}));
    for (int sectorClass : {int{SECTOR_MODE1}, int{SECTOR_MODE2_FORM1}, int{SECTOR_MODE2_FORM2}})
    {
        const Bytes intact = MakeSector(sectorClass, FIRST_FRAME + 16, RandomBytes(rng, 2336));
        seeds.push_back(make(0, intact, {}));
        // Damage in the EDC, the intermediate bytes or header, P and Q.
        seeds.push_back(make(0, intact, {{2065, 0x01}, {2070, 0x80}, {13, 0x10}}));
        seeds.push_back(make(0, intact, {{2100, 0x20}, {2300, 0x04}}));
        seeds.push_back(make(1, RandomBytes(rng, SECTOR_SIZE), {{2351, 0x01}}));
    }
    return seeds;
}

/// The rejoin target's input for the pair that splitting the recipe's image gives.
std::vector<std::uint8_t> PairInput(const Recipe& recipe)
{
    CInputReader in(recipe.data(), recipe.size());
    const std::uint32_t zeroBits = in.Dword();
    in.Byte();
    in.Word();
    CMemoryFileSystem memory;
    memory.Put("i", image_recipe::BuildImage(in));
    CFuzzJob split(memory, zeroBits);
    split.BeginSplit("i");
    RunJob(split);
    CMemoryFileSystem::Bytes data, mode;
    memory.Get("i.data", data);
    memory.Get("i.mode", mode);
    std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(mode.size()),
                                       static_cast<std::uint8_t>(mode.size() >> 8), 0};
    input.insert(input.end(), mode.begin(), mode.end());
    input.insert(input.end(), data.begin(), data.end());
    return input;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::vector<Recipe> recipes;
    recipes.push_back(Knobs(0)); // the empty image

    for (int kind = 0; kind <= 6; ++kind)
    {
        Recipe one = Knobs(0xAAAAAAAA);
        AddSector(one, kind, 0x5A, 40);
        AddSector(one, kind, 0, 0);
        recipes.push_back(one);
    }

    // Every kind, more sectors than one step takes, a wrong address, damage, and a partial end.
    Recipe mixed = Knobs(0x0F0F0F0F);
    for (int i = 0; i < 24; ++i)
        AddSector(mixed, 1 + i % 6, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i));
    mixed.insert(mixed.end(), {SECTOR_MODE1 | 0x40 | 0x20 | (2 << 3), 3, 0x11, 0});
    mixed.insert(mixed.end(),
                 {SECTOR_MODE2_FORM1 | 0x80 | 0x20 | (2 << 3), 1, 0, 8, 0, 0x22, 0, 0x05, 0x40});
    mixed.insert(mixed.end(), {SECTOR_MODE1 | 0x80 | 0x20 | (2 << 3), 0x33, 0, 0x08 | 0x03, 0x10, 0,
                               0x80, 0x21, 0x04});
    recipes.push_back(mixed);

    // Real mastered sectors with random user data.
    std::mt19937 rng(2352);
    Recipe real = Knobs(0x12345678);
    for (int i = 0; i < 6; ++i)
    {
        const int sectorClass =
            i % 3 == 0 ? SECTOR_MODE1 : (i % 3 == 1 ? SECTOR_MODE2_FORM1 : SECTOR_MODE2_FORM2);
        AddRaw(real, MakeSector(sectorClass, FIRST_FRAME + i, RandomBytes(rng, 2324), 0x01020800));
    }
    recipes.push_back(real);

    const fs::path roundtrip = dir / "seeds" / "fuzz_roundtrip";
    const fs::path rejoin = dir / "seeds" / "fuzz_rejoin";
    const fs::path reader = dir / "seeds" / "fuzz_reader"; // the same pairs, read at random
    for (const fs::path& folder : {roundtrip, rejoin, reader, dir / "corpus" / "fuzz_roundtrip",
                                   dir / "corpus" / "fuzz_rejoin", dir / "corpus" / "fuzz_reader"})
        fs::create_directories(folder);
    for (std::size_t i = 0; i < recipes.size(); ++i)
    {
        const std::string name = "seed" + std::to_string(i);
        Write(roundtrip / name, recipes[i]);
        Write(rejoin / name, PairInput(recipes[i]));
        Write(reader / name, PairInput(recipes[i]));
    }

    const fs::path codec = dir / "seeds" / "fuzz_codec";
    fs::create_directories(codec);
    fs::create_directories(dir / "corpus" / "fuzz_codec");
    const auto codecSeeds = CodecSeeds();
    for (std::size_t i = 0; i < codecSeeds.size(); ++i)
        Write(codec / ("seed" + std::to_string(i)), codecSeeds[i]);
    return 0;
}
