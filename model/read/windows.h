// A regular file read a window at a time, for the passes of a read: the
// text never stands whole in memory, only a window per thread, which the
// pass reads up to a safe line start (as a chunk ends) before the rest of
// the window moves to its front and more of the file comes after it. Each
// thread reads its own part of the file (a chunk, from one safe line start
// to the next) through a window of its own over the one open file. The
// memory the text takes stays that of one window per thread, and each
// window, written again and again, stays in the cache instead of being
// fresh pages the system must clear.
#pragma once

#include "chunks.h"
#include "source.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace kelread {

// The bytes of the file a window holds, unless a line is longer: on one
// thread, and for each thread of a read on several, whose windows stay in
// the thread's own cache beside what the thread writes (larger ones are
// slower there, and take more memory).
inline constexpr size_t KEL_WINDOW_BYTES = size_t(1) << 20;
inline constexpr size_t KEL_THREAD_WINDOW_BYTES = size_t(256) << 10;

struct KelWindow {
    int fd;
    struct stat before;      // the file when it was opened
    char* buffer;            // the window and room after it for the blank and whole-word loads
    size_t capacity;         // the window's most bytes
    uint64_t size;           // the file's bytes
    uint64_t offset;         // the file's offset of buffer[0]
    uint64_t start;          // the part the window reads: from here, a safe line start or 0,
    uint64_t stop;           // up to here, a safe line start or the file's size
    bool shared;             // the descriptor is another window's, which closes it
    size_t filled;           // bytes in the buffer
    size_t cut;              // the pass reads up to here: a safe line start, or `filled` at the file's end
    const char* text;        // where the text starts in the buffer (after a UTF-8 byte order mark)
    size_t markBytes;        // the file's UTF-8 byte order mark: 3 or 0
    KelSourceStatus status;  // a failure of a read, or a file that changed meanwhile
    int error;
};

enum KelWindowOpen {
    KEL_WINDOW_OPENED,
    KEL_WINDOW_NOT_A_FILE,  // no regular file of more than 0 bytes: read it whole
    KEL_WINDOW_UTF16,       // a text that begins with a UTF-16 mark: read it whole, decoded
    KEL_WINDOW_FAILED       // the file named is no file that can be read; `status` says why
};

// Opens `path` for windows when it names a regular file of more than 0
// bytes that is no UTF-16 text, reading only its first bytes: the window
// itself is read by kelWindowAt.
KelWindowOpen kelOpenWindow(const char* path, KelWindow* window);

// A window of its own over the file that `file` opened (kelOpenWindow),
// for one thread of a read (`severalThreads`: one of several): the same
// descriptor, no buffer until kelWindowBuffer makes it. Closing it leaves
// the descriptor open.
void kelShareWindow(const KelWindow& file, KelWindow* window, bool severalThreads);

// The window's buffer, made when it has none yet. False when memory runs
// out (`status`).
bool kelWindowBuffer(KelWindow* window);

// Reads the first window of the part [start, stop) of the file, `start`
// 0 or a safe line start, `stop` one or the file's size; a part that
// starts at 0 begins after a UTF-8 byte order mark. The window reads a
// little past `stop`, so that a statement that reads on past the part's
// end is told (see kelParseOBJWindows). False when memory runs out, or
// the read fails or finds the file changed (`status`).
bool kelWindowAt(KelWindow* window, uint64_t start, uint64_t stop);

// The parts of the file for threads that read it side by side: as
// kelChunkStarts cuts a text, of about `chunkSize` bytes (the test chunk
// size in its place when one is set), each found with a few small reads
// around where it is wanted. A read that fails ends the cutting there:
// the windows meet the failure. Offsets in the file; release with
// kelFreeChunks. Null starts when memory runs out.
KelChunks kelWindowChunkStarts(const KelWindow& file, size_t chunkSize);

// Moves the window on: the bytes from the cut move to the buffer's front
// and more of the file follows them, with a new cut. False at the file's
// end, or when the read fails or finds the file changed (`status`).
// False also at the end of its part.
bool kelSlideWindow(KelWindow* window);

// Back to the first window of its part, for the filling pass over it. False
// when the read fails or finds the file changed (`status`).
bool kelRewindWindow(KelWindow* window);

// After the last window: the file must not have changed meanwhile. False,
// with `status`, when it did or when that cannot be told.
bool kelWindowFileUnchanged(KelWindow* window);

void kelCloseWindow(KelWindow* window);

// For tests: windows of `bytes` (0: KEL_WINDOW_BYTES) and whether files
// are read in windows at all, so that every reader test can meet a
// window's end, and the whole text's route can still be tested.
void kelSetWindowTesting(size_t bytes, bool windows);
bool kelWindowsWanted();

}  // namespace kelread
