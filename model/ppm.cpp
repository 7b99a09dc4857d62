// kelReadPPM: a raw (P6) PPM image as packed 8-bit RGB bytes.
//
// The header is read line by line, as lines of at most 69 bytes (longer
// lines come in pieces, each treated as a line of its own): a line that
// starts with '#' is a comment, and any other line supplies the header
// numbers still missing, read as decimal integers until the first text
// that is not one. The numbers may also follow "P6" on its own line. The
// pixel bytes start after the single whitespace byte (or CR LF pair) that
// follows the maximum value. The header and the samples are read by the
// one copy the glTF writer shares (shared/ppm_header.h), under these rules.
#include "internal.h"
#include "messages.h"
#include "shared/ppm_header.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

using namespace kelcore;

namespace {

// The largest pixel buffer a file may ask for.
constexpr uint64_t PPM_MAX_BYTES = uint64_t(1) << 30;

// Reads the magic and the three numbers, leaving the file at the first
// pixel byte. Returns false, after its message, for a file that is not a
// raw PPM file or ends too early.
bool readHeader(FILE* file, const char* filename, kelshared::PpmHeader* header)
{
    kelshared::PpmStream stream{file};
    switch (kelshared::scanPpmHeader(&stream, kelshared::READ_PPM_RULES, header)) {
    case kelshared::PpmHeaderStatus::OK: return true;
    case kelshared::PpmHeaderStatus::NOT_RAW: std::fprintf(stderr, kelmsg::ppmNotRaw, filename); return false;
    case kelshared::PpmHeaderStatus::SHORT:
    case kelshared::PpmHeaderStatus::NOT_NUMBER: break;
    }
    std::fprintf(stderr, kelmsg::ppmShortHeader, filename);
    return false;
}

bool checkHeader(const kelshared::PpmHeader& header, const char* filename)
{
    uint64_t bytes;
    if (!kelshared::ppmPixelBytes(header.width, header.height, 1, PPM_MAX_BYTES, &bytes)) {
        std::fprintf(stderr, kelmsg::ppmBadSize, filename, header.width, header.height);
        return false;
    }
    if (header.maxval < 1 || header.maxval > kelshared::PPM_MAX_MAXVAL) {
        std::fprintf(stderr, kelmsg::ppmBadMaxval, filename, header.maxval);
        return false;
    }
    return true;
}

// A regular file shorter than the pixel section is refused before the
// buffer is allocated; other files are found short while reading.
bool fileCanHold(FILE* file, uint64_t bytes)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return true;
    const long at = std::ftell(file);
    return at < 0 || uint64_t(info.st_size) - uint64_t(at) >= bytes;
}

// Two bytes per sample, most significant first, scaled to 0..255.
bool readWideSamples(FILE* file, unsigned char* pixels, size_t samples, int maxval)
{
    constexpr size_t CHUNK = 4096;
    unsigned char raw[2 * CHUNK];
    for (size_t done = 0; done < samples;) {
        const size_t n = samples - done < CHUNK ? samples - done : CHUNK;
        if (std::fread(raw, 1, 2 * n, file) != 2 * n)
            return false;
        kelshared::ppmSamplesTo8Bit(raw, n, maxval, false, pixels + done);
        done += n;
    }
    return true;
}

unsigned char* readPixels(FILE* file, const char* filename, const kelshared::PpmHeader& header)
{
    const size_t samples = size_t(header.width) * size_t(header.height) * 3;
    const size_t sampleBytes = header.maxval > kelshared::PPM_BYTE_MAXVAL ? 2 : 1;
    if (!fileCanHold(file, samples * sampleBytes)) {
        std::fprintf(stderr, kelmsg::ppmShortPixels, filename);
        return nullptr;
    }

    unsigned char* pixels = static_cast<unsigned char*>(kelAllocArray(samples, 1));
    // One-byte samples are kept as stored.
    const bool complete = sampleBytes == 1 ? std::fread(pixels, 1, samples, file) == samples
                                           : readWideSamples(file, pixels, samples, header.maxval);
    if (!complete) {
        std::fprintf(stderr, kelmsg::ppmShortPixels, filename);
        std::free(pixels);
        return nullptr;
    }
    return pixels;
}

}  // namespace

unsigned char* kelReadPPM(const char* filename, int* width, int* height)
{
    KEL_ASSERT(filename);
    KEL_ASSERT(width);
    KEL_ASSERT(height);
    FILE* file = std::fopen(filename, "rb");
    if (!file) {
        std::fprintf(stderr, kelmsg::ppmSystemError, filename, std::strerror(errno));
        return nullptr;
    }
    // A pipe or FIFO is read as it comes; a folder or a device is refused
    // before a byte is read from it.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        std::fprintf(stderr, kelmsg::ppmSystemError, filename,
                     S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file");
        std::fclose(file);
        return nullptr;
    }

    kelshared::PpmHeader header;
    unsigned char* pixels = nullptr;
    if (readHeader(file, filename, &header) && checkHeader(header, filename))
        pixels = readPixels(file, filename, header);
    std::fclose(file);

    if (pixels) {
        *width = header.width;
        *height = header.height;
    }
    return pixels;
}
