// kelOpenWindow, kelSlideWindow, kelRewindWindow and kelWindowFileUnchanged:
// a regular file read a window at a time into one buffer, each window cut
// at a safe line start as a chunk is, for the passes of a read on one
// thread (one pass, or the two passes where one cannot read the file).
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

std::atomic<size_t> testWindowBytes{0};
std::atomic<bool> testNoWindows{false};

size_t windowBytes()
{
    const size_t testing = testWindowBytes.load();
    return testing ? testing : KEL_WINDOW_BYTES;
}

// Reads the file after the buffer's bytes until the window is full or the
// file ends. A file that ends before its size changed meanwhile.
bool fill(KelWindow* window)
{
    while (window->filled < window->capacity && window->offset + window->filled < window->size) {
        const uint64_t at = window->offset + window->filled;
        const size_t wanted = size_t(std::min<uint64_t>(window->capacity - window->filled, window->size - at));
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
        if (window->offset + window->filled == window->size) {
            window->cut = window->filled;
            return true;
        }
        // Tried from the window's last bytes first, so that little moves to
        // the front for the next window, then from its middle, then from
        // where the pass begins.
        const size_t first = size_t(window->text - window->buffer) + 1;
        size_t cut = window->filled;
        for (const size_t from : {window->filled - std::min(window->filled, WINDOW_TAIL_BYTES), window->filled / 2, first}) {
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

KelWindowOpen kelOpenWindow(const char* path, KelWindow* window)
{
    *window = KelWindow{-1, {}, nullptr, 0, 0, 0, 0, 0, nullptr, KEL_SOURCE_OK, 0};
    // Only a regular file is opened here: whatever else the name names (a
    // FIFO, whose writer an open would wake, a device, a folder, nothing)
    // is left to the whole read, which opens or refuses it as it does.
    struct stat named;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode) || named.st_size <= 0)
        return KEL_WINDOW_NOT_FOR_WINDOWS;
    window->fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (window->fd < 0)
        return KEL_WINDOW_NOT_FOR_WINDOWS;
    if (fstat(window->fd, &window->before) != 0 || !S_ISREG(window->before.st_mode) || window->before.st_size <= 0) {
        kelCloseWindow(window);
        return KEL_WINDOW_NOT_FOR_WINDOWS;
    }
    window->size = uint64_t(window->before.st_size);
    // The first window holds a byte order mark whole, whatever the window size.
    window->capacity = std::max(windowBytes(), BYTE_ORDER_MARK_BYTES);
    window->buffer = static_cast<char*>(kelTryAlloc(window->capacity + WINDOW_SLACK_BYTES, 1));
    if (!window->buffer) {
        window->status = KEL_SOURCE_NO_MEMORY;
        return KEL_WINDOW_FAILED;
    }
    window->text = window->buffer;
    if (!fill(window))
        return KEL_WINDOW_FAILED;
    if (kelHasUtf16Mark(window->buffer, window->filled)) {
        kelCloseWindow(window);
        return KEL_WINDOW_NOT_FOR_WINDOWS;
    }
    window->text = window->buffer + kelUtf8MarkLength(window->buffer, window->filled);
    return fillAndCut(window) ? KEL_WINDOW_OPENED : KEL_WINDOW_FAILED;
}

bool kelSlideWindow(KelWindow* window)
{
    if (window->offset + window->filled == window->size && window->cut == window->filled)
        return false;
    std::memmove(window->buffer, window->buffer + window->cut, window->filled - window->cut);
    window->offset += window->cut;
    window->filled -= window->cut;
    window->text = window->buffer;
    return fillAndCut(window);
}

bool kelRewindWindow(KelWindow* window)
{
    window->offset = 0;
    window->filled = 0;
    window->text = window->buffer;
    if (!fill(window))
        return false;
    window->text = window->buffer + kelUtf8MarkLength(window->buffer, window->filled);
    return fillAndCut(window);
}

bool kelWindowFileUnchanged(KelWindow* window)
{
    switch (kelFileAsBefore(window->fd, window->before, window->size)) {
    case KEL_FILE_READ:
        return true;
    case KEL_FILE_CHANGED:
        window->status = KEL_SOURCE_CHANGED;
        return false;
    case KEL_FILE_FAILED:
        break;
    }
    window->status = KEL_SOURCE_READ_FAILED;
    window->error = errno;
    return false;
}

void kelCloseWindow(KelWindow* window)
{
    if (window->fd >= 0)
        close(window->fd);
    std::free(window->buffer);
    window->fd = -1;
    window->buffer = nullptr;
}

void kelSetWindowTesting(size_t bytes, bool windows)
{
    testWindowBytes = bytes;
    testNoWindows = !windows;
}

bool kelWindowsWanted()
{
    return !testNoWindows.load();
}
