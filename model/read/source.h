// The text a reader reads: a file's bytes in memory, whatever kind of file
// was named, decoded to UTF-8. A regular file is read whole (and refused
// when it changes meanwhile), or mapped when the caller asks; a pipe or FIFO is read once to its end into
// memory; a folder, a device or anything else is refused without reading a
// byte, and so is a FIFO named as a material library. A UTF-8 byte order mark is left
// out of the text; a UTF-16 one (either order) has the text decoded into a
// UTF-8 copy.
#pragma once

#include "file_text.h"

#include <cstddef>
#include <cstdint>

namespace kelread {

// The most bytes read from a pipe or FIFO; more is KEL_SOURCE_TOO_LARGE.
inline constexpr size_t KEL_STREAM_BYTES_LIMIT = size_t(1) << 32;

enum KelSourceStatus {
    KEL_SOURCE_OK,
    KEL_SOURCE_CANNOT_OPEN,  // open() failed; the cause is in `error`
    KEL_SOURCE_DIRECTORY,    // a folder
    KEL_SOURCE_NOT_REGULAR,  // a device, a socket, ...
    KEL_SOURCE_READ_FAILED,  // a read or the mapping failed; the cause is in `error`
    KEL_SOURCE_TOO_LARGE,    // a stream past KEL_STREAM_BYTES_LIMIT
    KEL_SOURCE_CHANGED,      // a regular file that changed while it was read
    KEL_SOURCE_NO_MEMORY
};

// text[0] .. text[size - 1] are the decoded bytes; text[size] is a blank,
// so that a scanner meets white space before it runs off the end.
struct KelSource {
    const char* text;
    size_t size;
    KelText mapped;       // a file or a stream read in; its mapping is null for other texts
    char* owned;          // a copy of bytes in memory or a decoded copy, or null
    int error;            // errno of a failure, 0 when there is none
    uint64_t inputBytes;  // the bytes given: the file's, or the caller's buffer's
};

// Opens and reads `path`, a regular file on up to `threads` threads (0:
// every core the process may run on), or maps a regular file of more than
// 0 bytes when `map` is set or a test set mapping (kelMapFileText). On
// failure nothing is left to release.
KelSourceStatus kelOpenSource(const char* path, KelSource* source, uint32_t threads = 0, bool map = false);

// The text of the regular file open on `fd`, read whole from its first
// byte on up to `threads` threads, as kelOpenSource reads a regular file
// it opened (without a UTF-8 byte order mark, decoded from UTF-16). The
// descriptor stays open. On failure nothing is left to release.
KelSourceStatus kelSourceFromFile(int fd, uint32_t threads, KelSource* source);

// kelOpenSource for a material library, which the text of a file names:
// never waits to open it, and refuses a FIFO as it refuses a device.
KelSourceStatus kelOpenLibrarySource(const char* path, KelSource* source);

// The text of `size` bytes at `data`, which stay the caller's. Copied only
// when it does not end in a line feed (the blank after it has to go
// somewhere) or when it is UTF-16.
KelSourceStatus kelSourceFromMemory(const void* data, size_t size, KelSource* source);

void kelCloseSource(KelSource* source);

// The byte order marks a text may begin with: the length of a UTF-8 one
// (3) or 0; whether it begins with a UTF-16 one, of either byte order.
size_t kelUtf8MarkLength(const char* bytes, size_t size);
bool kelHasUtf16Mark(const char* bytes, size_t size);

// How many of a text's first bytes tell whether it is text at all, and how
// many at least: a shorter text is judged by its lines alone.
inline constexpr size_t KEL_TEXT_SAMPLE_BYTES = 4096;
inline constexpr size_t KEL_TEXT_SAMPLE_MIN_BYTES = 256;

// Whether the `size` bytes at `bytes`, a text's first (at most
// KEL_TEXT_SAMPLE_BYTES, after its byte order mark), are mostly no text:
// there are at least KEL_TEXT_SAMPLE_MIN_BYTES of them, and more than a
// quarter are control bytes other than tab, the line ends, vertical tab
// and form feed, or bytes of no UTF-8 sequence. A picture, an archive or a
// program is (a quarter to all of their bytes); a text in UTF-8 or in a
// one-byte encoding such as Latin-1 is not (next to none).
bool kelMostlyNotText(const char* bytes, size_t size);

// The cause of a failure in words: "is a directory", "is not a regular
// file", "changed while being read", or the system's text for
// source->error.
const char* kelSourceCause(KelSourceStatus status, const KelSource& source);

// The most bytes read from a stream: KEL_STREAM_BYTES_LIMIT, or what a test
// set in its place (0: none).
size_t kelStreamLimit();
void kelSetStreamLimitForTesting(size_t bytes);

// For tests: when set, kelOpenSource maps every regular file of more than 0
// bytes as if `map` were given, so that every reader test can run on
// mapped files too. Set it between reads, not during.
void kelSetMapForTesting(bool map);
// Whether a regular file is mapped: when `map` is asked, or a test set it.
bool kelMapWanted(bool map);

}  // namespace kelread
