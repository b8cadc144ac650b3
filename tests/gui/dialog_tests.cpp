// The real main dialog, driven through the layer's test seam on Qt's offscreen platform: file
// dialog answers, captured message boxes and timer ticks on demand, with real clicks and keys.

#include "app/split_dlg.h"
#include "platform/ui/test_input.h"
#include "platform/ui/test_seam.h"
#include "res/resources.h"
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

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
std::string Status(const char* verb, DWORD pos, DWORD total)
{
    CString text;
    text.Format("%s:\r\n%i out of %i", verb, static_cast<int>(pos), static_cast<int>(total));
    return text.str();
}
bool NoPartials(const fs::path& dir)
{
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().string().find(".part") != std::string::npos)
            return false;
    return true;
}

/// The disk, except that opening a path that ends with `refuse` fails.
class RefusingFileSystem final : public CFileSystem
{
public:
    std::string refuse;

    std::unique_ptr<CFile> NewFile() override { return std::make_unique<RefusingFile>(*this); }
    bool Rename(const char* from, const char* to) override { return Disk().Rename(from, to); }
    bool Remove(const char* path) override { return Disk().Remove(path); }
    bool Exists(const char* path) override { return Disk().Exists(path); }

private:
    class RefusingFile final : public CFile
    {
    public:
        explicit RefusingFile(RefusingFileSystem& fs) : m_fs(fs) {}
        BOOL Open(const char* fileName, UINT openFlags) override
        {
            const std::string name = fileName;
            const std::string& refuse = m_fs.refuse;
            if (!refuse.empty() && name.size() >= refuse.size() &&
                name.compare(name.size() - refuse.size(), refuse.size(), refuse) == 0)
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

    /// Copies a real image into the scratch folder.
    fs::path Image(const fs::path& dataDir, const std::string& name)
    {
        fs::copy_file(dataDir / name, dir / name);
        return dir / name;
    }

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
    // The extension is the text after the last dot of the file name, compared case-sensitively.
    constexpr Case CASES[] = {
        {"/images/game.bin", true},        {"/images/game.img", true},
        {"/images/game.bin.mode", false},  {"/images/single.zorv", false},
        {"/images/disc.MODE", true},       {"/images/noextension", true},
        {"/images/pairs.mode/disc", true}, {"/images/zorv/game.bin", true},
    };
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.path);
        CSplitDlg dlg;
        Run(dlg,
            [&]
            {
                Browse(dlg, std::string(c.path));
                EXPECT_EQ(Text(dlg, IDC_INPUT_FILE), c.path);
                EXPECT_EQ(dlg.m_strInputFile.str(), c.path);
                EXPECT_EQ(Enabled(dlg, IDC_COMPRESS), c.compress);
                EXPECT_EQ(Enabled(dlg, IDC_DECOMPRESS), !c.compress);
                dlg.EndDialog(IDCANCEL);
            });
    }
    EXPECT_TRUE(lastRequest.open);
    EXPECT_EQ(lastRequest.filter.str(), "All Acceptable Files|*.img;*.bin;*.mode;*.zorv||");
    EXPECT_TRUE(lastRequest.flags & OFN_HIDEREADONLY);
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

// Compress then Decompress each real image through the window, tick by tick: progress range and
// position, status text after every tick, the final box, the files, and the buttons after.
TEST_F(DialogTest, CompressThenDecompressEachRealImageTickByTick)
{
    REQUIRE_TESTDATA(data);
    for (const char* name : REAL_IMAGES)
    {
        SCOPED_TRACE(name);
        const fs::path image = Image(data, name);
        const Bytes original = ReadAll(image);
        const auto total = static_cast<DWORD>(original.size());
        const DWORD sectors = total / 2352;
        seam.boxes.clear();

        CSplitDlg dlg;
        Run(dlg,
            [&]
            {
                Browse(dlg, image.string());
                UiInput::Click(dlg, IDC_COMPRESS);
                ASSERT_TRUE(seam.boxes.empty()) << seam.boxes[0].text.str();
                EXPECT_FALSE(Enabled(dlg, IDC_COMPRESS));
                EXPECT_FALSE(Enabled(dlg, IDC_DECOMPRESS));
                EXPECT_TRUE(Visible(dlg, IDC_PROGRESS));
                EXPECT_TRUE(Visible(dlg, IDC_STATUS));
                EXPECT_EQ(Text(dlg, IDC_STATUS), "");
                EXPECT_EQ(ProgressHigh(dlg), total);
                EXPECT_EQ(ProgressPos(dlg), 0u);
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
                int ticks = 0;
                while (seam.boxes.empty() && ticks < 1000)
                {
                    seam.Tick();
                    ++ticks;
                    if (!seam.boxes.empty())
                        break;
                    const DWORD expected = std::min<DWORD>(17u * ticks, sectors) * 2352u;
                    ASSERT_EQ(ProgressPos(dlg), expected) << "tick " << ticks;
                    ASSERT_EQ(Text(dlg, IDC_STATUS), Status("Splitting", expected, total))
                        << "tick " << ticks;
                }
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

        const fs::path mode = image.string() + ".mode";
        ASSERT_TRUE(fs::exists(image.string() + ".data"));
        ASSERT_TRUE(fs::exists(mode));
        EXPECT_TRUE(NoPartials(dir.path()));
        if (std::string(name) == "isofs-m1.bin")
        {
            // Intact Mode 1 sectors: 2048 bytes of payload and a one-byte record each.
            EXPECT_EQ(fs::file_size(image.string() + ".data"), sectors * 2048u);
            EXPECT_EQ(fs::file_size(mode), sectors);
        }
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
                int ticks = 0;
                while (seam.boxes.empty() && ticks < 1000)
                {
                    seam.Tick();
                    ++ticks;
                    if (!seam.boxes.empty())
                        break;
                    const DWORD pos = ProgressPos(rejoin);
                    ASSERT_GT(pos, previous);
                    ASSERT_EQ(Text(rejoin, IDC_STATUS), Status("ReJoining", pos, modeTotal));
                    previous = pos;
                }
                EXPECT_EQ(ticks, static_cast<int>((sectors + 16) / 17));
                ASSERT_EQ(seam.boxes.size(), 1u);
                EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
                EXPECT_FALSE(Enabled(rejoin, IDC_COMPRESS));
                EXPECT_FALSE(Enabled(rejoin, IDC_DECOMPRESS));
                rejoin.EndDialog(IDCANCEL);
            });
        ASSERT_TRUE(fs::exists(image));
        EXPECT_TRUE(ReadAll(image) == original) << "the rejoined image differs";
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
    }
}

// The check box is read once per sector: ticking it mid-job cuts zeros from the next sector on,
// exactly as the engine does when its answer changes at that sector.
TEST_F(DialogTest, RemoveTrailingZerosIsReadLiveDuringTheJob)
{
    REQUIRE_TESTDATA(data);
    const fs::path image = Image(data, "videocd.bin");
    constexpr int TICKS_BEFORE = 20;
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

    CMemoryFileSystem memory;
    memory.Put("v.bin", ReadAll(image));
    TestJob job(memory);
    int sector = 0;
    job.removeZeros = [&] { return sector++ >= TICKS_BEFORE * 17; };
    ASSERT_EQ(job.BeginSplit("v.bin"), JobSetup::Ok);
    RunToEnd(job);
    Bytes dataBytes, modeBytes;
    ASSERT_TRUE(memory.Get("v.bin.data", dataBytes));
    ASSERT_TRUE(memory.Get("v.bin.mode", modeBytes));
    EXPECT_TRUE(ReadAll(image.string() + ".data") == dataBytes);
    EXPECT_TRUE(ReadAll(image.string() + ".mode") == modeBytes);
}

// Each failure to open a file: the box, and a dialog left as it was (no timer, nothing shown,
// buttons unchanged, no temporary file left behind).
TEST_F(DialogTest, EachFileThatCannotBeOpenedGetsItsErrorBox)
{
    REQUIRE_TESTDATA(data);
    const fs::path image = Image(data, "isofs-m1.bin");
    // A pair to decompress, made through the engine.
    {
        TestJob job;
        ASSERT_EQ(job.BeginSplit(image.string()), JobSetup::Ok);
        RunToEnd(job);
    }
    const std::string pair = image.string() + ".mode";
    fs::copy_file(image.string() + ".mode", dir / "lonely.bin.mode");

    struct Case
    {
        std::string input;
        int button;
        std::string refuse;
        const char* message;
    };
    const Case cases[] = {
        {(dir / "missing.bin").string(), IDC_COMPRESS, "",
         "Couldn't open input file for compressing!"},
        {image.string(), IDC_COMPRESS, ".data.part",
         "Couldn't open output file 1 (data) for compressing!"},
        {image.string(), IDC_COMPRESS, ".mode.part",
         "Couldn't open output file 2 (mode) for compressing!"},
        {(dir / "missing.bin.mode").string(), IDC_DECOMPRESS, "",
         "Couldn't open output file 1 for decompressing!"},
        {(dir / "lonely.bin.mode").string(), IDC_DECOMPRESS, "",
         "Couldn't open output file 2 for decompressing!"},
        {pair, IDC_DECOMPRESS, ".bin.part", "Couldn't open cd image file for decompressing!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        RefusingFileSystem files;
        files.refuse = c.refuse;
        seam.boxes.clear();
        CSplitDlg dlg(files);
        Run(dlg,
            [&]
            {
                Browse(dlg, c.input);
                UiInput::Click(dlg, c.button);
                ASSERT_EQ(seam.boxes.size(), 1u);
                EXPECT_EQ(seam.boxes[0].text.str(), c.message);
                EXPECT_EQ(seam.boxes[0].caption.str(), "Error");
                EXPECT_TRUE(seam.Timers().empty());
                EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));
                EXPECT_TRUE(Enabled(dlg, c.button));
                EXPECT_TRUE(NoPartials(dir.path()));

                // With the cause gone, the same command runs: nothing was left open.
                if (!c.refuse.empty())
                {
                    files.refuse.clear();
                    seam.onMessageBox = nullptr;
                    UiInput::Click(dlg, c.button);
                    EXPECT_EQ(seam.boxes.size(), 1u);
                    seam.TickUntilIdle(1000);
                    ASSERT_EQ(seam.boxes.size(), 2u);
                    EXPECT_EQ(seam.boxes[1].text.str(), "Done!");
                }
                dlg.EndDialog(IDCANCEL);
            });
    }
}

TEST_F(DialogTest, ADamagedPairEndsWithAnErrorBoxAndNoImage)
{
    REQUIRE_TESTDATA(data);
    const fs::path image = Image(data, "videocd.bin");
    {
        TestJob job;
        ASSERT_EQ(job.BeginSplit(image.string()), JobSetup::Ok);
        RunToEnd(job);
    }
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
    EXPECT_NE(seam.boxes[0].text.str(), "Done!");
    EXPECT_NE(seam.boxes[0].text.str().find(".data"), std::string::npos)
        << "the box should name the file: " << seam.boxes[0].text.str();
    EXPECT_FALSE(fs::exists(image));
    EXPECT_TRUE(NoPartials(dir.path()));
}

TEST_F(DialogTest, AReadOnlyPairStillDecompresses)
{
    REQUIRE_TESTDATA(data);
    const fs::path image = Image(data, "isofs-m1.bin");
    const Bytes original = ReadAll(image);
    {
        TestJob job;
        ASSERT_EQ(job.BeginSplit(image.string()), JobSetup::Ok);
        RunToEnd(job);
    }
    fs::remove(image);
    for (const char* ext : {".mode", ".data"})
        fs::permissions(image.string() + ext, fs::perms::owner_read | fs::perms::group_read);

    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Browse(dlg, image.string() + ".mode");
            UiInput::Click(dlg, IDC_DECOMPRESS);
            seam.TickUntilIdle(1000);
            dlg.EndDialog(IDCANCEL);
        });
    ASSERT_EQ(seam.boxes.size(), 1u);
    EXPECT_EQ(seam.boxes[0].text.str(), "Done!");
    EXPECT_TRUE(ReadAll(image) == original);
}

// Only the chosen file's extension decides: a .zorv file is refused before anything changes,
// while a pair in a folder whose name holds "zorv" decompresses.
TEST_F(DialogTest, ASingleZorvFileIsRefusedButAZorvFolderIsNot)
{
    REQUIRE_TESTDATA(data);
    fs::create_directories(dir / "zorv pairs");
    const fs::path image = dir / "zorv pairs" / "game.zorv.bin";
    fs::copy_file(data / "isofs-m1.bin", image);
    {
        TestJob job;
        ASSERT_EQ(job.BeginSplit(image.string()), JobSetup::Ok);
        RunToEnd(job);
    }
    WriteAll(dir / "single.zorv", Bytes(2352, 0));

    CSplitDlg dlg;
    Run(dlg,
        [&]
        {
            Browse(dlg, (dir / "single.zorv").string());
            UiInput::Click(dlg, IDC_DECOMPRESS);
            ASSERT_EQ(seam.boxes.size(), 1u);
            EXPECT_EQ(seam.boxes[0].caption.str(), "Error");
            EXPECT_NE(seam.boxes[0].text.str().find(".zorv"), std::string::npos);
            EXPECT_TRUE(Enabled(dlg, IDC_DECOMPRESS));
            EXPECT_TRUE(seam.Timers().empty());
            EXPECT_FALSE(Visible(dlg, IDC_PROGRESS));

            Browse(dlg, image.string() + ".mode");
            UiInput::Click(dlg, IDC_DECOMPRESS);
            seam.TickUntilIdle(1000);
            dlg.EndDialog(IDCANCEL);
        });
    ASSERT_EQ(seam.boxes.size(), 2u);
    EXPECT_EQ(seam.boxes[1].text.str(), "Done!");
}

// During a job Browse updates the path but leaves both job buttons disabled; at the end they
// follow that Browse, and without one they stay disabled.
TEST_F(DialogTest, BrowseDuringAJobTakesEffectWhenItEnds)
{
    REQUIRE_TESTDATA(data);
    const fs::path image = Image(data, "isofs-m1.bin");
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
// job is abandoned and no output appears under its final name.
TEST_F(DialogTest, ClosingMidJobLeavesNoOutput)
{
    REQUIRE_TESTDATA(data);
    const fs::path image = Image(data, "videocd.bin");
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
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        CSplitDlg dlg;
        INT_PTR result = 0;
        seam.onModal = [&](CDialog&)
        {
            Browse(dlg, image.string());
            UiInput::Click(dlg, IDC_COMPRESS);
            seam.Tick();
            seam.Tick();
            c.close(dlg);
        };
        result = dlg.DoModal();
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(seam.Timers().empty());
        EXPECT_TRUE(seam.boxes.empty());
        EXPECT_FALSE(fs::exists(image.string() + ".data"));
        EXPECT_FALSE(fs::exists(image.string() + ".mode"));
        EXPECT_TRUE(NoPartials(dir.path()));
        // Data exchange on OK read the path back from the edit control.
        EXPECT_EQ(dlg.m_strInputFile.str(), image.string());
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
        {"Shift+F10", [](CSplitDlg& d) { UiInput::PressKey(d, UiInput::Key::F10, true); }},
        {"Menu key", [](CSplitDlg& d) { UiInput::PressKey(d, UiInput::Key::Menu); }},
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
    REQUIRE_TESTDATA(data);
    const fs::path image = Image(data, "videocd.bin");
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
            positionWhenOpened = dlg.m_dwPosition;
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

class WindowSystem : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char arg0[] = "gui_dialog_tests";
        static char* argv[] = {arg0, nullptr};
        AfxWinInit(argc, argv);
        AfxSetResourceHandle(ZorvResources());
    }
    void TearDown() override { AfxWinTerm(); }
};
} // namespace

int main(int argc, char** argv)
{
    // Qt wants a private runtime folder; CI has none.
    char runtimeDir[] = "/tmp/zorv-gui-tests-XXXXXX";
    if (!std::getenv("XDG_RUNTIME_DIR") && mkdtemp(runtimeDir))
        setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WindowSystem);
    return RUN_ALL_TESTS();
}
