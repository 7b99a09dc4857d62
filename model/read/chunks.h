// Cutting texts into chunks that threads read side by side: the chunk
// starts, and the settings that tests use to cut every text small. Private
// to the library; nothing here is part of kel.h.
#pragma once

#include "parallel_for.h"

#include <cstddef>
#include <cstdint>

namespace kelread {

// ---- chunk starts ----------------------------------------------------------

// The chunks of a text: chunk i is [starts[i], starts[i + 1]), so that
// starts has count + 1 entries, starts[0] is 0 and starts[count] the size
// of the text. Release with kelFreeChunks.
struct KelChunks {
    size_t* starts;
    size_t count;
};

// Cuts the text [data, data + size) into chunks of about `chunkSize` bytes
// (0: one chunk). Every chunk but the first begins at the first byte of a
// line where a reader can begin without knowing what came before:
//   - the line's first byte is '#' or an ASCII letter other than i, I, n
//     and N (those may begin "inf" or "nan", which a number may take, so a
//     face could still be going on), and
//   - the line before it does not end in a backslash (before "\n" or
//     "\r\n"), which would join the two lines.
// Only '\n' ends a line. Each boundary is the first such place at or after
// the wanted offset, the previous start plus chunkSize; a text with no such
// place after that gives fewer, longer chunks (one, at worst). A text of
// size 0 has one empty chunk. The test chunk size, when set, takes the
// place of chunkSize. The starts are taken with the readers' allocation:
// when it fails, starts is null and count 0, and the caller gives up.
KelChunks kelChunkStarts(const char* data, size_t size, size_t chunkSize);

// The first place at or after `wanted` (0 < wanted < size) where a chunk
// may begin, as kelChunkStarts cuts, or size when there is none.
size_t kelNextChunkStart(const char* data, size_t size, size_t wanted);
void kelFreeChunks(KelChunks* chunks);

// Settings for tests, so that every edge case of a reader meets a chunk
// border and every reader test runs at several thread counts: a chunk size
// that kelChunkStarts takes in place of the one it is given (a few bytes
// make almost every line a chunk of its own), and a thread count that
// kelChunkThreads gives in place of the wanted one. 0 for either means
// none, which is how a process starts. Set them between reads, not during.
void kelSetChunkTesting(size_t chunkSize, uint32_t threads);
// Whether a test chunk size is set.
bool kelChunkTestingSet();
// The chunk size a cut uses when `chunkSize` is wanted: the test chunk
// size when one is set.
size_t kelChunkBytes(size_t chunkSize);

// The number of threads a reader uses: the test thread count when set,
// otherwise `wanted`.
uint32_t kelChunkThreads(uint32_t wanted);

}  // namespace kelread
