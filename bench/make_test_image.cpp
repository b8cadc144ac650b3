// Writes a benchmark image: make_test_image SIZE_MB OUT (real images from ZORV_TESTDATA).

#include "test_image.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make_test_image SIZE_MB OUT\n");
        // A wrong command line exits with 2, a failure to make the image with 1.
        return 2;
    }
    const auto testData = TestDataDir();
    if (!testData)
    {
        std::fprintf(stderr, "make_test_image: real images not found (set ZORV_TESTDATA)\n");
        return 1;
    }
    std::string error;
    // The size is in units of 1,000,000 bytes and is cut to whole sectors: 1 gives 425 sectors,
    // which is 999,600 bytes.
    if (!MakeTestImage(*testData, std::strtoull(argv[1], nullptr, 10), argv[2], error))
    {
        std::fprintf(stderr, "make_test_image: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
