// `zorv pack` and `zorv unpack` of each disc layout, on disk: every file the set holds comes back
// byte for byte (cmp) under its name, and `pack -o` puts several inputs in one archive.

#include "cli_shell.h"
#include "support/test_support.h"

#include <cmath>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace
{
// Returns one shell word with a space before it, so calls can be joined straight onto a command.
// Within single quotes only a quote needs care: it closes the string, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'.
std::string Arg(const fs::path& p)
{
    std::string quoted = " '";
    for (char c : p.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + '\'';
}

// `args` reaches the shell as it stands, so paths must come through Arg. Standard error is merged
// into the output because the tests look for error messages there.
CliRun Zorv(const std::string& args)
{
    return Shell(std::string(ZORV_CLI) + " " + args + " 2>&1");
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Raw Mode 1 sectors with consecutive addresses from 150, the frame where a disc's logical sector
// 0 lies. `rng` is taken by reference and advances, so each call yields different data.
Bytes DataSectors(std::mt19937& rng, int count)
{
    std::vector<Bytes> sectors;
    for (int i = 0; i < count; ++i)
        sectors.push_back(
            MakeSector(SECTOR_MODE1, 150 + static_cast<std::uint32_t>(i), RandomBytes(rng, 2048)));
    return Concat(sectors);
}

/// `bytes` bytes of a 16-bit stereo tone.
Bytes Tone(std::size_t bytes)
{
    Bytes out;
    for (std::size_t i = 0; i < bytes / 2; ++i)
    {
        // Dividing `i` by 2 gives both channels of a stereo frame the same value: samples 0 and 1
        // use step 0, samples 2 and 3 use step 1.
        const auto sample =
            static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i / 2) * 0.05));
        out.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        out.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
    }
    return out;
}

/// A RIFF WAVE file of 16-bit stereo `samples`.
Bytes Wave(const Bytes& samples)
{
    const auto le = [](Bytes& out, std::uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    Bytes out = Text("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    le(out, static_cast<std::uint32_t>(36 + samples.size()), 4);
    const Bytes fmt = Text("WAVEfmt ");
    out.insert(out.end(), fmt.begin(), fmt.end());
    le(out, 16, 4);
    // PCM, then two channels; the block of 4 bytes below is 2 channels of 2 bytes, which also
    // gives the byte rate of 44100 * 4.
    le(out, 1, 2);
    le(out, 2, 2);
    le(out, 44100, 4);
    le(out, 44100 * 4, 4);
    le(out, 4, 2);
    le(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    le(out, static_cast<std::uint32_t>(samples.size()), 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}
} // namespace

TEST(PackLayoutsCli, EachLayoutPacksAndUnpacksEveryFileByteForByte)
{
    std::mt19937 rng(23);
    // Each sheet must agree with the sizes of its files. The .toc audio starts at byte 18816,
    // which is 8 data sectors of 2352, and the CloneCD image's 8 + 5 sectors need 13 * 96
    // subchannel bytes. The WAVE's 44 extra bytes make its audio end off a sector boundary.
    const struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> files;
        std::string arguments; ///< given to pack in the set's folder
        const char* archive;
    } cases[] = {
        {"a .gdi set",
         {{"disc.gdi",
           Text("2\r\n1 0 4 2352 track01.bin 0\r\n2 600 0 2352 \"track 02.raw\" 0\r\n")},
          {"track01.bin", DataSectors(rng, 8)},
          {"track 02.raw", Tone(6 * 2352)}},
         "disc.gdi",
         "disc.zorv"},
        {"a CloneCD set given by its image",
         {{"game.ccd", Text("[CloneCD]\nVersion=3\n[TRACK 1]\nMODE=1\nINDEX 1=0\n"
                            "[TRACK 2]\nMODE=0\nINDEX 1=8\n")},
          {"game.img", Concat({DataSectors(rng, 8), Tone(5 * 2352)})},
          {"game.sub", RandomBytes(rng, 13 * 96)}},
         "game.img",
         "game.zorv"},
        {"a .toc set",
         {{"disc.toc", Text("CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:08\n"
                            "TRACK AUDIO\nFILE \"disc.bin\" #18816 00:00:04\n")},
          {"disc.bin", Concat({DataSectors(rng, 8), Tone(4 * 2352)})}},
         "disc.toc",
         "disc.zorv"},
        {"a cue sheet of a WAVE file",
         {{"song.cue", Text("FILE \"song.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n")},
          {"song.wav", Wave(Tone(7 * 2352 + 44))}},
         "song.cue",
         "song.zorv"},
        {"a cue sheet and its .sbi in one archive",
         {{"g.cue", Text("FILE \"g.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n")},
          {"g.bin", DataSectors(rng, 5)},
          {"g.sbi", RandomBytes(rng, 30)}},
         "-o both.zorv g.cue g.sbi",
         "both.zorv"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, since two of them both write disc.zorv.
        ScratchDir dir;
        for (const auto& [name, bytes] : c.files)
            WriteAll(dir / name, bytes);
        // Running inside the folder lets `arguments` use bare names.
        CliRun run = Shell("cd" + Arg(dir.path()) + " && " + ZORV_CLI + " pack --verify " +
                           c.arguments + " 2>&1");
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(std::string(c.archive) + ", verified\n"), std::string::npos)
            << run.out;

        // Unpacking happens in a second folder holding only the archive, so cmp cannot meet the
        // originals there.
        ScratchDir out;
        fs::copy_file(dir / c.archive, out / c.archive);
        run = Zorv("unpack" + Arg(out / c.archive));
        ASSERT_EQ(run.status, 0) << run.out;
        for (const auto& [name, bytes] : c.files)
        {
            SCOPED_TRACE(name);
            EXPECT_EQ(Shell("cmp" + Arg(dir / name) + Arg(out / name) + " 2>&1").status, 0);
        }
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out.path()))
            ++count;
        // The extra one is the archive's own copy: three files in the .gdi set make four entries.
        EXPECT_EQ(count, c.files.size() + 1) << "a file more or less than the set";
    }
}

TEST(PackLayoutsCli, PackRefusesASheetItCannotReadNamingTheLineAndAnOutputNotAnArchive)
{
    ScratchDir dir;
    // The track line has five fields, lacking the final offset that the .gdi set above gives.
    WriteAll(dir / "d.gdi", Text("1\n1 0 4 2352 t.bin\n"));
    // The track file exists, so only the sheet can cause the refusal.
    WriteAll(dir / "t.bin", Bytes(2352, 0));
    CliRun run = Zorv("pack" + Arg(dir / "d.gdi"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("cannot be read: line 2: not a track"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(dir / "d.zorv"));

    run = Zorv("pack -o" + Arg(dir / "out.bin") + Arg(dir / "t.bin"));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("must be named NAME.zorv"), std::string::npos) << run.out;
    // An option without its value is a usage error, with status 2 instead of 1.
    run = Zorv("pack -o");
    EXPECT_EQ(run.status, 2) << run.out;
}
