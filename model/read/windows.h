// A regular file read a window at a time, for the passes of a read on one
// thread (one, or two where one pass gives way): the text never stands
// whole in memory, only the window, which
// the pass reads up to a safe line start (as a chunk ends) before the rest
// of the window moves to its front and more of the file comes after it.
// The memory the text takes stays that of one window, and the window,
// written again and again, stays in the cache instead of being fresh pages
// the system must clear.
#pragma once

#include "source.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// The bytes of the file a window holds, unless a line is longer.
inline constexpr size_t KEL_WINDOW_BYTES = size_t(1) << 20;

struct KelWindow {
    int fd;
    struct stat before;   // the file when it was opened
    char* buffer;         // the window and room after it for the blank and whole-word loads
    size_t capacity;      // the window's most bytes
    uint64_t size;        // the file's bytes
    uint64_t offset;      // the file's offset of buffer[0]
    size_t filled;        // bytes in the buffer
    size_t cut;           // the pass reads up to here: a safe line start, or `filled` at the file's end
    const char* text;     // where the text starts in the buffer (after a UTF-8 byte order mark)
    KelSourceStatus status;  // a failure of a read, or a file that changed meanwhile
    int error;
};

enum KelWindowOpen {
    KEL_WINDOW_OPENED,
    KEL_WINDOW_NOT_FOR_WINDOWS,  // no regular file of more than 0 bytes, or UTF-16: read it whole
    KEL_WINDOW_FAILED            // the file named is no file that can be read; `status` says why
};

// Opens `path` for windows when it names a regular file of more than 0
// bytes that is no UTF-16 text, and reads the first window.
KelWindowOpen kelOpenWindow(const char* path, KelWindow* window);

// Moves the window on: the bytes from the cut move to the buffer's front
// and more of the file follows them, with a new cut. False at the file's
// end, or when the read fails or finds the file changed (`status`).
bool kelSlideWindow(KelWindow* window);

// Back to the first window, for a second pass over the file. False when
// the read fails or finds the file changed (`status`).
bool kelRewindWindow(KelWindow* window);

// After the last window: the file must not have changed meanwhile. False,
// with `status`, when it did or when that cannot be told.
bool kelWindowFileUnchanged(KelWindow* window);

void kelCloseWindow(KelWindow* window);

// For tests: windows of `bytes` (0: KEL_WINDOW_BYTES) and whether one
// thread reads files in windows at all, so that every reader test can meet
// a window's end.
void kelSetWindowTesting(size_t bytes, bool windows);
bool kelWindowsWanted();
