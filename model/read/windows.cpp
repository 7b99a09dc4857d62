// kelOpenWindow, kelShareWindow, kelWindowAt, kelWindowChunkStarts,
// kelSlideWindow, kelRewindWindow and kelWindowFileUnchanged: a regular
// file read a window at a time, each thread's part of it into a buffer of
// its own, each window cut at a safe line start as a chunk is.
#include "windows.h"

#include "chunks.h"
#include "internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace kelread;

using namespace kelcore;

namespace {

// Room after a window's bytes: the blank after them, and loads of whole
// words or vectors that start before their end.
constexpr size_t WINDOW_SLACK_BYTES = 4096;

// A window is cut at the first safe line start of about this many last
// bytes, when they hold one.
constexpr size_t WINDOW_TAIL_BYTES = size_t(4) << 10;

// The longest byte order mark: UTF-8's.
constexpr size_t BYTE_ORDER_MARK_BYTES = 3;

// How far a part's last window reads past the part's end: a statement that
// reads on past it meets these bytes, or the window's end, and is told.
constexpr size_t PART_LOOKAHEAD_BYTES = size_t(4) << 10;

// The bytes each read of kelWindowChunkStarts takes around a wanted start.
constexpr size_t PROBE_BYTES = size_t(4) << 10;
// Bytes before a line start that tell whether it is safe: its line feed,
// a carriage return and a backslash before them.
constexpr size_t PROBE_BACK_BYTES = 3;

std::atomic<size_t> testWindowBytes{0};
std::atomic<bool> testNoWindows{false};

size_t windowBytes(bool severalThreads = false)
{
    const size_t testing = testWindowBytes.load();
    return testing ? testing : severalThreads ? KEL_THREAD_WINDOW_BYTES : KEL_WINDOW_BYTES;
}

// Reads `wanted` bytes at `at` into `into`, on through short reads and
// interruptions; how many it read, fewer at the file's end, -1 (errno) when
// a read fails.
ssize_t readAt(int fd, char* into, size_t wanted, uint64_t at)
{
    size_t got = 0;
    while (got < wanted) {
        const ssize_t part = pread(fd, into + got, wanted - got, off_t(at + got));
        if (part < 0 && errno == EINTR)
            continue;
        if (part < 0)
            return -1;
        if (part == 0)
            break;
        got += size_t(part);
    }
    return ssize_t(got);
}

// Where the window stops reading: the file's end, or a little past its
// part's end.
uint64_t readLimit(const KelWindow& window)
{
    if (window.stop >= window.size)
        return window.size;
    return std::min<uint64_t>(window.size, window.stop + PART_LOOKAHEAD_BYTES);
}

// Reads the file after the buffer's bytes until the window is full or the
// file ends (or its part, a little past its end). A file that ends before
// its size changed meanwhile.
bool fill(KelWindow* window)
{
    const uint64_t limit = readLimit(*window);
    while (window->filled < window->capacity && window->offset + window->filled < limit) {
        const uint64_t at = window->offset + window->filled;
        const size_t wanted = size_t(std::min<uint64_t>(window->capacity - window->filled, limit - at));
        const ssize_t got = pread(window->fd, window->buffer + window->filled, wanted, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            window->status = KEL_SOURCE_READ_FAILED;
            window->error = errno;
            return false;
        }
        if (got == 0) {
            window->status = KEL_SOURCE_CHANGED;
            return false;
        }
        window->filled += size_t(got);
    }
    window->buffer[window->filled] = ' ';
    return true;
}

bool grow(KelWindow* window)
{
    const size_t textAt = size_t(window->text - window->buffer);
    const size_t larger = 2 * window->capacity;
    char* buffer = larger > window->capacity
                       ? static_cast<char*>(kelTryRealloc(window->buffer, larger + WINDOW_SLACK_BYTES, 1))
                       : nullptr;
    if (!buffer) {
        window->status = KEL_SOURCE_NO_MEMORY;
        return false;
    }
    window->buffer = buffer;
    window->text = buffer + textAt;
    window->capacity = larger;
    return true;
}

// Fills the window and cuts it at a safe line start near its end, or
// further back when its last bytes hold none; a window without one grows
// until it holds one, or the file's end. The cut is always past the pass's first byte, so that every window
// moves the pass on.
bool fillAndCut(KelWindow* window)
{
    for (;;) {
        if (!fill(window))
            return false;
        const uint64_t end = window->offset + window->filled;
        if (window->stop < end) {
            // The part ends in the window, which holds bytes past it.
            window->cut = size_t(window->stop - window->offset);
            return true;
        }
        if (end == window->size) {
            window->cut = window->filled;
            return true;
        }
        // Tried from the window's last bytes first, so that little moves to
        // the front for the next window, then from its middle, then from
        // where the pass begins.
        const size_t first = size_t(window->text - window->buffer) + 1;
        size_t cut = window->filled;
        for (const size_t from :
             {window->filled - std::min(window->filled, WINDOW_TAIL_BYTES), window->filled / 2, first}) {
            const size_t at = std::max(from, first);
            if (cut == window->filled && at < window->filled)
                cut = kelNextChunkStart(window->buffer, window->filled, at);
        }
        if (cut < window->filled) {
            window->cut = cut;
            return true;
        }
        if (!grow(window))
            return false;
    }
}

}  // namespace

KelWindowOpen kelread::kelOpenWindow(const char* path, KelWindow* window)
{
    *window = KelWindow{-1, {}, nullptr, 0, 0, 0, 0, 0, false, 0, 0, nullptr, 0, KEL_SOURCE_OK, 0};
    // Only a regular file is opened here: whatever else the name names (a
    // FIFO, whose writer an open would wake, a device, a folder, nothing)
    // is left to the whole read, which opens or refuses it as it does.
    struct stat named;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode) || named.st_size <= 0)
        return KEL_WINDOW_NOT_A_FILE;
    window->fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (window->fd < 0)
        return KEL_WINDOW_NOT_A_FILE;
    if (fstat(window->fd, &window->before) != 0 || !S_ISREG(window->before.st_mode) || window->before.st_size <= 0) {
        kelCloseWindow(window);
        return KEL_WINDOW_NOT_A_FILE;
    }
    window->size = uint64_t(window->before.st_size);
    window->stop = window->size;
    window->capacity = std::max(windowBytes(), BYTE_ORDER_MARK_BYTES);
    char mark[BYTE_ORDER_MARK_BYTES];
    const size_t wanted = size_t(std::min<uint64_t>(window->size, BYTE_ORDER_MARK_BYTES));
    const ssize_t got = readAt(window->fd, mark, wanted, 0);
    if (got < 0 || size_t(got) < wanted) {
        window->status = got < 0 ? KEL_SOURCE_READ_FAILED : KEL_SOURCE_CHANGED;
        window->error = got < 0 ? errno : 0;
        return KEL_WINDOW_FAILED;
    }
    if (kelHasUtf16Mark(mark, wanted)) {
        kelCloseWindow(window);
        return KEL_WINDOW_UTF16;
    }
    window->markBytes = kelUtf8MarkLength(mark, wanted);
    return KEL_WINDOW_OPENED;
}

void kelread::kelShareWindow(const KelWindow& file, KelWindow* window, bool severalThreads)
{
    const size_t bytes = std::max(windowBytes(severalThreads), BYTE_ORDER_MARK_BYTES);
    *window = KelWindow{file.fd, file.before, nullptr, bytes,          file.size,     0, 0, file.size, true,
                        0,       0,           nullptr, file.markBytes, KEL_SOURCE_OK, 0};
}

bool kelread::kelWindowBuffer(KelWindow* window)
{
    if (!window->buffer) {
        window->buffer = static_cast<char*>(kelTryAlloc(window->capacity + WINDOW_SLACK_BYTES, 1));
        if (!window->buffer) {
            window->status = KEL_SOURCE_NO_MEMORY;
            return false;
        }
    }
    return true;
}

bool kelread::kelWindowAt(KelWindow* window, uint64_t start, uint64_t stop)
{
    if (!kelWindowBuffer(window))
        return false;
    window->start = start;
    window->stop = stop;
    return kelRewindWindow(window);
}

KelChunks kelread::kelWindowChunkStarts(const KelWindow& file, size_t chunkSize)
{
    chunkSize = kelChunkBytes(chunkSize);
    const uint64_t size = file.size;
    size_t most = 1;
    if (chunkSize > 0 && size > chunkSize)
        most = size_t(size / chunkSize) + 1;
    KelChunks chunks{static_cast<size_t*>(kelTryAlloc(most + 1, sizeof(size_t))), 0};
    if (!chunks.starts)
        return chunks;
    chunks.starts[chunks.count++] = 0;
    char probe[PROBE_BYTES];
    uint64_t start = 0;
    bool cutting = true;
    while (cutting && chunkSize > 0 && size - start > chunkSize && chunks.count < most) {
        // The first safe line start at or after the wanted offset, read a
        // probe at a time from just before it.
        const uint64_t wanted = start + chunkSize;
        uint64_t base = wanted - std::min<uint64_t>(wanted, PROBE_BACK_BYTES);
        size_t from = size_t(wanted - base);
        for (;;) {
            const ssize_t got = readAt(file.fd, probe, PROBE_BYTES, base);
            if (got <= ssize_t(from)) {
                cutting = false;
                break;
            }
            const size_t at = kelNextChunkStart(probe, size_t(got), from);
            if (at < size_t(got)) {
                start = base + at;
                chunks.starts[chunks.count++] = size_t(start);
                break;
            }
            if (base + uint64_t(got) >= size) {
                cutting = false;
                break;
            }
            base += uint64_t(got) - PROBE_BACK_BYTES;
            from = PROBE_BACK_BYTES;
        }
    }
    chunks.starts[chunks.count] = size_t(size);
    return chunks;
}

bool kelread::kelSlideWindow(KelWindow* window)
{
    if (window->offset + window->cut >= window->stop)
        return false;
    std::memmove(window->buffer, window->buffer + window->cut, window->filled - window->cut);
    window->offset += window->cut;
    window->filled -= window->cut;
    window->text = window->buffer;
    return fillAndCut(window);
}

bool kelread::kelRewindWindow(KelWindow* window)
{
    window->offset = window->start;
    window->filled = 0;
    window->text = window->buffer;
    if (!fill(window))
        return false;
    if (window->start == 0)
        window->text = window->buffer + kelUtf8MarkLength(window->buffer, window->filled);
    return fillAndCut(window);
}

bool kelread::kelWindowFileUnchanged(KelWindow* window)
{
    switch (kelFileAsBefore(window->fd, window->before, window->size)) {
    case KEL_FILE_READ: return true;
    case KEL_FILE_CHANGED: window->status = KEL_SOURCE_CHANGED; return false;
    case KEL_FILE_FAILED: break;
    }
    window->status = KEL_SOURCE_READ_FAILED;
    window->error = errno;
    return false;
}

void kelread::kelCloseWindow(KelWindow* window)
{
    if (window->fd >= 0 && !window->shared)
        close(window->fd);
    std::free(window->buffer);
    window->fd = -1;
    window->buffer = nullptr;
}

void kelread::kelSetWindowTesting(size_t bytes, bool windows)
{
    testWindowBytes = bytes;
    testNoWindows = !windows;
}

bool kelread::kelWindowsWanted()
{
    return !testNoWindows.load();
}
