// libFuzzer target for kelReadPPM: each input is written to one scratch
// file, read back and released.
#include "kel.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& scratchFile()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kel-ppm-fuzz-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            std::abort();
        close(fd);
        std::atexit([] { unlink(scratchFile().c_str()); });
        return pattern;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(scratchFile().c_str(), "wb");
    if (!file)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    int width = -1, height = -1;
    unsigned char* pixels = kelReadPPM(scratchFile().c_str(), &width, &height);
    if (pixels) {
        if (width <= 0 || height <= 0)
            std::abort();
        // The whole buffer must be there: read every byte of it.
        const size_t bytes = size_t(width) * size_t(height) * 3;
        size_t sum = 0;
        for (size_t i = 0; i < bytes; i++)
            sum += pixels[i];
        if (sum > 255 * bytes)
            std::abort();
        std::free(pixels);
    } else if (width != -1 || height != -1) {
        std::abort();
    }
    return 0;
}
