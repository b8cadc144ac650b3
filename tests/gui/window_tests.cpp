// The real programs on a real X server (Xvfb, Qt's xcb platform), driven from outside as a user
// would (xdotool): the screenshots of the dialogs, the end of the session under a running job
// (signals, a lost display), the files the program leaves in the user's folders, and an archive
// unpacked.

#include "archive/archive_ops.h"
#include "support/test_support.h"

#include <QColor>
#include <QImage>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace fs = std::filesystem;

namespace
{
// A guard against a hang only: every wait ends as soon as what it waits for happens.
constexpr int HANG_GUARD_MS = 60000;

bool HaveCommand(const char* name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_X_TOOLS()                                                                          \
    if (!HaveCommand("Xvfb") || !HaveCommand("xdotool"))                                           \
    GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup.sh installs them)"

/// Waits until `fd` is readable; false when the guard ran out.
bool WaitReadable(int fd, int timeoutMs = HANG_GUARD_MS)
{
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

/// A child process started with `environment` added to ours; its stderr goes to `errorFile`.
class Process
{
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const fs::path& errorFile)
    {
        m_pid = fork();
        if (m_pid == 0)
        {
            for (const std::string& entry : environment)
                putenv(const_cast<char*>(entry.c_str()));
            if (FILE* err = std::fopen(errorFile.c_str(), "w"))
                dup2(fileno(err), STDERR_FILENO);
            std::vector<char*> args;
            for (const std::string& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    }
    ~Process()
    {
        if (!m_reaped)
        {
            kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_pidfd >= 0)
            close(m_pidfd);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return m_pid; }
    /// The wait status once the process has ended; nullopt when the guard ran out.
    std::optional<int> Wait()
    {
        if (!m_reaped)
        {
            if (m_pidfd >= 0 && !WaitReadable(m_pidfd))
                return std::nullopt;
            while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR)
            {
            }
            m_reaped = true;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_status = 0;
    bool m_reaped = false;
};

/// An X server of the test's own, ready once constructed.
class XServer
{
public:
    explicit XServer(const fs::path& logFile)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // Xvfb writes its display number to the descriptor once it accepts connections.
        m_server = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, logFile);
        close(fds[1]);
        std::string number;
        char ch;
        while (WaitReadable(fds[0]) && read(fds[0], &ch, 1) == 1 && ch != '\n')
            number += ch;
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~XServer()
    {
        if (m_server)
        {
            kill(m_server->Pid(), SIGTERM);
            m_server->Wait();
        }
    }

    /// ":N", or empty when the server did not start.
    const std::string& Display() const { return m_display; }

    /// Runs xdotool on this display; its output, and false when it failed.
    bool Xdotool(const std::string& arguments, std::string* output = nullptr) const
    {
        const std::string command = "DISPLAY=" + m_display + " xdotool " + arguments;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return false;
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        const int status = pclose(pipe);
        if (output)
            *output = text.substr(0, text.find('\n'));
        return status == 0;
    }

    /// Waits until the window is destroyed, told by the X server itself.
    bool WaitUntilDestroyed(const std::string& window, int timeoutMs = HANG_GUARD_MS) const
    {
        xcb_connection_t* connection = xcb_connect(m_display.c_str(), nullptr);
        bool destroyed = false;
        if (!xcb_connection_has_error(connection))
        {
            const auto id = static_cast<xcb_window_t>(std::stoul(window));
            const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            // An error here means the window is gone already.
            xcb_generic_error_t* error = xcb_request_check(
                connection,
                xcb_change_window_attributes_checked(connection, id, XCB_CW_EVENT_MASK, &mask));
            destroyed = error != nullptr;
            std::free(error);
            while (!destroyed && WaitReadable(xcb_get_file_descriptor(connection), timeoutMs))
            {
                while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
                {
                    destroyed = destroyed || (event->response_type & 0x7F) == XCB_DESTROY_NOTIFY;
                    std::free(event);
                }
                if (xcb_connection_has_error(connection))
                    break;
            }
        }
        xcb_disconnect(connection);
        return destroyed;
    }

    /// The id of the visible window with this exact title, waiting until there is one.
    std::string WaitForWindow(const std::string& title) const
    {
        std::string id;
        Xdotool("search --sync --onlyvisible --name '^" + title + "$'", &id);
        return id;
    }

private:
    std::unique_ptr<Process> m_server;
    std::string m_display;
};

/// The main window of a program on `x`: focus it, then send keys.
void Keys(const XServer& x, const std::string& window, const std::string& keys)
{
    ASSERT_TRUE(x.Xdotool("windowfocus --sync " + window)) << "window " << window;
    ASSERT_TRUE(x.Xdotool("key --clearmodifiers " + keys)) << keys;
}

/// The session of one program run: a scratch folder with the user's folders, the X server, and
/// the program's environment.
class RealProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* folder : {"home", "config", "cache", "runtime", "work"})
            fs::create_directories(dir / folder);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        x = std::make_unique<XServer>(dir / "xvfb.txt");
        ASSERT_FALSE(x->Display().empty()) << "Xvfb did not start; see " << dir / "xvfb.txt";
    }

    std::unique_ptr<Process> Start()
    {
        const std::vector<std::string> environment = {
            "DISPLAY=" + x->Display(),
            "QT_QPA_PLATFORM=xcb",
            "HOME=" + (dir / "home").string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_CACHE_HOME=" + (dir / "cache").string(),
            "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
        };
        return std::make_unique<Process>(std::vector<std::string>{ZORV_GUI_PATH}, environment,
                                         dir / "stderr.txt");
    }

    /// Browse (the first tab stop after the path) and choose `path` in the open-file dialog, or
    /// cancel it (empty `path`). Returns once the dialog is gone: the toolkit destroys it only
    /// after its loop has ended, so keys sent from then on reach the main window after the
    /// window has taken the choice.
    void Browse(const std::string& mainWindow, const std::string& path)
    {
        Keys(*x, mainWindow, "Tab space");
        const std::string open = x->WaitForWindow("Open");
        ASSERT_FALSE(open.empty());
        if (path.empty())
        {
            Keys(*x, open, "Escape");
        }
        else
        {
            ASSERT_TRUE(x->Xdotool("windowfocus --sync " + open));
            ASSERT_TRUE(x->Xdotool("type --delay 5 '" + path + "'"));
            ASSERT_TRUE(x->Xdotool("key Return"));
            // On a busy machine the name's completion list can open late and take that Return;
            // one more accepts the dialog.
            if (!x->WaitUntilDestroyed(open, 5000))
                x->Xdotool("key Return"); // the dialog may have gone meanwhile
        }
        ASSERT_TRUE(x->WaitUntilDestroyed(open)) << "the open-file dialog stays";
    }

    std::string StandardError() const
    {
        const Bytes bytes = ReadAll(dir / "stderr.txt");
        return std::string(bytes.begin(), bytes.end());
    }

    ScratchDir dir;
    std::unique_ptr<XServer> x;
};

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string Describe(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// ---------------------------------------------------------------------------------------------

TEST(RealWindow, ShowsTheMainDialogAndTheAboutBoxUnderXvfb)
{
    if (!HaveCommand("xvfb-run"))
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup.sh installs it)";
    const fs::path out = ZORV_SCREENSHOT_DIR;
    fs::remove_all(out);
    fs::create_directories(out);
    // Qt wants a private runtime folder; CI has none.
    const fs::path runtime = out / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' env QT_QPA_PLATFORM=xcb "
                                "XDG_RUNTIME_DIR='" +
                                runtime.string() + "' '" + ZORV_SCREENSHOTS_PATH + "' '" +
                                out.string() + "' 2>'" + (out / "stderr.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << "\nsee " << (out / "stderr.txt");

    // The dialog units are a quarter and an eighth of base units about twice as high as wide,
    // so the pixel proportions follow the template's.
    struct Shot
    {
        const char* file;
        double templateAspect; ///< width / height in dialog units
    };
    const Shot shots[] = {{"dialog-102.png", 275.0 / 155.0}, {"dialog-100.png", 235.0 / 55.0}};
    for (const Shot& shot : shots)
    {
        SCOPED_TRACE(shot.file);
        const QImage image(QString::fromStdString((out / shot.file).string()));
        ASSERT_FALSE(image.isNull()) << "no screenshot";
        EXPECT_GT(image.width(), 200);
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 8u) << "the screenshot is blank";
        const double aspect = double(image.width()) / image.height();
        EXPECT_NEAR(aspect / shot.templateAspect, 1.0, 0.12)
            << image.width() << " x " << image.height();
    }
}

// The shipped program is the product alone: the test seam and the screenshot driver are linked
// into test programs only, so nothing a user sets can turn them on.
TEST(ShippedProgram, CarriesNoTestSeamAndNoScreenshotSwitch)
{
    const Bytes program = ReadAll(ZORV_GUI_PATH);
    const std::string bytes(program.begin(), program.end());
    for (const char* trace : {"CUiTestSeam", "ZORV_SCREENSHOT_DIR", "SaveScreenshot"})
        EXPECT_EQ(bytes.find(trace), std::string::npos) << trace;
    // The test program does carry the seam: the search above can see it.
    const Bytes screenshots = ReadAll(ZORV_SCREENSHOTS_PATH);
    EXPECT_NE(std::string(screenshots.begin(), screenshots.end()).find("CUiTestSeam"),
              std::string::npos);
}

// A job is running when the session ends under the program: a termination signal, or the X
// server dropping the connection (xdotool windowkill). The program abandons the job, leaving no
// temporary file and no output, and ends without a crash; idle, it just ends.
TEST_F(RealProgramTest, TheSessionEndingAbandonsTheJobAndEndsCleanly)
{
    REQUIRE_X_TOOLS();
    struct Case
    {
        const char* what;
        int signal; ///< 0: the display connection is lost
        bool midJob;
    };
    constexpr Case CASES[] = {
        {"SIGTERM mid-job", SIGTERM, true},     {"SIGHUP mid-job", SIGHUP, true},
        {"SIGINT mid-job", SIGINT, true},       {"lost display mid-job", 0, true},
        {"SIGTERM while idle", SIGTERM, false}, {"lost display while idle", 0, false},
    };
    // Zero sectors, sparse: big enough that at the 1 ms timer's 17 sectors a tick the job runs
    // for seconds, yet it takes no disk space.
    const fs::path image = dir / "work" / "big.bin";
    WriteAll(image, {});
    fs::resize_file(image, std::uintmax_t{2352} * 120000);

    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.what);
        for (const std::string& name : Names(dir / "work"))
            if (name != "big.bin")
                fs::remove(dir / "work" / name);
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, (dir / "work").c_str(), IN_CREATE), 0);

        auto program = Start();
        const std::string window = x->WaitForWindow("ZORV Compression");
        ASSERT_FALSE(window.empty()) << StandardError();
        if (c.midJob)
        {
            Browse(window, image.string());
            // Compress sits before Browse in the tab order.
            Keys(*x, window, "shift+Tab space");
            // The job has begun once its first file appears.
            ASSERT_TRUE(WaitReadable(watch)) << "no job started\n" << StandardError();
        }
        close(watch);

        if (c.signal)
            ASSERT_EQ(kill(program->Pid(), c.signal), 0);
        else
            ASSERT_TRUE(x->Xdotool("windowkill " + window));
        const std::optional<int> status = program->Wait();
        ASSERT_TRUE(status) << "the program did not end";
        if (c.signal)
        {
            // It ends by the signal it was sent, as a program should.
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal)
                << Describe(*status) << "\n"
                << StandardError();
        }
        else
        {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
                << Describe(*status) << "\n"
                << StandardError();
        }
        const std::string errors = StandardError();
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
        EXPECT_EQ(Names(dir / "work"), std::set<std::string>{"big.bin"});
    }
}

// The real program unpacks an archive: Browse to NAME.zorv, Decompress, "Done!", and every member
// is back beside it, byte for byte.
TEST_F(RealProgramTest, DecompressOfAnArchiveGivesItsMembersBack)
{
    REQUIRE_X_TOOLS();
    const fs::path work = dir / "work";
    // A cue sheet and its image: a data track, then an audio track.
    std::mt19937 rng(3);
    std::vector<Bytes> sectors;
    for (int i = 0; i < 30; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, FIRST_FRAME + i, RandomBytes(rng, 2048)));
    sectors.push_back(RandomBytes(rng, 10 * SECTOR_SIZE));
    const Bytes image = Concat(sectors);
    const std::string text = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                             "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:30\n";
    const Bytes cue(text.begin(), text.end());
    WriteAll(work / "disc.bin", image);
    WriteAll(work / "disc.cue", cue);
    PackReport report;
    const ArchiveResult packed = Pack(CFileSystem::Disk(), Utf8(work / "disc.cue"), {}, {}, report);
    ASSERT_TRUE(packed.Succeeded()) << packed.message.str();
    fs::remove(work / "disc.bin");
    fs::remove(work / "disc.cue");

    auto program = Start();
    const std::string window = x->WaitForWindow("ZORV Compression");
    ASSERT_FALSE(window.empty()) << StandardError();
    Browse(window, (work / "disc.zorv").string());
    // Decompress sits before Browse in the tab order.
    Keys(*x, window, "shift+Tab space");
    const std::string done = x->WaitForWindow("Done");
    ASSERT_FALSE(done.empty()) << StandardError();
    Keys(*x, done, "Return");
    ASSERT_TRUE(x->WaitUntilDestroyed(done));
    Keys(*x, window, "Escape");
    ASSERT_TRUE(program->Wait()) << "the program did not end";

    EXPECT_EQ(Names(work), (std::set<std::string>{"disc.bin", "disc.cue", "disc.zorv"}));
    EXPECT_TRUE(ReadAll(work / "disc.bin") == image) << "the unpacked image differs";
    EXPECT_TRUE(ReadAll(work / "disc.cue") == cue) << "the unpacked cue sheet differs";
}

// The program keeps no settings: opening and cancelling the open-file dialog writes nothing to
// the user's configuration folder (the toolkit's dialog would write them as it is destroyed).
TEST_F(RealProgramTest, BrowsingWritesNoSettings)
{
    REQUIRE_X_TOOLS();
    auto program = Start();
    const std::string window = x->WaitForWindow("ZORV Compression");
    ASSERT_FALSE(window.empty()) << StandardError();
    Browse(window, "");
    // Escape in the main window closes it, and the program ends.
    Keys(*x, window, "Escape");
    const std::optional<int> status = program->Wait();
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << Describe(*status);

    EXPECT_TRUE(fs::is_empty(dir / "config"));
    for (const auto& entry : fs::recursive_directory_iterator(dir / "home"))
        ADD_FAILURE() << "written: " << entry.path();
}
} // namespace
