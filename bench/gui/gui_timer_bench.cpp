// How fast Compress really runs in the window: the real dialog with the real 1 ms timer on a
// real X server. Run it under Xvfb:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb build/release/bin/gui_timer_bench [SIZE_MB]
// It prints the ticks delivered, ticks per second and sectors per second.

#include "app/split_dlg.h"
#include "bench/test_image.h"
#include "platform/ui/test_input.h"
#include "platform/ui/test_seam.h"
#include "res/resources.h"
#include "support/test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{
/// The main dialog, counting the timer messages that reach it.
class CCountingDlg : public CSplitDlg
{
public:
    // Goes up for each WM_TIMER message that reaches the dialog, whatever its timer id, so the
    // printed rate is of ticks delivered and not of ticks asked for.
    long ticks = 0;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_TIMER)
            ++ticks;
        return CSplitDlg::WindowProc(message, wParam, lParam);
    }
};
} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const auto testData = TestDataDir();
    if (!testData)
    {
        std::fprintf(stderr, "gui_timer_bench: real images not found (set ZORV_TESTDATA)\n");
        return 1;
    }
    ScratchDir dir;
    const fs::path image = dir / "bench.bin";
    std::string error;
    if (!MakeTestImage(*testData, megabytes, image, error))
    {
        std::fprintf(stderr, "gui_timer_bench: %s\n", error.c_str());
        return 1;
    }
    // A raw sector is 2352 bytes, so this is the whole number of sectors in the image that the job
    // has to get through.
    const double sectors = double(fs::file_size(image)) / 2352.0;

    AfxWinInit(UiInput::BackendUnderTest(), argc, argv);
    AfxSetResourceHandle(ZorvResources());
    {
        // The seam and the dialog live in this inner block so that, on the normal path, both are
        // gone before AfxWinTerm runs.
        CUiTestSeam seam;
        seam.realTimers = true;
        // The onModal script only starts the job, and the ticks do the work after it returns. The
        // dialog has to stay up until the message box handler ends it.
        seam.endAfterScript = false;
        seam.onFileDialog = [&](const FileDialogRequest&)
        { return std::optional<CString>(CString(image.string())); };
        CCountingDlg dlg;
        std::chrono::steady_clock::time_point start, end;
        // The box is the end of the job. The clock is read first, so closing the dialog is not
        // timed. An error box ends the run here too, which is why the text is checked after
        // DoModal.
        seam.onMessageBox = [&](const CapturedBox&)
        {
            end = std::chrono::steady_clock::now();
            dlg.EndDialog(IDOK);
            return IDOK;
        };
        // Browse is clicked before the clock starts: it takes the image's path from onFileDialog,
        // and choosing the file is no part of the measured time.
        seam.onModal = [&](CDialog&)
        {
            UiInput::Click(dlg, IDC_BROWSE);
            start = std::chrono::steady_clock::now();
            UiInput::Click(dlg, IDC_COMPRESS);
        };
        dlg.DoModal();
        // Only a single "Done!" box shows that the whole image was compressed; after anything else
        // the times would measure a job cut short.
        if (seam.boxes.size() != 1 || seam.boxes[0].text.str() != "Done!")
        {
            std::fprintf(stderr, "gui_timer_bench: the job did not end with \"Done!\"\n");
            return 1;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        std::printf("image %.0f MB, %.0f sectors: %ld ticks in %.2f s\n",
                    double(fs::file_size(image)) / 1e6, sectors, dlg.ticks, seconds);
        std::printf("%.0f ticks/s, %.0f sectors/s, %.1f MB/s of image\n", dlg.ticks / seconds,
                    sectors / seconds, double(fs::file_size(image)) / 1e6 / seconds);
    }
    AfxWinTerm();
    return 0;
}
