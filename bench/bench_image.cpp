/*
 * Builds the image and its split pair in a fixed order: find the test data, make the image, split
 * it, rename the two outputs. A step that reports failure leaves its reason in m_error and ends
 * the constructor, so IsReady holds only after the whole sequence.
 */
#include "bench_image.h"

#include "split/split_job.h"
#include "test_image.h"

#include <cstdlib>

CBenchImage::CBenchImage(std::uint64_t defaultMegabytes)
{
    const auto testData = TestDataDir();
    if (!testData)
    {
        m_error = "real images not found (set ZORV_TESTDATA)";
        return;
    }
    const char* env = std::getenv("ZORV_BENCH_IMAGE_MB");
    // Text that does not start with a number gives 0 here, not the default.
    const std::uint64_t megabytes = env ? std::strtoull(env, nullptr, 10) : defaultMegabytes;
    const std::filesystem::path image = ImagePath();
    if (!MakeTestImage(*testData, megabytes, image, m_error))
        return;
    m_bytes = static_cast<std::int64_t>(std::filesystem::file_size(image));
    CSplitJob job;
    if (job.BeginSplit(image.c_str()) != JobSetup::Ok)
    {
        m_error = "split setup: " + std::string(job.GetSetupError().c_str());
        return;
    }
    RunToEnd(job);
    if (job.GetOutcome() != JobOutcome::Succeeded)
    {
        m_error = job.GetOutcomeText().c_str();
        return;
    }
    std::filesystem::rename(image.string() + ".data", Scratch("pair.bin.data"));
    std::filesystem::rename(image.string() + ".mode", ModePath());
}
