// kelOpenSource and kelSourceFromMemory: what the readers read, as text in
// memory. See source.h for which kinds of file are read and how.
#include "source.h"
#include "chunks.h"
#include "internal.h"
#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace kelread;

using namespace kelcore;

namespace {

// The blank after the text of an empty file or buffer.
const char EMPTY_TEXT[] = " ";

std::atomic<size_t> streamLimitForTesting{0};
std::atomic<bool> mapForTesting{false};

}  // namespace

size_t kelread::kelStreamLimit()
{
    const size_t testing = streamLimitForTesting.load();
    return testing ? testing : KEL_STREAM_BYTES_LIMIT;
}

namespace {

void clear(KelSource* source)
{
    *source = KelSource{EMPTY_TEXT, 0, KelText{nullptr, 0, nullptr, 0}, nullptr, 0, 0};
}

// How the file open on `fd` is taken in.
enum TextWay { READ_FILE, MAP_FILE, READ_STREAM };

// The text of the file open on `fd`: a regular file is read whole or
// mapped, a stream read to its end, at most the stream limit.
KelSourceStatus takeText(int fd, TextWay way, uint32_t threads, KelSource* source)
{
    const bool regular = way != READ_STREAM;
    const KelFileRead read = way == READ_FILE  ? kelReadFileText(fd, threads, &source->mapped)
                             : way == MAP_FILE ? kelMapFileText(fd, &source->mapped)
                             : kelReadText(fd, kelStreamLimit(), &source->mapped) ? KEL_FILE_READ
                                                                                  : KEL_FILE_FAILED;
    if (read == KEL_FILE_CHANGED)
        return KEL_SOURCE_CHANGED;
    if (read == KEL_FILE_FAILED) {
        source->error = errno;
        if (errno == ENOMEM)
            return KEL_SOURCE_NO_MEMORY;
        return errno == EFBIG && !regular ? KEL_SOURCE_TOO_LARGE : KEL_SOURCE_READ_FAILED;
    }
    source->text = source->mapped.data;
    source->size = source->mapped.size;
    source->inputBytes = source->mapped.size;
    return KEL_SOURCE_OK;
}

// Appends the code point c as UTF-8.
char* putUtf8(char* out, uint32_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

// The code point that replaces a lone surrogate or a last odd byte.
constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes UTF-16 (after its byte order mark) into a UTF-8 copy.
KelSourceStatus decodeUtf16(const unsigned char* bytes, size_t size, bool bigEndian, char** text, size_t* length)
{
    const size_t units = size / 2;
    // Each unit gives at most 3 bytes (a pair of them 4); one more for an
    // odd last byte, one for the blank.
    char* copy = static_cast<char*>(kelTryAlloc(units * 3 + 3 + 1, 1));
    if (!copy)
        return KEL_SOURCE_NO_MEMORY;
    auto unit = [&](size_t i) -> uint32_t {
        return bigEndian ? uint32_t(bytes[2 * i] << 8 | bytes[2 * i + 1])
                         : uint32_t(bytes[2 * i + 1] << 8 | bytes[2 * i]);
    };
    char* p = copy;
    for (size_t i = 0; i < units; i++) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = REPLACEMENT_CHARACTER;
        }
        p = putUtf8(p, c);
    }
    if (size % 2)
        p = putUtf8(p, REPLACEMENT_CHARACTER);
    *p = ' ';
    *text = copy;
    *length = size_t(p - copy);
    return KEL_SOURCE_OK;
}

// Leaves out a UTF-8 byte order mark; replaces a UTF-16 text by its UTF-8
// decoding.
KelSourceStatus decode(KelSource* source)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(source->text);
    if (const size_t mark = kelUtf8MarkLength(source->text, source->size)) {
        source->text += mark;
        source->size -= mark;
        return KEL_SOURCE_OK;
    }
    if (!kelHasUtf16Mark(source->text, source->size))
        return KEL_SOURCE_OK;
    char* text;
    size_t length;
    const KelSourceStatus status = decodeUtf16(bytes + 2, source->size - 2, bytes[0] == 0xFE, &text, &length);
    if (status != KEL_SOURCE_OK)
        return status;
    const uint64_t inputBytes = source->inputBytes;
    kelCloseSource(source);
    source->text = text;
    source->size = length;
    source->owned = text;
    source->inputBytes = inputBytes;
    return KEL_SOURCE_OK;
}

// Opens without waiting on anything but a FIFO (a device or a terminal may
// wait in open) and without becoming the controlling terminal. A FIFO is
// opened as a plain open opens it, waiting for its writer, when `streams`
// are read; otherwise without waiting, to be refused.
int openForReading(const char* path, bool streams, struct stat* info)
{
    struct stat named;
    const bool fifo = streams && stat(path, &named) == 0 && S_ISFIFO(named.st_mode);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK));
    if (fd < 0)
        return -1;
    if (fstat(fd, info) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // Named something else a moment ago: read it as a FIFO all the same.
    if (streams && S_ISFIFO(info->st_mode) && !fifo)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

namespace {

KelSourceStatus openSource(const char* path, bool streams, uint32_t threads, bool map, KelSource* source)
{
    clear(source);
    struct stat info;
    const int fd = openForReading(path, streams, &info);
    if (fd < 0) {
        source->error = errno;
        return KEL_SOURCE_CANNOT_OPEN;
    }
    // A regular file whose size says 0 may still give bytes (the files of
    // /proc do): it is read to its end, as a stream is.
    const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
    const TextWay way = !sized ? READ_STREAM : map ? MAP_FILE : READ_FILE;
    KelSourceStatus status;
    if (S_ISREG(info.st_mode) || (streams && S_ISFIFO(info.st_mode)))
        status = takeText(fd, way, kelChunkThreads(threads ? threads : kelDefaultThreadCount()), source);
    else
        status = S_ISDIR(info.st_mode) ? KEL_SOURCE_DIRECTORY : KEL_SOURCE_NOT_REGULAR;
    close(fd);
    if (status == KEL_SOURCE_OK)
        status = decode(source);
    if (status != KEL_SOURCE_OK) {
        const int error = source->error;
        kelCloseSource(source);
        source->error = error;
    }
    return status;
}

}  // namespace

KelSourceStatus kelread::kelOpenSource(const char* path, KelSource* source, uint32_t threads, bool map)
{
    return openSource(path, true, threads, map || mapForTesting.load(), source);
}

KelSourceStatus kelread::kelSourceFromFile(int fd, uint32_t threads, KelSource* source)
{
    clear(source);
    KelSourceStatus status = takeText(fd, READ_FILE, threads, source);
    if (status == KEL_SOURCE_OK)
        status = decode(source);
    if (status != KEL_SOURCE_OK) {
        const int error = source->error;
        kelCloseSource(source);
        source->error = error;
    }
    return status;
}

KelSourceStatus kelread::kelOpenLibrarySource(const char* path, KelSource* source)
{
    return openSource(path, false, 1, false, source);
}

KelSourceStatus kelread::kelSourceFromMemory(const void* data, size_t size, KelSource* source)
{
    clear(source);
    const char* bytes = static_cast<const char*>(data);
    if (kelHasUtf16Mark(bytes, size)) {
        // Decoded from every byte, its last one included, as a file of the
        // same bytes is: a last line feed is half of a code unit.
        source->text = bytes;
        source->size = size;
    } else if (size > 0 && bytes[size - 1] == '\n') {
        // The final line feed is the blank: every line the text has still
        // ends where it ended.
        source->text = bytes;
        source->size = size - 1;
    } else if (size > 0) {
        char* copy = static_cast<char*>(kelTryAlloc(size + 1, 1));
        if (!copy)
            return KEL_SOURCE_NO_MEMORY;
        std::memcpy(copy, bytes, size);
        copy[size] = ' ';
        source->text = copy;
        source->size = size;
        source->owned = copy;
    }
    source->inputBytes = size;
    const KelSourceStatus status = decode(source);
    if (status != KEL_SOURCE_OK)
        kelCloseSource(source);
    return status;
}

size_t kelread::kelUtf8MarkLength(const char* bytes, size_t size)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    return size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
}

bool kelread::kelHasUtf16Mark(const char* bytes, size_t size)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    return size >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE));
}

bool kelread::kelMostlyNotText(const char* bytes, size_t size)
{
    if (size < KEL_TEXT_SAMPLE_MIN_BYTES)
        return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    size_t notText = 0;
    for (size_t i = 0; i < size;) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            notText += (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') || c == 0x7F;
            i++;
            continue;
        }
        const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        size_t k = 1;
        while (length && k < length && i + k < size && (b[i + k] & 0xC0) == 0x80)
            k++;
        // A sequence the sample cuts short counts as one.
        if (length && (k == length || i + k == size)) {
            i += k;
        } else {
            notText++;
            i++;
        }
    }
    return notText * 4 > size;
}

void kelread::kelCloseSource(KelSource* source)
{
    if (source->mapped.mapping)
        kelReleaseText(&source->mapped);
    std::free(source->owned);
    clear(source);
}

const char* kelread::kelSourceCause(KelSourceStatus status, const KelSource& source)
{
    switch (status) {
    case KEL_SOURCE_DIRECTORY: return "is a directory";
    case KEL_SOURCE_NOT_REGULAR: return "is not a regular file";
    case KEL_SOURCE_TOO_LARGE: return "is too large";
    case KEL_SOURCE_CHANGED: return kelmsg::causeChanged;
    case KEL_SOURCE_NO_MEMORY: return std::strerror(ENOMEM);
    default: return std::strerror(source.error);
    }
}

void kelread::kelSetStreamLimitForTesting(size_t bytes)
{
    streamLimitForTesting = bytes;
}

void kelread::kelSetMapForTesting(bool map)
{
    mapForTesting = map;
}

bool kelread::kelMapWanted(bool map)
{
    return map || mapForTesting.load();
}
