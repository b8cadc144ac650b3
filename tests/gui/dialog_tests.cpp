// The real main dialog, driven through the layer's test seam: file dialog answers, captured
// message boxes and timer ticks on demand, with real clicks and keys. The same cases run on each
// backend, with its own test input (UiInput) under them: Qt's widgets on its offscreen platform,
// and Windows' own dialogs (under Wine, on Xvfb). The images are built from synthetic sectors;
// only the round trip of the real images needs them.

#include "app/split_dlg.h"
#include "archive/archive_ops.h"
#include "platform/core/hash.h"
#include "platform/ui/backend.h"
#include "platform/ui/test_input.h"
#include "platform/ui/test_seam.h"
#include "res/resources.h"
#include "support/test_support.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{
bool Enabled(CWnd& dlg, int id)
{
    return dlg.GetDlgItem(id)->IsWindowEnabled() != FALSE;
}
bool Visible(CWnd& dlg, int id)
{
    return dlg.GetDlgItem(id)->IsWindowVisible() != FALSE;
}
std::string Text(CWnd& dlg, int id)
{
    return dlg.GetDlgItem(id)->GetWindowTextA().str();
}
DWORD ProgressPos(CWnd& dlg)
{
    return static_cast<DWORD>(dlg.GetDlgItem(IDC_PROGRESS)->SendMessageA(PBM_GETPOS));
}
DWORD ProgressHigh(CWnd& dlg)
{
    return static_cast<DWORD>(dlg.GetDlgItem(IDC_PROGRESS)->SendMessageA(PBM_GETRANGE, 0));
}
/// What a job shows as it starts: both job buttons disabled, the status shown and empty, the bar
/// at 0 of `total`.
void ExpectJustStarted(CWnd& dlg, DWORD total)
{
    EXPECT_FALSE(Enabled(dlg, IDC_COMPRESS));
    EXPECT_FALSE(Enabled(dlg, IDC_DECOMPRESS));
    EXPECT_TRUE(Visible(dlg, IDC_PROGRESS));
    EXPECT_TRUE(Visible(dlg, IDC_STATUS));
    EXPECT_EQ(Text(dlg, IDC_STATUS), "");
    EXPECT_EQ(ProgressHigh(dlg), total);
    EXPECT_EQ(ProgressPos(dlg), 0u);
}
std::string Status(const char* verb, DWORD pos, DWORD total)
{
    CString text;
    text.Format("%s:\r\n%i out of %i", verb, static_cast<int>(pos), static_cast<int>(total));
    return text.str();
}
std::string Question(const fs::path& path)
{
    return path.string() + " already exists.\r\nDo you want to replace it?";
}
/// The one question about two outputs that exist.
std::string Question(const fs::path& first, const fs::path& second)
{
    return first.string() + " and " + second.string() +
           " already exist.\r\nDo you want to replace them?";
}

/// Removes what a test put at `path`, read-only or not (Windows refuses to delete a read-only
/// file).
void RemoveAll(const fs::path& path)
{
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(path);
}

/// The system's reason for a file that is not there, as the disk's file class reports it.
std::string MissingFileReason(const fs::path& missing)
{
    CFile file;
    EXPECT_FALSE(file.Open(missing.string().c_str(), CFile::modeRead));
    return file.GetErrorText().str();
}

/// Mastered sectors at their frames, cycling Mode 1, Form 1, Form 2 and (with `zeroSectors`)
/// all-zero sectors; payloads are random with a run of trailing zeros of varying length.
Bytes SyntheticImage(int sectors, bool zeroSectors = true)
{
    std::mt19937 rng(2352);
    const int classes[] = {SECTOR_MODE1, SECTOR_MODE2_FORM1, SECTOR_MODE2_FORM2, SECTOR_ZERO};
    const int cycle = zeroSectors ? 4 : 3;
    std::vector<Bytes> list;
    for (int i = 0; i < sectors; ++i)
    {
        const int sectorClass = classes[i % cycle];
        if (sectorClass == SECTOR_ZERO)
            list.emplace_back(SECTOR_SIZE, 0);
        else
            list.push_back(
                MakeSector(sectorClass, FIRST_FRAME + i, RandomBytes(rng, 100 + i * 37 % 1900)));
    }
    return Concat(list);
}

/// The names in `folder`.
std::set<std::string> NamesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

/// Splits `image` on the disk through the engine, as a pair to decompress.
void SplitOnDisk(const fs::path& image)
{
    CSplitJob job;
    ASSERT_EQ(job.BeginSplit(image.string()), JobSetup::Ok) << job.GetSetupError().str();
    RunToEnd(job);
    ASSERT_EQ(job.GetOutcome(), JobOutcome::Succeeded) << job.GetOutcomeText().str();
}

/// A disc as a cue sheet describes it: game.cue and game.bin, a data track of `dataSectors`
/// mastered sectors then an audio track of 20 sectors. Written into `folder`; the files' names
/// and bytes.
std::vector<std::pair<std::string, Bytes>> WriteCueDisc(const fs::path& folder,
                                                        int dataSectors = 40)
{
    std::mt19937 rng(17);
    CString cue;
    cue.Format("FILE \"game.bin\" BINARY\r\n"
               "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
               "  TRACK 02 AUDIO\r\n    INDEX 01 %02d:%02d:%02d\r\n",
               dataSectors / 4500, dataSectors / 75 % 60, dataSectors % 75);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"game.cue", Bytes(cue.c_str(), cue.c_str() + cue.GetLength())},
        {"game.bin", Concat({SyntheticImage(dataSectors), RandomBytes(rng, 20 * SECTOR_SIZE)})},
    };
    for (const auto& [name, bytes] : files)
        WriteAll(folder / name, bytes);
    return files;
}

/// Packs `input` into NAME.zorv beside it through the engine, in extents of a few sectors, so
/// that an unpack crosses extents within its ticks; removes what was packed.
void PackOnDisk(const fs::path& input)
{
    PackOptions options;
    options.tuning.engineSectors = 7;
    options.tuning.audioSectors = 5;
    options.tuning.rawBytes = 1000;
    PackReport report;
    const ArchiveResult result = Pack(CFileSystem::Disk(), input.string(), options, {}, report);
    ASSERT_TRUE(result.Succeeded()) << result.message.str();
    for (const CString& packed : report.inputs)
        fs::remove(packed.str());
}

/// The disk, except that a file whose path ends with `refuse` can be neither opened nor created.
class RefusingFileSystem final : public CFileSystem
{
public:
    std::string refuse;

    std::unique_ptr<CFile> NewFile() override { return std::make_unique<RefusingFile>(*this); }
    bool CreateTemporary(CFile& file, const CString& finalPath, unsigned permissions,
                         CString& tempPath) override
    {
        if (Refused(finalPath.str()))
        {
            SetError("Permission denied");
            return false;
        }
        return Forward(Disk().CreateTemporary(file, finalPath, permissions, tempPath));
    }
    bool Rename(const char* from, const char* to, bool replace) override
    {
        return Forward(Disk().Rename(from, to, replace));
    }
    bool Remove(const char* path) override { return Forward(Disk().Remove(path)); }
    bool Stat(const char* path, FileStatus& status) override
    {
        return Forward(Disk().Stat(path, status));
    }

private:
    bool Refused(const std::string& name) const
    {
        return !refuse.empty() && name.size() >= refuse.size() &&
               name.compare(name.size() - refuse.size(), refuse.size(), refuse) == 0;
    }
    bool Forward(bool ok)
    {
        if (!ok)
            SetError(Disk().GetErrorText());
        return ok;
    }

    class RefusingFile final : public CFile
    {
    public:
        explicit RefusingFile(RefusingFileSystem& fs) : m_fs(fs) {}
        BOOL Open(const char* fileName, UINT openFlags) override
        {
            if (m_fs.Refused(fileName))
            {
                SetFailed("Permission denied");
                return FALSE;
            }
            return CFile::Open(fileName, openFlags);
        }

    private:
        RefusingFileSystem& m_fs;
    };
};

class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override { AfxSetResourceHandle(ZorvResources()); }

    /// Runs `dlg` modally with `script` inside its loop; other dialogs go to `otherDialog`, or
    /// are cancelled.
    void Run(CSplitDlg& dlg, const std::function<void()>& script)
    {
        seam.onModal = [&](CDialog& shown)
        {
            if (&shown == &dlg)
                script();
            else if (otherDialog)
                otherDialog(shown);
            else
                shown.EndDialog(IDCANCEL);
        };
        dlg.DoModal();
    }

    void Browse(CSplitDlg& dlg, std::optional<std::string> path)
    {
        seam.onFileDialog = [this, path](const FileDialogRequest& request)
        {
            lastRequest = request;
            return path ? std::optional<CString>(CString(*path)) : std::nullopt;
        };
        UiInput::Click(dlg, IDC_BROWSE);
    }

    /// What a user does for one job: Browse to `input`, press `button`, and let the job run to
    /// its end, the boxes on the way answered by the seam.
    void Command(CSplitDlg& dlg, const std::string& input, int button, int maxTicks = MAX_TICKS)
    {
        Browse(dlg, input);
        UiInput::Click(dlg, button);
        for (int ticks = 0; ticks < maxTicks && !seam.Timers().empty() && Tick() > 0; ++ticks)
        {
        }
    }

    /// Ticks the running job until a box shows (a guard of MAX_TICKS), calling `running(tick)`
    /// after each tick that left it running; the number of ticks.
    int TickWhileRunning(const std::function<void(int tick)>& running)
    {
        int ticks = 0;
        while (seam.boxes.empty() && ticks < MAX_TICKS && !HasFatalFailure())
        {
            Tick();
            ++ticks;
            if (seam.boxes.empty())
                running(ticks);
        }
        return ticks;
    }

    /// A tick of the job's timer, a millisecond after the last as the window asks for: the pack
    /// runs on a thread of its own meanwhile.
    int Tick()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return seam.Tick();
    }
    static constexpr int MAX_TICKS = 20000;

    /// One job in a dialog of its own, which closes after it.
    void RunCommand(CSplitDlg& dlg, const std::string& input, int button, int maxTicks = 1000)
    {
        Run(dlg,
            [&]
            {
                Command(dlg, input, button, maxTicks);
                dlg.EndDialog(IDCANCEL);
            });
    }

    /// Writes a synthetic image of `sectors` sectors into the scratch folder.
    fs::path NewImage(const std::string& name, int sectors = 60)
    {
        WriteAll(dir / name, SyntheticImage(sectors));
        return dir / name;
    }

    /// Empties the scratch folder and puts `image` there for a compress, or its pair for a
    /// decompress.
    void PrepareInput(const fs::path& image, bool compress, const Bytes& original, const Pair& pair)
    {
        for (const std::string& name : Names())
            RemoveAll(dir / name);
        if (compress)
            WriteAll(image, original);
        else
        {
            WriteAll(image.string() + ".data", pair.data);
            WriteAll(image.string() + ".mode", pair.mode);
        }
    }

    /// The texts of the boxes shown so far, for assertion messages.
    std::string BoxTexts() const
    {
        std::string texts;
        for (const CapturedBox& box : seam.boxes)
            texts += "[" + box.text.str() + "] ";
        return texts;
    }

    /// The names in the scratch folder: what a command left behind.
    std::set<std::string> Names() const { return NamesIn(dir.path()); }

    CUiTestSeam seam;
    ScratchDir dir;
    std::function<void(CDialog&)> otherDialog;
    FileDialogRequest lastRequest{};
};

// ---------------------------------------------------------------------------------------------

TEST_F(DialogTest, OpensIdleWithBothJobButtonsDisabled)
{
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            EXPECT_EQ(dlg.GetWindowTextA().str(), "ZORV Compression");
            EXPECT_FALSE(Enabled(dlg, IDC_COMPRESS));
            EXPECT_FALSE(Enabled(dlg, IDC_DECOMPRESS));
            EXPECT_TRUE(Enabled(dlg, IDC_BROWSE));
            EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));
            EXPECT_FALSE(Visible(dlg, IDC_STATUS));
            EXPECT_EQ(dlg.m_btnRemoveZeros.GetCheck(), BST_UNCHECKED);
            EXPECT_EQ(Text(dlg, IDC_INPUT_FILE), "");
            EXPECT_EQ(UiInput::FocusedControl(dlg), IDC_INPUT_FILE);
            // No control of the main template is a default push button.
            for (int id : {IDC_COMPRESS, IDC_DECOMPRESS, IDC_BROWSE})
                EXPECT_FALSE(UiInput::IsDrawnAsDefault(dlg, id)) << id;
            dlg.EndDialog(IDCANCEL);
        });
    EXPECT_TRUE(seam.boxes.empty());
}

TEST_F(DialogTest, BrowseEnablesTheJobButtonThatTheExtensionCallsFor)
{
    struct Case
    {
        const char* path;
        bool compress;
    };
    // The extension is the text after the last dot of the file name: "mode" compared
    // case-sensitively, an archive's ".zorv" in any case.
    constexpr Case CASES[] = {
        {"/images/game.bin", true},
        {"/images/game.img", true},
        {"/images/game.bin.mode", false},
        {"/images/single.zorv", false},
        {"/images/disc.MODE", true},
        {"/images/SINGLE.ZORV", false},
        {"/images/single.Zorv", false},
        {"/images/noextension", true},
        {"/images/pairs.mode/disc", true},
        {"/images/zorv/game.bin", true},
        {"/images/game.cue", true}, // packed by Compress
        // Any name: UTF-8 inside, whatever the system's controls take.
        {"/images/Spiel \xC3\x84 \xE2\x82\xAC.bin.mode", false},
    };
    for (const Case& c : CASES)
    {
        for (const bool openedWith : {false, true})
        {
            // "Open with": the program started with the file on its command line.
            SCOPED_TRACE(std::string(c.path) + (openedWith ? ", opened with" : ", browsed"));
            CSplitDlg dlg;
            if (openedWith)
                dlg.m_strInputFile = c.path;
            Run(dlg,
                [&]
                {
                    if (!openedWith)
                        Browse(dlg, std::string(c.path));
                    EXPECT_EQ(Text(dlg, IDC_INPUT_FILE), c.path);
                    EXPECT_EQ(dlg.m_strInputFile.str(), c.path);
                    EXPECT_EQ(Enabled(dlg, IDC_COMPRESS), c.compress);
                    EXPECT_EQ(Enabled(dlg, IDC_DECOMPRESS), !c.compress);
                    dlg.EndDialog(IDCANCEL);
                });
        }
    }
    EXPECT_TRUE(lastRequest.open);
    EXPECT_EQ(lastRequest.filter.str(), "All Acceptable Files|*.img;*.bin;*.mode;*.zorv;*.cue||");
    EXPECT_TRUE(lastRequest.flags & OFN_HIDEREADONLY);
}

TEST_F(DialogTest, AFileDroppedOnTheWindowIsChosenAsIfByBrowse)
{
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            // The first of several files counts, and the extension rule picks the button.
            ASSERT_TRUE(UiInput::DropFiles(dlg, {"/images/game.bin.mode", "/images/other.bin"}));
            EXPECT_EQ(Text(dlg, IDC_INPUT_FILE), "/images/game.bin.mode");
            EXPECT_EQ(dlg.m_strInputFile.str(), "/images/game.bin.mode");
            EXPECT_FALSE(Enabled(dlg, IDC_COMPRESS));
            EXPECT_TRUE(Enabled(dlg, IDC_DECOMPRESS));
            ASSERT_TRUE(UiInput::DropFiles(dlg, {"/images/disc.MODE"}));
            EXPECT_TRUE(Enabled(dlg, IDC_COMPRESS));
            EXPECT_FALSE(Enabled(dlg, IDC_DECOMPRESS));
            dlg.EndDialog(IDCANCEL);
        });
}

TEST_F(DialogTest, CancelledBrowseChangesNothing)
{
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Browse(dlg, std::string("/images/game.bin.mode"));
            Browse(dlg, std::nullopt);
            EXPECT_EQ(Text(dlg, IDC_INPUT_FILE), "/images/game.bin.mode");
            EXPECT_EQ(dlg.m_strInputFile.str(), "/images/game.bin.mode");
            EXPECT_FALSE(Enabled(dlg, IDC_COMPRESS));
            EXPECT_TRUE(Enabled(dlg, IDC_DECOMPRESS));
            dlg.EndDialog(IDCANCEL);
        });
}

// Compress then Decompress through the window, tick by tick: progress range and position, the
// status text after every tick, the final box, the files, and the buttons after. The status is
// what the step left: the image path before the first step, and unchanged by the step that
// splits the last sector when that step ends there.
TEST_F(DialogTest, CompressThenDecompressTickByTick)
{
    struct Case
    {
        const char* what;
        int sectors;
    };
    constexpr Case CASES[] = {
        {"the last tick splits the rest and closes", 100},
        {"a tick ends with the last sector", 34},
        {"one tick's worth", 17},
    };
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.what);
        const fs::path image = NewImage("game.bin", c.sectors);
        const Bytes original = ReadAll(image);
        const auto total = static_cast<DWORD>(original.size());
        const auto sectors = static_cast<DWORD>(c.sectors);
        seam.boxes.clear();

        CSplitDlg dlg;
        Run(dlg,
            [&]
            {
                Browse(dlg, image.string());
                UiInput::Click(dlg, IDC_COMPRESS);
                ASSERT_TRUE(seam.boxes.empty()) << seam.boxes[0].text.str();
                ExpectJustStarted(dlg, total);
                ASSERT_EQ(seam.Timers().size(), 1u);
                EXPECT_EQ(seam.Timers()[0].id, CSplitDlg::JOB_TIMER_ID);
                EXPECT_EQ(seam.Timers()[0].elapse, 1u);

                // The box comes after the timer has stopped and progress and status are hidden.
                seam.onMessageBox = [&](const CapturedBox&)
                {
                    EXPECT_TRUE(seam.Timers().empty());
                    EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));
                    EXPECT_FALSE(Visible(dlg, IDC_STATUS));
                    return IDOK;
                };
                std::string status = image.string();
                const int ticks = TickWhileRunning(
                    [&](int tick)
                    {
                        const DWORD expected = std::min<DWORD>(17u * tick, sectors) * 2352u;
                        if (expected < total)
                            status = Status("Splitting", expected, total);
                        ASSERT_EQ(ProgressPos(dlg), expected) << "tick " << tick;
                        ASSERT_EQ(Text(dlg, IDC_STATUS), status) << "tick " << tick;
                    });
                // 17 sectors a tick, then one closing pass.
                EXPECT_EQ(ticks, static_cast<int>((sectors + 1 + 16) / 17));
                ASSERT_EQ(seam.boxes.size(), 1u);
                EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
                EXPECT_EQ(seam.boxes[0].caption.str(), "Done");
                EXPECT_FALSE(Enabled(dlg, IDC_COMPRESS));
                EXPECT_FALSE(Enabled(dlg, IDC_DECOMPRESS));
                EXPECT_TRUE(seam.Timers().empty());
                seam.onMessageBox = nullptr;
                dlg.EndDialog(IDCANCEL);
            });
        EXPECT_EQ(Names(), (std::set<std::string>{"game.bin", "game.bin.data", "game.bin.mode"}));

        const fs::path mode = image.string() + ".mode";
        fs::remove(image);
        const auto modeTotal = static_cast<DWORD>(fs::file_size(mode));
        seam.boxes.clear();
        CSplitDlg rejoin;
        Run(rejoin,
            [&]
            {
                Browse(rejoin, mode.string());
                UiInput::Click(rejoin, IDC_DECOMPRESS);
                ASSERT_TRUE(seam.boxes.empty()) << seam.boxes[0].text.str();
                EXPECT_EQ(ProgressHigh(rejoin), modeTotal);
                EXPECT_EQ(ProgressPos(rejoin), 0u);
                DWORD previous = 0;
                const int ticks = TickWhileRunning(
                    [&](int)
                    {
                        const DWORD pos = ProgressPos(rejoin);
                        ASSERT_GT(pos, previous);
                        ASSERT_EQ(Text(rejoin, IDC_STATUS), Status("ReJoining", pos, modeTotal));
                        previous = pos;
                    });
                EXPECT_EQ(ticks, static_cast<int>((sectors + 16) / 17));
                ASSERT_EQ(seam.boxes.size(), 1u);
                EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
                EXPECT_FALSE(Enabled(rejoin, IDC_COMPRESS));
                EXPECT_FALSE(Enabled(rejoin, IDC_DECOMPRESS));
                rejoin.EndDialog(IDCANCEL);
            });
        ASSERT_TRUE(fs::exists(image));
        EXPECT_TRUE(ReadAll(image) == original) << "the rejoined image differs";
        for (const std::string& name : Names())
            fs::remove(dir / name);
    }
}

// The proof on real data: each real image goes through the window and comes back byte for byte.
TEST_F(DialogTest, EachRealImageComesBackThroughTheWindow)
{
    REQUIRE_TESTDATA(data);
    for (const char* name : REAL_IMAGES)
    {
        SCOPED_TRACE(name);
        const fs::path image = dir / name;
        fs::copy_file(data / name, image);
        const Bytes original = ReadAll(image);
        seam.boxes.clear();
        for (const auto& [input, button] : {std::pair{image.string(), IDC_COMPRESS},
                                            std::pair{image.string() + ".mode", IDC_DECOMPRESS}})
        {
            CSplitDlg dlg;
            RunCommand(dlg, input, button, 100000);
            if (button == IDC_COMPRESS)
                RemoveAll(image);
        }
        ASSERT_EQ(seam.boxes.size(), 2u);
        EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
        EXPECT_EQ(seam.boxes[1].text.str(), "Done!");
        EXPECT_TRUE(ReadAll(image) == original) << "the rejoined image differs";
        for (const std::string& file : Names())
            RemoveAll(dir / file);
    }
}

// The check box is read once per sector: ticking it mid-job cuts zeros from the next sector on,
// exactly as the engine does when its answer changes at that sector.
TEST_F(DialogTest, RemoveTrailingZerosIsReadLiveDuringTheJob)
{
    // Every sector is asked about (no zero sectors), so questions count sectors.
    const Bytes original = SyntheticImage(10 * 17, false);
    const fs::path image = dir / "v.bin";
    WriteAll(image, original);
    constexpr int TICKS_BEFORE = 3;
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Browse(dlg, image.string());
            UiInput::Click(dlg, IDC_COMPRESS);
            for (int i = 0; i < TICKS_BEFORE; ++i)
                seam.Tick();
            UiInput::Click(dlg, IDC_REMOVE_ZEROS);
            EXPECT_EQ(dlg.m_btnRemoveZeros.GetCheck(), BST_CHECKED);
            seam.TickUntilIdle(1000);
            dlg.EndDialog(IDCANCEL);
        });
    ASSERT_EQ(seam.boxes.size(), 1u);
    ASSERT_EQ(seam.boxes[0].text.str(), "Done!");

    Pair expected;
    int sector = 0;
    ASSERT_EQ(SplitBytes(original, expected, [&] { return sector++ >= TICKS_BEFORE * 17; }),
              JobOutcome::Succeeded);
    EXPECT_TRUE(ReadAll(image.string() + ".data") == expected.data);
    EXPECT_TRUE(ReadAll(image.string() + ".mode") == expected.mode);
    // Zeros were cut after the click, and only after it.
    Pair whole;
    ASSERT_EQ(SplitBytes(original, whole), JobOutcome::Succeeded);
    EXPECT_LT(expected.data.size(), whole.data.size());
}

// Each file that a command cannot open or create: the box with the fixed first line and, on the
// second, the file and the system's reason; a dialog left as it was (no timer, nothing shown,
// buttons unchanged, no file created), and nothing left open: with the cause gone, the same
// command runs. Files of 4 GiB are refused before any byte is read (sparse files here).
TEST_F(DialogTest, EachFileThatCannotBeOpenedGetsItsErrorBox)
{
    const fs::path image = NewImage("pair.bin");
    SplitOnDisk(image);
    fs::remove(image);
    const fs::path compressImage = NewImage("game.bin");
    fs::copy_file(dir / "pair.bin.mode", dir / "lonely.bin.mode");
    WriteAll(dir / "huge.bin", {});
    fs::resize_file(dir / "huge.bin", 0x100000000ull);
    WriteAll(dir / "huge pair.bin.mode", {});
    fs::resize_file(dir / "huge pair.bin.mode", 0x100000000ull);
    WriteAll(dir / "huge pair.bin.data", {});

    const std::string missing = MissingFileReason(dir / "nothing here");
    struct Case
    {
        fs::path input;
        int button;
        std::string refuse;
        const char* firstLine;
        fs::path file;
        const char* reason; ///< nullptr: the engine's own words
    };
    const Case cases[] = {
        {dir / "missing.bin", IDC_COMPRESS, "", "Couldn't open input file for compressing!",
         dir / "missing.bin", missing.c_str()},
        {compressImage, IDC_COMPRESS, "game.bin.data",
         "Couldn't open output file 1 (data) for compressing!", dir / "game.bin.data",
         "Permission denied"},
        {compressImage, IDC_COMPRESS, "game.bin.mode",
         "Couldn't open output file 2 (mode) for compressing!", dir / "game.bin.mode",
         "Permission denied"},
        {dir / "huge.bin", IDC_COMPRESS, "",
         "Couldn't compress: the input file is 4 GB or larger, more than the data and mode files "
         "can describe!",
         dir / "huge.bin", nullptr},
        {dir / "missing.bin.mode", IDC_DECOMPRESS, "",
         "Couldn't open output file 1 for decompressing!", dir / "missing.bin.mode",
         missing.c_str()},
        {dir / "lonely.bin.mode", IDC_DECOMPRESS, "",
         "Couldn't open output file 2 for decompressing!", dir / "lonely.bin.data",
         missing.c_str()},
        {dir / "pair.bin.mode", IDC_DECOMPRESS, "pair.bin",
         "Couldn't open cd image file for decompressing!", dir / "pair.bin", "Permission denied"},
        {dir / "huge pair.bin.mode", IDC_DECOMPRESS, "",
         "Couldn't decompress: the mode file is 4 GB or larger, more than a cd image file can be "
         "rebuilt from!",
         dir / "huge pair.bin.mode", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.firstLine);
        RefusingFileSystem files;
        files.refuse = c.refuse;
        seam.boxes.clear();
        const std::set<std::string> before = Names();
        CSplitDlg dlg(files);
        Run(dlg,
            [&]
            {
                Browse(dlg, c.input.string());
                UiInput::Click(dlg, c.button);
                ASSERT_EQ(seam.boxes.size(), 1u);
                const std::string text = seam.boxes[0].text.str();
                const std::string start =
                    std::string(c.firstLine) + "\r\n" + c.file.string() + ": ";
                EXPECT_EQ(text.substr(0, start.size()), start) << text;
                if (c.reason)
                    EXPECT_EQ(text.substr(std::min(start.size(), text.size())), c.reason);
                else
                    EXPECT_GT(text.size(), start.size()) << "no reason given";
                EXPECT_EQ(seam.boxes[0].caption.str(), "Error");
                EXPECT_TRUE(seam.Timers().empty());
                EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));
                EXPECT_TRUE(Enabled(dlg, c.button));
                EXPECT_EQ(Names(), before);

                if (!c.refuse.empty())
                {
                    files.refuse.clear();
                    UiInput::Click(dlg, c.button);
                    EXPECT_EQ(seam.boxes.size(), 1u);
                    seam.TickUntilIdle(1000);
                    ASSERT_EQ(seam.boxes.size(), 2u);
                    EXPECT_EQ(seam.boxes[1].text.str(), "Done!");
                }
                dlg.EndDialog(IDCANCEL);
            });
        for (const CString& output :
             CSplitJob::OutputsOf(c.button == IDC_COMPRESS, c.input.string()))
            if (!before.count(fs::path(output.str()).filename().string()))
                fs::remove(output.str());
    }
}

// An output that exists is replaced only after the user said Yes to "... already exists", one
// question that names every output there, No the default. No starts no job and changes nothing.
TEST_F(DialogTest, AnExistingOutputIsReplacedOnlyAfterYes)
{
    struct Case
    {
        const char* what;
        bool compress;
        std::vector<std::string> existing; ///< suffixes of the outputs there before
        int answer;
    };
    const Case cases[] = {
        {"compress, data file there, Yes", true, {".data"}, IDYES},
        {"compress, data file there, No", true, {".data"}, IDNO},
        {"compress, mode file there, Yes", true, {".mode"}, IDYES},
        {"compress, both there, Yes", true, {".data", ".mode"}, IDYES},
        {"compress, both there, No", true, {".data", ".mode"}, IDNO},
        {"decompress, image there, Yes", false, {""}, IDYES},
        {"decompress, image there, No", false, {""}, IDNO},
    };
    const Bytes original = SyntheticImage(60);
    Pair pair;
    ASSERT_EQ(SplitBytes(original, pair), JobOutcome::Succeeded);
    const Bytes users = {'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'};
    const fs::path image = dir / "game.bin";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PrepareInput(image, c.compress, original, pair);
        for (const std::string& suffix : c.existing)
            WriteAll(image.string() + suffix, users);
        const std::set<std::string> before = Names();
        const bool yes = c.answer == IDYES;
        const std::string input = c.compress ? image.string() : image.string() + ".mode";
        const int button = c.compress ? IDC_COMPRESS : IDC_DECOMPRESS;

        seam.boxes.clear();
        CSplitDlg dlg;
        Run(dlg,
            [&]
            {
                Browse(dlg, input);
                seam.onMessageBox = [&](const CapturedBox& box)
                { return box.buttons == BoxButtons::YesNo ? c.answer : IDOK; };
                UiInput::Click(dlg, button);
                EXPECT_EQ(!seam.Timers().empty(), yes);
                if (!yes)
                {
                    EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));
                    EXPECT_TRUE(Enabled(dlg, button));
                }
                seam.TickUntilIdle(1000);
                seam.onMessageBox = nullptr;
                dlg.EndDialog(IDCANCEL);
            });

        ASSERT_EQ(seam.boxes.size(), yes ? 2u : 1u);
        const CapturedBox& box = seam.boxes[0];
        EXPECT_EQ(box.text.str(),
                  c.existing.size() == 1
                      ? Question(image.string() + c.existing[0])
                      : Question(image.string() + c.existing[0], image.string() + c.existing[1]));
        EXPECT_EQ(box.buttons, BoxButtons::YesNo);
        EXPECT_EQ(box.defaultButton, IDNO);
        if (yes)
        {
            EXPECT_EQ(seam.boxes.back().text.str(), "Done!");
            if (c.compress)
            {
                EXPECT_TRUE(ReadAll(image.string() + ".data") == pair.data);
                EXPECT_TRUE(ReadAll(image.string() + ".mode") == pair.mode);
            }
            else
            {
                EXPECT_TRUE(ReadAll(image) == original);
            }
        }
        else
        {
            EXPECT_EQ(Names(), before);
            for (const std::string& suffix : c.existing)
                EXPECT_TRUE(ReadAll(image.string() + suffix) == users) << suffix;
        }
    }
}

// Yes replaces the file the question named, known by identity: another file put at that name
// while the box was open is never replaced, and the job does not start.
TEST_F(DialogTest, YesReplacesOnlyTheFileTheQuestionNamed)
{
    const Bytes original = SyntheticImage(20);
    Pair pair;
    ASSERT_EQ(SplitBytes(original, pair), JobOutcome::Succeeded);
    const fs::path image = dir / "game.bin";
    PrepareInput(image, true, original, pair);
    const std::string data = image.string() + ".data";
    WriteAll(data, {'o', 'l', 'd'});
    const Bytes stranger = {'n', 'e', 'w', ' ', 'f', 'i', 'l', 'e'};

    seam.boxes.clear();
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Browse(dlg, image.string());
            seam.onMessageBox = [&](const CapturedBox& box)
            {
                if (box.buttons != BoxButtons::YesNo)
                    return IDOK;
                // Another program moves the file away and puts a new one at its name before the
                // user answers (the old one stays, so the new one cannot reuse its identity).
                fs::rename(data, dir / "moved-away");
                WriteAll(data, stranger);
                return IDYES;
            };
            UiInput::Click(dlg, IDC_COMPRESS);
            EXPECT_TRUE(seam.Timers().empty());
            seam.onMessageBox = nullptr;
            dlg.EndDialog(IDCANCEL);
        });

    ASSERT_EQ(seam.boxes.size(), 2u);
    EXPECT_EQ(seam.boxes[1].caption.str(), "Error");
    EXPECT_NE(seam.boxes[1].text.str().find(data), std::string::npos) << seam.boxes[1].text.str();
    EXPECT_TRUE(ReadAll(data) == stranger);
    EXPECT_FALSE(fs::exists(image.string() + ".mode"));
}

// The inputs are opened before any question about the outputs: an input that cannot be read
// gets its error box, and outputs that exist are neither asked about nor touched.
TEST_F(DialogTest, AnInputThatCannotBeReadIsRefusedBeforeAnyQuestion)
{
    const std::string missing = MissingFileReason(dir / "nothing here");
    const fs::path image = dir / "game.bin";
    struct Case
    {
        const char* what;
        std::string input;
        int button;
        std::vector<std::string> present; ///< files there before: outputs, and inputs that are
        const char* firstLine;
        fs::path file;
    };
    const Case cases[] = {
        {"compress of a missing image",
         image.string(),
         IDC_COMPRESS,
         {"game.bin.data", "game.bin.mode"},
         "Couldn't open input file for compressing!",
         image},
        {"decompress of a missing mode file",
         image.string() + ".mode",
         IDC_DECOMPRESS,
         {"game.bin", "game.bin.data"},
         "Couldn't open output file 1 for decompressing!",
         image.string() + ".mode"},
        {"decompress of a pair without its data file",
         image.string() + ".mode",
         IDC_DECOMPRESS,
         {"game.bin", "game.bin.mode"},
         "Couldn't open output file 2 for decompressing!",
         image.string() + ".data"},
    };
    const Bytes users = {'m', 'i', 'n', 'e'};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const std::string& name : Names())
            RemoveAll(dir / name);
        for (const std::string& name : c.present)
            WriteAll(dir / name, users);
        seam.boxes.clear();
        seam.onMessageBox = [](const CapturedBox& box)
        { return box.buttons == BoxButtons::YesNo ? IDYES : IDOK; };
        CSplitDlg dlg;
        RunCommand(dlg, c.input, c.button);
        seam.onMessageBox = nullptr;

        ASSERT_EQ(seam.boxes.size(), 1u) << BoxTexts();
        EXPECT_EQ(seam.boxes[0].caption.str(), "Error");
        EXPECT_EQ(seam.boxes[0].text.str(),
                  std::string(c.firstLine) + "\r\n" + c.file.string() + ": " + missing);
        EXPECT_EQ(Names(), std::set<std::string>(c.present.begin(), c.present.end()));
        for (const std::string& name : c.present)
            EXPECT_TRUE(ReadAll(dir / name) == users) << name;
    }
}

// What cannot take an output is refused at set-up, before any step: a read-only file (even after
// Yes) and a folder (no question: there is nothing to replace). Nothing changes.
TEST_F(DialogTest, AnOutputThatCannotBeReplacedIsRefusedAtSetUp)
{
    struct Case
    {
        const char* what;
        bool compress;
        std::string suffix;
        bool folder;
        const char* firstLine;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only data file", true, ".data", false,
         "Couldn't open output file 1 (data) for compressing!", "it is read-only"},
        {"folder at the mode file's name", true, ".mode", true,
         "Couldn't open output file 2 (mode) for compressing!", "it is a folder"},
        {"read-only image", false, "", false, "Couldn't open cd image file for decompressing!",
         "it is read-only"},
        {"folder at the image's name", false, "", true,
         "Couldn't open cd image file for decompressing!", "it is a folder"},
    };
    const Bytes original = SyntheticImage(40);
    Pair pair;
    ASSERT_EQ(SplitBytes(original, pair), JobOutcome::Succeeded);
    const fs::path image = dir / "game.bin";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PrepareInput(image, c.compress, original, pair);
        const fs::path output = image.string() + c.suffix;
        if (c.folder)
        {
            fs::create_directory(output);
        }
        else
        {
            WriteAll(output, {1, 2, 3});
            fs::permissions(output, fs::perms::owner_read | fs::perms::group_read);
        }
        const std::set<std::string> before = Names();

        seam.boxes.clear();
        CSplitDlg dlg;
        Run(dlg,
            [&]
            {
                Browse(dlg, c.compress ? image.string() : image.string() + ".mode");
                seam.onMessageBox = [](const CapturedBox& box)
                { return box.buttons == BoxButtons::YesNo ? IDYES : IDOK; };
                UiInput::Click(dlg, c.compress ? IDC_COMPRESS : IDC_DECOMPRESS);
                EXPECT_TRUE(seam.Timers().empty()) << "a job runs";
                EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));
                seam.onMessageBox = nullptr;
                dlg.EndDialog(IDCANCEL);
            });
        ASSERT_EQ(seam.boxes.size(), c.folder ? 1u : 2u);
        if (!c.folder)
        {
            EXPECT_EQ(seam.boxes[0].text.str(), Question(output));
        }
        EXPECT_EQ(seam.boxes.back().caption.str(), "Error");
        EXPECT_EQ(seam.boxes.back().text.str(),
                  std::string(c.firstLine) + "\r\n" + output.string() + ": " + c.reason);
        EXPECT_EQ(Names(), before);
        if (!c.folder)
        {
            EXPECT_TRUE(ReadAll(output) == (Bytes{1, 2, 3}));
        }
    }
}

// Replacing is asked for per job: after a job that replaced, a file that appears at an output's
// name while the next job runs is not replaced; that job fails and leaves it as it is.
TEST_F(DialogTest, AFileThatAppearsDuringTheJobIsNotReplaced)
{
    const fs::path image = NewImage("game.bin");
    const fs::path dataFile = image.string() + ".data";
    WriteAll(dataFile, {9});
    const Bytes users = {'m', 'i', 'n', 'e'};
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            seam.onMessageBox = [](const CapturedBox& box)
            { return box.buttons == BoxButtons::YesNo ? IDYES : IDOK; };
            Command(dlg, image.string(), IDC_COMPRESS);
            ASSERT_EQ(seam.boxes.size(), 2u);
            ASSERT_EQ(seam.boxes[1].text.str(), "Done!");

            fs::remove(dataFile);
            fs::remove(image.string() + ".mode");
            Browse(dlg, image.string());
            UiInput::Click(dlg, IDC_COMPRESS);
            ASSERT_EQ(seam.boxes.size(), 2u) << "nothing to ask about";
            seam.Tick();
            WriteAll(dataFile, users);
            seam.TickUntilIdle(1000);
            seam.onMessageBox = nullptr;
            dlg.EndDialog(IDCANCEL);
        });
    ASSERT_EQ(seam.boxes.size(), 3u);
    EXPECT_EQ(seam.boxes[2].caption.str(), "Error");
    EXPECT_NE(seam.boxes[2].text.str().find(dataFile.string()), std::string::npos)
        << seam.boxes[2].text.str();
    EXPECT_TRUE(ReadAll(dataFile) == users);
    EXPECT_EQ(Names(), (std::set<std::string>{"game.bin", "game.bin.data"}));
}

// When the job's timer cannot start, the job is abandoned: an error box, no output and no
// temporary file, the dialog as before the command; the next try runs.
TEST_F(DialogTest, ATimerThatCannotStartEndsInAnErrorBoxWithNothingLeft)
{
    const fs::path image = NewImage("game.bin");
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Browse(dlg, image.string());
            seam.failTimers = true;
            UiInput::Click(dlg, IDC_COMPRESS);
            ASSERT_EQ(seam.boxes.size(), 1u);
            EXPECT_EQ(seam.boxes[0].text.str(), "Couldn't start the job's timer!");
            EXPECT_EQ(seam.boxes[0].caption.str(), "Error");
            EXPECT_EQ(Names(), std::set<std::string>{"game.bin"});
            EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));
            EXPECT_FALSE(Visible(dlg, IDC_STATUS));
            EXPECT_TRUE(Enabled(dlg, IDC_COMPRESS));
            EXPECT_FALSE(Enabled(dlg, IDC_DECOMPRESS));

            seam.failTimers = false;
            UiInput::Click(dlg, IDC_COMPRESS);
            seam.TickUntilIdle(1000);
            ASSERT_EQ(seam.boxes.size(), 2u);
            EXPECT_EQ(seam.boxes[1].text.str(), "Done!");
            dlg.EndDialog(IDCANCEL);
        });
}

TEST_F(DialogTest, ADamagedPairEndsWithAnErrorBoxAndNoImage)
{
    const fs::path image = NewImage("game.bin");
    SplitOnDisk(image);
    fs::remove(image);
    const fs::path dataFile = image.string() + ".data";
    fs::resize_file(dataFile, fs::file_size(dataFile) / 2);

    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Browse(dlg, image.string() + ".mode");
            UiInput::Click(dlg, IDC_DECOMPRESS);
            ASSERT_TRUE(seam.boxes.empty());
            seam.onMessageBox = [&](const CapturedBox&)
            {
                EXPECT_TRUE(seam.Timers().empty());
                EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));
                EXPECT_FALSE(Visible(dlg, IDC_STATUS));
                return IDOK;
            };
            seam.TickUntilIdle(1000);
            dlg.EndDialog(IDCANCEL);
        });
    ASSERT_EQ(seam.boxes.size(), 1u);
    EXPECT_EQ(seam.boxes[0].caption.str(), "Error");
    EXPECT_NE(seam.boxes[0].text.str().find(dataFile.string()), std::string::npos)
        << "the box should name the file: " << seam.boxes[0].text.str();
    EXPECT_EQ(Names(), (std::set<std::string>{"game.bin.data", "game.bin.mode"}));
}

TEST_F(DialogTest, DecompressChecksTheImageAgainstAChecksumFileBesideThePair)
{
    const Bytes original = SyntheticImage(40);
    CImageHashes hashes(HashSet::Sha1Only);
    hashes.Update(original.data(), original.size());
    const std::string sha1 = hashes.Finish().sha1.str();
    std::string other = sha1;
    other[0] = other[0] == '0' ? '1' : '0';
    const struct
    {
        const char* name;
        std::string checksumFile; ///< "/": a folder at its name
        bool done;
        const char* said;
    } cases[] = {
        {"matching", sha1 + "  game.bin\n", true, "Done!"},
        {"another image's", other + "  game.bin\n", false, sha1.c_str()},
        {"not a checksum file", "game.bin is fine\n", false, "checksum file cannot be used"},
        {"a folder at its name", "/", false, "checksum file cannot be used"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path image = dir / "game.bin";
        WriteAll(image, original);
        SplitOnDisk(image);
        fs::remove(image);
        const fs::path checksum = dir / "game.bin.sha1";
        if (c.checksumFile == "/")
            fs::create_directory(checksum);
        else
            WriteAll(checksum, Bytes(c.checksumFile.begin(), c.checksumFile.end()));
        seam.boxes.clear();
        CSplitDlg dlg;
        RunCommand(dlg, image.string() + ".mode", IDC_DECOMPRESS);
        ASSERT_EQ(seam.boxes.size(), 1u);
        EXPECT_EQ(seam.boxes[0].caption.str(), c.done ? "Done" : "Error");
        EXPECT_NE(seam.boxes[0].text.str().find(c.said), std::string::npos)
            << seam.boxes[0].text.str();
        EXPECT_EQ(fs::exists(image), c.done) << "an image that does not match is not written";
        fs::remove_all(checksum);
        for (const auto& name : Names())
            fs::remove(dir / name);
    }
}

// Each decompress checks against its own pair's checksum file: after a pair with one, a pair
// without one in the same window is rebuilt, not held to the first pair's checksum.
TEST_F(DialogTest, EachDecompressInAWindowChecksAgainstItsOwnChecksumFile)
{
    const fs::path first = NewImage("first.bin", 30);
    const fs::path second = NewImage("second.bin", 40);
    const Bytes firstImage = ReadAll(first);
    const Bytes secondImage = ReadAll(second);
    CImageHashes hashes(HashSet::Sha1Only);
    hashes.Update(firstImage.data(), firstImage.size());
    const std::string line = hashes.Finish().sha1.str() + "  first.bin\n";
    WriteAll(dir / "first.bin.sha1", Bytes(line.begin(), line.end()));
    for (const fs::path& image : {first, second})
    {
        SplitOnDisk(image);
        fs::remove(image);
    }

    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Command(dlg, first.string() + ".mode", IDC_DECOMPRESS);
            Command(dlg, second.string() + ".mode", IDC_DECOMPRESS);
            dlg.EndDialog(IDCANCEL);
        });
    ASSERT_EQ(seam.boxes.size(), 2u);
    EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
    EXPECT_EQ(seam.boxes[1].text.str(), "Done!");
    EXPECT_TRUE(ReadAll(first) == firstImage);
    EXPECT_TRUE(ReadAll(second) == secondImage);
}

TEST_F(DialogTest, AReadOnlyPairStillDecompresses)
{
    const fs::path image = NewImage("game.bin");
    const Bytes original = ReadAll(image);
    SplitOnDisk(image);
    fs::remove(image);
    for (const char* ext : {".mode", ".data"})
        fs::permissions(image.string() + ext, fs::perms::owner_read | fs::perms::group_read);

    CSplitDlg dlg;
    RunCommand(dlg, image.string() + ".mode", IDC_DECOMPRESS);
    ASSERT_EQ(seam.boxes.size(), 1u);
    EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
    EXPECT_TRUE(ReadAll(image) == original);
}

// Only the chosen file's extension decides: a .zorv file is unpacked (one that is no archive is
// refused with a box naming it, before anything changes), while a pair in a folder whose name
// holds "zorv" decompresses as a pair.
TEST_F(DialogTest, OnlyAFileNamedZorvIsTakenForAnArchive)
{
    fs::create_directories(dir / "zorv pairs");
    const fs::path image = dir / "zorv pairs" / "game.zorv.bin";
    WriteAll(image, SyntheticImage(30));
    SplitOnDisk(image);
    fs::remove(image);
    const fs::path notArchive = dir / "single.zorv";
    WriteAll(notArchive, Bytes(2352, 0));

    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Browse(dlg, notArchive.string());
            UiInput::Click(dlg, IDC_DECOMPRESS);
            ASSERT_EQ(seam.boxes.size(), 1u);
            EXPECT_EQ(seam.boxes[0].caption.str(), "Error");
            EXPECT_NE(seam.boxes[0].text.str().find(notArchive.string()), std::string::npos)
                << seam.boxes[0].text.str();
            EXPECT_TRUE(Enabled(dlg, IDC_DECOMPRESS));
            EXPECT_TRUE(seam.Timers().empty());
            EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));

            Command(dlg, image.string() + ".mode", IDC_DECOMPRESS);
            dlg.EndDialog(IDCANCEL);
        });
    ASSERT_EQ(seam.boxes.size(), 2u) << BoxTexts();
    EXPECT_EQ(seam.boxes[1].text.str(), "Done!");
    EXPECT_TRUE(fs::exists(image));
    EXPECT_TRUE(ReadAll(notArchive) == Bytes(2352, 0));
}

// Decompress of NAME.zorv, tick by tick: with no time to spare a tick, 17 sectors' worth of member
// bytes a tick as a rejoin, the bar over the members' total size, the rejoin's status text, then
// "Done!" and every member beside the archive, byte for byte.
TEST_F(DialogTest, AnArchiveIsUnpackedTickByTick)
{
    const auto files = WriteCueDisc(dir.path());
    PackOnDisk(dir / "game.cue");
    ULONGLONG total = 0;
    for (const auto& [name, bytes] : files)
        total += bytes.size();

    const ULONGLONG perTick = 17 * SECTOR_SIZE;

    CSplitDlg dlg;
    dlg.m_unpackTick = {};
    Run(dlg,
        [&]
        {
            Browse(dlg, (dir / "game.zorv").string());
            EXPECT_FALSE(Enabled(dlg, IDC_COMPRESS));
            UiInput::Click(dlg, IDC_DECOMPRESS);
            ASSERT_TRUE(seam.boxes.empty()) << BoxTexts();
            ExpectJustStarted(dlg, static_cast<DWORD>(total));
            seam.onMessageBox = [&](const CapturedBox&)
            {
                EXPECT_TRUE(seam.Timers().empty());
                EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));
                return IDOK;
            };
            const int ticks = TickWhileRunning(
                [&](int tick)
                {
                    const auto expected = static_cast<DWORD>(std::min(perTick * tick, total));
                    ASSERT_EQ(ProgressPos(dlg), expected) << "tick " << tick;
                    ASSERT_EQ(Text(dlg, IDC_STATUS), Status("ReJoining", expected, total))
                        << "tick " << tick;
                });
            EXPECT_EQ(ticks, static_cast<int>((total + perTick - 1) / perTick));
            seam.onMessageBox = nullptr;
            dlg.EndDialog(IDCANCEL);
        });
    ASSERT_EQ(seam.boxes.size(), 1u) << BoxTexts();
    EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
    EXPECT_EQ(Names(), (std::set<std::string>{"game.bin", "game.cue", "game.zorv"}));
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(ReadAll(dir / name) == bytes) << name << " differs";
}

// A cue sheet given to the window: Compress packs the disc it describes into NAME.zorv (no pair
// of the text file), with the bar over the members' bytes; Decompress of that gives it back.
TEST_F(DialogTest, ACueSheetIsPackedByCompressAndComesBackByDecompress)
{
    const auto files = WriteCueDisc(dir.path());
    ULONGLONG total = 0;
    for (const auto& [name, bytes] : files)
        total += bytes.size();
    // Any case of the extension: the name is what Pack takes for a cue sheet.
    fs::remove(dir / "game.cue");
    WriteAll(dir / "game.CUE", files[0].second);

    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Browse(dlg, (dir / "game.CUE").string());
            UiInput::Click(dlg, IDC_COMPRESS);
            ASSERT_TRUE(seam.boxes.empty()) << BoxTexts();
            ExpectJustStarted(dlg, static_cast<DWORD>(total));
            DWORD previous = 0;
            TickWhileRunning(
                [&](int tick)
                {
                    const DWORD pos = ProgressPos(dlg);
                    ASSERT_GE(pos, previous) << "tick " << tick;
                    ASSERT_EQ(Text(dlg, IDC_STATUS), Status("Packing", pos, total))
                        << "tick " << tick;
                    previous = pos;
                });
            ASSERT_EQ(seam.boxes.size(), 1u);
            EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
            EXPECT_EQ(Names(), (std::set<std::string>{"game.CUE", "game.bin", "game.zorv"}));

            fs::remove(dir / "game.CUE");
            fs::remove(dir / "game.bin");
            // An archive, too, is known by its name in any case. Written anew, as a rename
            // that changes only the case keeps the old name on a case-blind file system.
            const Bytes archive = ReadAll(dir / "game.zorv");
            fs::remove(dir / "game.zorv");
            WriteAll(dir / "game.ZORV", archive);
            Command(dlg, (dir / "game.ZORV").string(), IDC_DECOMPRESS);
            dlg.EndDialog(IDCANCEL);
        });
    ASSERT_EQ(seam.boxes.size(), 2u) << BoxTexts();
    EXPECT_EQ(seam.boxes[1].text.str(), "Done!");
    EXPECT_EQ(Names(), (std::set<std::string>{"game.CUE", "game.bin", "game.ZORV"}));
    EXPECT_TRUE(ReadAll(dir / "game.CUE") == files[0].second);
    EXPECT_TRUE(ReadAll(dir / "game.bin") == files[1].second);
}

// Members (or an archive) that exist get one question naming them all, No the default: No writes
// nothing, Yes replaces them and the job runs to "Done!".
TEST_F(DialogTest, ExistingMembersOrArchiveAreReplacedOnlyAfterYes)
{
    struct Case
    {
        const char* what;
        bool pack;
        std::vector<std::string> existing;
        int answer;
    };
    const Case cases[] = {
        {"unpack, image there, No", false, {"game.bin"}, IDNO},
        {"unpack, image there, Yes", false, {"game.bin"}, IDYES},
        {"unpack, both there, Yes", false, {"game.cue", "game.bin"}, IDYES},
        {"pack, archive there, No", true, {"game.zorv"}, IDNO},
        {"pack, archive there, Yes", true, {"game.zorv"}, IDYES},
    };
    const Bytes users = {'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const std::string& name : Names())
            RemoveAll(dir / name);
        const auto files = WriteCueDisc(dir.path());
        if (!c.pack)
            PackOnDisk(dir / "game.cue");
        for (const std::string& name : c.existing)
            WriteAll(dir / name, users);
        const std::set<std::string> before = Names();
        const bool yes = c.answer == IDYES;

        seam.boxes.clear();
        seam.onMessageBox = [&](const CapturedBox& box)
        { return box.buttons == BoxButtons::YesNo ? c.answer : IDOK; };
        CSplitDlg dlg;
        RunCommand(dlg, (dir / (c.pack ? "game.cue" : "game.zorv")).string(),
                   c.pack ? IDC_COMPRESS : IDC_DECOMPRESS);
        seam.onMessageBox = nullptr;

        ASSERT_EQ(seam.boxes.size(), yes ? 2u : 1u) << BoxTexts();
        EXPECT_EQ(seam.boxes[0].text.str(),
                  c.existing.size() == 1 ? Question(dir / c.existing[0])
                                         : Question(dir / c.existing[0], dir / c.existing[1]));
        EXPECT_EQ(seam.boxes[0].buttons, BoxButtons::YesNo);
        EXPECT_EQ(seam.boxes[0].defaultButton, IDNO);
        if (!yes)
        {
            EXPECT_EQ(Names(), before);
            for (const std::string& name : c.existing)
                EXPECT_TRUE(ReadAll(dir / name) == users) << name;
            continue;
        }
        EXPECT_EQ(seam.boxes[1].text.str(), "Done!");
        if (c.pack)
        {
            // The new archive holds the disc.
            for (const auto& [name, bytes] : files)
                fs::remove(dir / name);
            std::vector<CString> written;
            const ArchiveResult unpacked =
                Unpack(CFileSystem::Disk(), (dir / "game.zorv").string(), {}, {}, written);
            ASSERT_TRUE(unpacked.Succeeded()) << unpacked.message.str();
        }
        for (const auto& [name, bytes] : files)
            EXPECT_TRUE(ReadAll(dir / name) == bytes) << name << " differs";
    }
}

// A member (or an archive) that cannot be created ends the job in the "Error" box naming it and
// the system's reason, through the window's own file system; nothing stays behind.
TEST_F(DialogTest, AMemberOrArchiveThatCannotBeCreatedEndsInAnErrorBox)
{
    fs::create_directory(dir / "archive");
    WriteCueDisc(dir / "archive");
    PackOnDisk(dir / "archive" / "game.cue");
    fs::create_directory(dir / "disc");
    WriteCueDisc(dir / "disc");
    struct Case
    {
        fs::path input;
        int button;
        fs::path refused;
    };
    const Case cases[] = {
        {dir / "archive" / "game.zorv", IDC_DECOMPRESS, dir / "archive" / "game.bin"},
        {dir / "disc" / "game.cue", IDC_COMPRESS, dir / "disc" / "game.zorv"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.refused.string());
        const std::set<std::string> before = NamesIn(c.input.parent_path());
        RefusingFileSystem files;
        files.refuse = c.refused.filename().string();
        seam.boxes.clear();
        CSplitDlg dlg(files);
        RunCommand(dlg, c.input.string(), c.button);
        ASSERT_EQ(seam.boxes.size(), 1u) << BoxTexts();
        EXPECT_EQ(seam.boxes[0].caption.str(), "Error");
        const std::string text = seam.boxes[0].text.str();
        EXPECT_NE(text.find(c.refused.string()), std::string::npos) << text;
        EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
        EXPECT_EQ(NamesIn(c.input.parent_path()), before);
    }
}

// A damaged archive (one byte of a chunk changed) ends in the "Error" box naming the member and
// where in it; no member and no temporary file stays.
TEST_F(DialogTest, ADamagedArchiveEndsWithAnErrorBoxNamingTheMember)
{
    WriteCueDisc(dir.path());
    PackOnDisk(dir / "game.cue");
    const fs::path archive = dir / "game.zorv";
    CArchiveReader reader;
    ASSERT_EQ(reader.Open(archive.string()), ArchiveOutcome::Succeeded)
        << reader.GetErrorText().str();
    // A chunk of the image's, half-way through it.
    std::vector<ChunkEntry> imageChunks;
    for (UINT k = 0; k < reader.GetExtentCount(); ++k)
    {
        ExtentEntry e;
        ASSERT_TRUE(reader.GetExtent(k, e)) << reader.GetErrorText().str();
        if (reader.GetMembers()[e.member].name == "game.bin" && e.a.stored > 0)
            imageChunks.push_back(e.a);
    }
    ASSERT_GT(imageChunks.size(), 2u);
    const ChunkEntry chunk = imageChunks[imageChunks.size() / 2];
    reader.Close();
    Bytes bytes = ReadAll(archive);
    bytes[static_cast<std::size_t>(chunk.offset + chunk.stored / 2)] ^= 0x40;
    WriteAll(archive, bytes);

    CSplitDlg dlg;
    RunCommand(dlg, archive.string(), IDC_DECOMPRESS);
    ASSERT_EQ(seam.boxes.size(), 1u) << BoxTexts();
    EXPECT_EQ(seam.boxes[0].caption.str(), "Error");
    const std::string text = seam.boxes[0].text.str();
    EXPECT_NE(text.find("\"game.bin\""), std::string::npos) << text;
    EXPECT_NE(text.find("sectors"), std::string::npos) << text;
    EXPECT_EQ(Names(), std::set<std::string>{"game.zorv"});
}

// During a job Browse updates the path but leaves both job buttons disabled; at the end they
// follow that Browse, and without one they stay disabled.
TEST_F(DialogTest, BrowseDuringAJobTakesEffectWhenItEnds)
{
    const fs::path image = NewImage("game.bin");
    struct Case
    {
        std::optional<std::string> browsed;
        bool compress;
        bool decompress;
    };
    const Case cases[] = {
        {std::nullopt, false, false},
        {"/images/other.bin.mode", false, true},
        {"/images/other.img", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.browsed.value_or("no browse"));
        seam.boxes.clear();
        CSplitDlg dlg;
        Run(dlg,
            [&]
            {
                Browse(dlg, image.string());
                UiInput::Click(dlg, IDC_COMPRESS);
                seam.Tick();
                if (c.browsed)
                {
                    Browse(dlg, *c.browsed);
                    EXPECT_EQ(Text(dlg, IDC_INPUT_FILE), *c.browsed);
                    EXPECT_FALSE(Enabled(dlg, IDC_COMPRESS));
                    EXPECT_FALSE(Enabled(dlg, IDC_DECOMPRESS));
                    // A click on a disabled button does nothing.
                    UiInput::Click(dlg, c.decompress ? IDC_DECOMPRESS : IDC_COMPRESS);
                    EXPECT_TRUE(seam.boxes.empty());
                }
                seam.TickUntilIdle(1000);
                ASSERT_EQ(seam.boxes.size(), 1u);
                EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
                EXPECT_EQ(Enabled(dlg, IDC_COMPRESS), c.compress);
                EXPECT_EQ(Enabled(dlg, IDC_DECOMPRESS), c.decompress);
                dlg.EndDialog(IDCANCEL);
            });
        fs::remove(image.string() + ".data");
        fs::remove(image.string() + ".mode");
    }
}

// The close box, Escape, and Enter away from a push button close the dialog, also mid-job; the
// job is abandoned: no output under its final name and no temporary file. So for a split, an
// unpack and a pack.
TEST_F(DialogTest, ClosingMidJobLeavesNoOutput)
{
    const fs::path image = NewImage("game.bin");
    fs::create_directory(dir / "disc");
    // The pack runs on a thread of its own: a disc large enough that it is still at work long
    // after the two ticks below.
    WriteCueDisc(dir / "disc", 4000);
    fs::create_directory(dir / "archive");
    WriteCueDisc(dir / "archive");
    PackOnDisk(dir / "archive" / "game.cue");
    struct Job
    {
        fs::path input;
        int button;
    };
    const Job jobs[] = {
        {image, IDC_COMPRESS},
        {dir / "archive" / "game.zorv", IDC_DECOMPRESS},
        {dir / "disc" / "game.cue", IDC_COMPRESS},
    };
    struct Case
    {
        const char* how;
        std::function<void(CSplitDlg&)> close;
        INT_PTR result;
    };
    const Case cases[] = {
        {"close box", [](CSplitDlg& d) { UiInput::ClickCloseBox(d); }, IDCANCEL},
        {"Escape", [](CSplitDlg& d) { UiInput::PressKey(d, UiInput::Key::Escape); }, IDCANCEL},
        {"Enter in the edit control",
         [](CSplitDlg& d)
         {
             UiInput::Focus(d, IDC_INPUT_FILE);
             UiInput::PressKey(d, UiInput::Key::Enter);
         },
         IDOK},
        {"Enter on the check box",
         [](CSplitDlg& d)
         {
             UiInput::Focus(d, IDC_REMOVE_ZEROS);
             UiInput::PressKey(d, UiInput::Key::Enter);
         },
         IDOK},
    };
    for (const Job& job : jobs)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(job.input.string() + ", " + c.how);
            const fs::path folder = job.input.parent_path();
            const std::set<std::string> before = NamesIn(folder);
            CSplitDlg dlg;
            dlg.m_unpackTick = {}; // 17 sectors a tick: an unpack still runs after two
            INT_PTR result = 0;
            std::set<std::string> midJob;
            seam.onModal = [&](CDialog&)
            {
                Browse(dlg, job.input.string());
                UiInput::Click(dlg, job.button);
                seam.Tick();
                seam.Tick();
                midJob = NamesIn(folder);
                c.close(dlg);
            };
            result = dlg.DoModal();
            EXPECT_EQ(result, c.result);
            EXPECT_GT(midJob.size(), before.size()) << "the job had written nothing";
            EXPECT_TRUE(seam.Timers().empty());
            EXPECT_TRUE(seam.boxes.empty()) << BoxTexts();
            EXPECT_EQ(NamesIn(folder), before);
            // Data exchange on OK read the path back from the edit control.
            EXPECT_EQ(dlg.m_strInputFile.str(), job.input.string());
        }
}

TEST_F(DialogTest, EnterOnAPushButtonPressesItInsteadOfClosing)
{
    CSplitDlg dlg;
    int asked = 0;
    Run(dlg,
        [&]
        {
            seam.onFileDialog = [&](const FileDialogRequest&)
            {
                ++asked;
                return std::optional<CString>();
            };
            UiInput::Focus(dlg, IDC_BROWSE);
            UiInput::PressKey(dlg, UiInput::Key::Enter);
            EXPECT_EQ(asked, 1);
            EXPECT_TRUE(dlg.IsWindowVisible());
            dlg.EndDialog(IDCANCEL);
        });
}

// The system menu carries the About item; Linux has it as the context menu of the background,
// by right click, Shift+F10 or the Menu key.
TEST_F(DialogTest, TheAboutItemOpensTheAboutBoxFromTheContextMenu)
{
    struct Case
    {
        const char* how;
        std::function<void(CSplitDlg&)> open;
    };
    const Case cases[] = {
        {"right click", [](CSplitDlg& d) { UiInput::RightClick(d, 5, 120); }},
#ifndef _WIN32
        // On Windows these keys open the focused control's own menu (the edit control's), and
        // the system menu is the one of the title bar.
        {"Shift+F10", [](CSplitDlg& d) { UiInput::PressKey(d, UiInput::Key::F10, true); }},
        {"Menu key", [](CSplitDlg& d) { UiInput::PressKey(d, UiInput::Key::Menu); }},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        std::vector<MenuEntry> offered;
        seam.onMenu = [&](const std::vector<MenuEntry>& entries)
        {
            offered = entries;
            return UINT{IDM_ABOUTBOX};
        };
        std::vector<std::string> about;
        otherDialog = [&](CDialog& shown)
        {
            about.push_back(shown.GetWindowTextA().str());
            for (int id : {IDOK})
                about.push_back(shown.GetDlgItem(id)->GetWindowTextA().str());
            // The template makes OK the default push button, and it looks it.
            EXPECT_TRUE(UiInput::IsDrawnAsDefault(shown, IDOK));
            UiInput::PressKey(shown, UiInput::Key::Enter);
        };
        CSplitDlg dlg;
        Run(dlg,
            [&]
            {
                c.open(dlg);
                dlg.EndDialog(IDCANCEL);
            });
        ASSERT_GE(offered.size(), 2u);
        EXPECT_EQ(offered[offered.size() - 2].id, 0u);
        EXPECT_EQ(offered.back().id, 0x0010u);
        EXPECT_EQ(offered.back().text.str(), "&About ZORV...");
        EXPECT_EQ(about, (std::vector<std::string>{"About ZORV", "OK"}));
    }
}

TEST_F(DialogTest, WithoutString101TheSystemMenuGetsNoAboutItem)
{
    if (UiInput::BackendUnderTest().ModuleString(IDS_ABOUTBOX))
        GTEST_SKIP() << "this backend loads string 101 from the program's executable, which a test "
                        "cannot take it out of";
    ResourceTable table = *ZorvResources();
    table.strings = {};
    AfxSetResourceHandle(&table);
    std::vector<MenuEntry> offered;
    seam.onMenu = [&](const std::vector<MenuEntry>& entries)
    {
        offered = entries;
        return UINT{0};
    };
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            UiInput::RightClick(dlg, 5, 120);
            dlg.EndDialog(IDCANCEL);
        });
    AfxSetResourceHandle(ZorvResources());
    ASSERT_FALSE(offered.empty());
    for (const MenuEntry& entry : offered)
        EXPECT_NE(entry.id, 0x0010u);
}

// A modal box has its own loop, and the job's timer goes on in it: the job finishes while the
// About box is open, and its "Done!" box appears over it.
TEST_F(DialogTest, AJobKeepsRunningWhileTheAboutBoxIsOpen)
{
    const fs::path image = NewImage("game.bin");
    bool aboutOpenAtDone = false;
    otherDialog = [&](CDialog& about)
    {
        seam.onMessageBox = [&](const CapturedBox&)
        {
            aboutOpenAtDone = about.m_hWnd != nullptr && about.IsWindowVisible();
            return IDOK;
        };
        seam.TickUntilIdle(1000);
        about.EndDialog(IDOK);
    };
    seam.onMenu = [](const std::vector<MenuEntry>&) { return UINT{IDM_ABOUTBOX}; };
    CSplitDlg dlg;
    DWORD positionWhenOpened = 0;
    Run(dlg,
        [&]
        {
            Browse(dlg, image.string());
            UiInput::Click(dlg, IDC_COMPRESS);
            seam.Tick();
            positionWhenOpened = dlg.m_job.GetPosition();
            UiInput::RightClick(dlg, 5, 120);
            dlg.EndDialog(IDCANCEL);
        });
    EXPECT_EQ(positionWhenOpened, 17u * 2352u);
    ASSERT_EQ(seam.boxes.size(), 1u);
    EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
    EXPECT_TRUE(aboutOpenAtDone);
    EXPECT_TRUE(fs::exists(image.string() + ".mode"));
}

// Dialog units become pixels through the template font's base units, so every control keeps the
// template's place relative to the client area.
TEST_F(DialogTest, ControlsKeepTheTemplateProportions)
{
    const DialogTemplate* tmpl = FindDialogTemplate(ZorvResources(), IDD_MAIN_DIALOG);
    ASSERT_NE(tmpl, nullptr);
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            CRect client;
            dlg.GetClientRect(&client);
            const double ux = client.Width() / double(tmpl->cx);
            const double uy = client.Height() / double(tmpl->cy);
            // Base units are about twice as high as wide; a dialog unit is a quarter of the width
            // and an eighth of the height, so about square.
            EXPECT_NEAR(ux / uy, 1.0, 0.35);
            for (const ControlTemplate& control : tmpl->controls)
            {
                if (control.id <= 0)
                    continue;
                SCOPED_TRACE(control.id);
                const CRect rect = UiInput::ControlRect(dlg, control.id);
                EXPECT_NEAR(rect.left, control.x * ux, 1.5);
                EXPECT_NEAR(rect.top, control.y * uy, 1.5);
                EXPECT_NEAR(rect.Height(), control.cy * uy, 1.5);
                EXPECT_GE(rect.Width() + 1.5, control.cx * ux);
            }
            dlg.EndDialog(IDCANCEL);
        });
}

// Minimized, the window paints its icon centred in the client area.
TEST_F(DialogTest, MinimizedTheWindowPaintsItsIconCentred)
{
    const IconResource* icon = FindIconResource(ZorvResources(), IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    const IconImage& big = icon->images[0];
    ASSERT_EQ(big.size, 32);
    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            dlg.SendMessageA(WM_SYSCOMMAND, SC_MINIMIZE);
            ASSERT_TRUE(dlg.IsIconic());
            const UiInput::Pixels pixels = UiInput::Render(dlg);
            ASSERT_GE(pixels.width, 32);
            ASSERT_GE(pixels.height, 32);
            const int x0 = (pixels.width - 32 + 1) / 2;
            const int y0 = (pixels.height - 32 + 1) / 2;
            int compared = 0;
            for (int y = 0; y < 32; ++y)
            {
                for (int x = 0; x < 32; ++x)
                {
                    const char ch = big.rows[y][x];
                    if (ch == '.')
                        continue;
                    const int index = ch >= 'a' ? ch - 'a' + 10 : ch - '0';
                    ASSERT_EQ(pixels.At(x0 + x, y0 + y), ZorvResources()->palette[index])
                        << "at " << x << "," << y;
                    ++compared;
                }
            }
            EXPECT_GT(compared, 400);
            // The controls are not painted over it: the background around is uniform.
            EXPECT_EQ(pixels.At(2, 2), pixels.At(pixels.width - 3, pixels.height - 3));
            EXPECT_EQ(dlg.SendMessageA(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(dlg.m_hIcon));
            dlg.EndDialog(IDCANCEL);
        });
}

} // namespace
