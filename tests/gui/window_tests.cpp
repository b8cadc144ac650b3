// The real program on a real X server (Xvfb, Qt's xcb platform): it shows the main dialog and
// the About box, saves a screenshot of each, and the screenshots must show the templates.

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace
{
struct Shot
{
    const char* file;
    double templateAspect; ///< width / height in dialog units
};

int DistinctColours(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

TEST(RealWindow, ShowsTheMainDialogAndTheAboutBoxUnderXvfb)
{
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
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
    const Shot shots[] = {{"dialog-102.png", 275.0 / 155.0}, {"dialog-100.png", 235.0 / 55.0}};
    for (const Shot& shot : shots)
    {
        SCOPED_TRACE(shot.file);
        const QImage image(QString::fromStdString((out / shot.file).string()));
        ASSERT_FALSE(image.isNull()) << "no screenshot";
        EXPECT_GT(image.width(), 200);
        EXPECT_GT(DistinctColours(image), 8) << "the screenshot is blank";
        const double aspect = double(image.width()) / image.height();
        EXPECT_NEAR(aspect / shot.templateAspect, 1.0, 0.12)
            << image.width() << " x " << image.height();
    }
}
} // namespace
