// kelReadPPM: a raw (P6) PPM image as packed 8-bit RGB bytes.
//
// The header is read line by line, as lines of at most PPM_LINE_MAX bytes
// (longer lines come in pieces, each treated as a line of its own): a line
// that starts with '#' is a comment, and any other line supplies the header
// numbers still missing, read as decimal integers until the first text that
// is not one. The numbers may also follow "P6" on its own line. The pixel
// bytes start after the single whitespace byte (or CR LF pair) that follows
// the maximum value.
#include "internal.h"
#include "messages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

using namespace kelcore;

namespace {

// A header line is read in pieces of at most this many bytes.
constexpr int PPM_LINE_MAX = 69;
// The largest pixel buffer a file may ask for.
constexpr uint64_t PPM_MAX_BYTES = uint64_t(1) << 30;
// The largest maximum value of the format (two bytes per sample).
constexpr int PPM_MAX_MAXVAL = 65535;
// A number with more digits than an int holds reads as this, which no
// check below accepts.
constexpr int PPM_NUMBER_TOO_LARGE = INT_MAX;

// One header line (or piece) with its length; it may hold NUL bytes.
struct Line {
    unsigned char bytes[PPM_LINE_MAX];
    int length;
};

// Reads the next line or piece: up to and including a newline, at most
// PPM_LINE_MAX bytes. Returns false at the end of the file.
bool readLine(FILE* file, Line* line)
{
    line->length = 0;
    while (line->length < PPM_LINE_MAX) {
        const int c = std::getc(file);
        if (c == EOF)
            break;
        line->bytes[line->length++] = static_cast<unsigned char>(c);
        if (c == '\n')
            break;
    }
    return line->length > 0;
}

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one decimal integer at *at, after any white space, as "%d" would:
// an optional sign, then digits. Returns false, leaving *at alone, when
// there is none. A NUL byte ends the text like the end of the line.
bool readNumber(const Line& line, int* at, int* value)
{
    int i = *at;
    while (i < line.length && isBlank(line.bytes[i]))
        i++;
    bool negative = false;
    if (i < line.length && (line.bytes[i] == '+' || line.bytes[i] == '-'))
        negative = line.bytes[i++] == '-';
    if (i >= line.length || line.bytes[i] < '0' || line.bytes[i] > '9')
        return false;
    long long magnitude = 0;
    for (; i < line.length && line.bytes[i] >= '0' && line.bytes[i] <= '9'; i++)
        if (magnitude <= INT_MAX)
            magnitude = magnitude * 10 + (line.bytes[i] - '0');
    *value = magnitude > INT_MAX ? PPM_NUMBER_TOO_LARGE : int(negative ? -magnitude : magnitude);
    *at = i;
    return true;
}

// The header numbers collected so far, and where the pixels begin.
struct Header {
    int numbers[3];  // width, height, maximum value
    int count;
    Line rest;       // pixel bytes already read with the last header line
    int restAt;
};

// Takes the numbers still missing from `line`, starting at `from`. When
// the maximum value is among them, marks where the pixels start: after the
// one whitespace byte that follows it (a CR LF pair counts as one), or, when
// something else follows it, after the line.
void takeNumbers(FILE* file, const Line& line, int from, Header* header)
{
    int at = from;
    while (header->count < 3 && readNumber(line, &at, &header->numbers[header->count]))
        header->count++;
    if (header->count < 3)
        return;

    header->rest = line;
    header->restAt = line.length;
    if (at < line.length) {
        if (isBlank(line.bytes[at])) {
            header->restAt = at + 1;
            if (line.bytes[at] == '\r' && at + 1 < line.length && line.bytes[at + 1] == '\n')
                header->restAt = at + 2;
            else if (line.bytes[at] == '\r' && at + 1 == line.length) {
                const int c = std::getc(file);
                if (c != '\n' && c != EOF)
                    std::ungetc(c, file);
            }
        }
        return;
    }
    // The number ended the piece: its whitespace byte is still in the file.
    const int c = std::getc(file);
    if (c == '\r') {
        const int d = std::getc(file);
        if (d != '\n' && d != EOF)
            std::ungetc(d, file);
    } else if (!isBlank(c) && c != EOF) {
        std::ungetc(c, file);
    }
}

// Reads the magic line and the three numbers. Returns false, after its
// message, for a file that is not a raw PPM file or ends too early.
bool readHeader(FILE* file, const char* filename, Header* header)
{
    Line line;
    if (!readLine(file, &line) || line.length < 2 || line.bytes[0] != 'P' || line.bytes[1] != '6') {
        std::fprintf(stderr, kelmsg::ppmNotRaw, filename);
        return false;
    }
    header->count = 0;
    if (line.length > 2 && isBlank(line.bytes[2]))
        takeNumbers(file, line, 2, header);
    while (header->count < 3) {
        if (!readLine(file, &line)) {
            std::fprintf(stderr, kelmsg::ppmShortHeader, filename);
            return false;
        }
        if (line.bytes[0] != '#')
            takeNumbers(file, line, 0, header);
    }
    return true;
}

bool checkHeader(const Header& header, const char* filename)
{
    const int width = header.numbers[0], height = header.numbers[1], maxval = header.numbers[2];
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) * 3 > PPM_MAX_BYTES) {
        std::fprintf(stderr, kelmsg::ppmBadSize, filename, width, height);
        return false;
    }
    if (maxval < 1 || maxval > PPM_MAX_MAXVAL) {
        std::fprintf(stderr, kelmsg::ppmBadMaxval, filename, maxval);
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

// Copies `count` bytes of the pixel section into `into`: first those read
// with the header, then from the file. Returns false when the file ends.
bool readPixelBytes(FILE* file, Header* header, unsigned char* into, size_t count)
{
    const size_t buffered = size_t(header->rest.length - header->restAt);
    const size_t first = buffered < count ? buffered : count;
    std::memcpy(into, header->rest.bytes + header->restAt, first);
    header->restAt += int(first);
    return std::fread(into + first, 1, count - first, file) == count - first;
}

// Two bytes per sample, most significant first, scaled to 0..255.
bool readWideSamples(FILE* file, Header* header, unsigned char* pixels, size_t samples, int maxval)
{
    constexpr size_t CHUNK = 4096;
    unsigned char raw[2 * CHUNK];
    for (size_t done = 0; done < samples;) {
        const size_t n = samples - done < CHUNK ? samples - done : CHUNK;
        if (!readPixelBytes(file, header, raw, 2 * n))
            return false;
        for (size_t i = 0; i < n; i++) {
            const unsigned value = unsigned(raw[2 * i]) << 8 | raw[2 * i + 1];
            const unsigned clamped = value < unsigned(maxval) ? value : unsigned(maxval);
            pixels[done + i] = static_cast<unsigned char>((clamped * 255u + unsigned(maxval) / 2) / unsigned(maxval));
        }
        done += n;
    }
    return true;
}

unsigned char* readPixels(FILE* file, const char* filename, Header* header)
{
    const int maxval = header->numbers[2];
    const size_t samples = size_t(header->numbers[0]) * size_t(header->numbers[1]) * 3;
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    const size_t buffered = size_t(header->rest.length - header->restAt);
    if (buffered < samples * sampleBytes && !fileCanHold(file, samples * sampleBytes - buffered)) {
        std::fprintf(stderr, kelmsg::ppmShortPixels, filename);
        return nullptr;
    }

    unsigned char* pixels = static_cast<unsigned char*>(kelAllocArray(samples, 1));
    const bool complete = sampleBytes == 1 ? readPixelBytes(file, header, pixels, samples)
                                           : readWideSamples(file, header, pixels, samples, maxval);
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

    Header header;
    unsigned char* pixels = nullptr;
    if (readHeader(file, filename, &header) && checkHeader(header, filename))
        pixels = readPixels(file, filename, &header);
    std::fclose(file);

    if (pixels) {
        *width = header.numbers[0];
        *height = header.numbers[1];
    }
    return pixels;
}
