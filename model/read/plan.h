// The plan of a read: how its text is held (a window at a time, whole in
// memory, or mapped) and how its first attempt reads it (in chunks side
// by side, or in one pass), chosen in one place from what the input is,
// before a byte of the model is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelread {

// What a read is given.
enum KelInputKind {
    KEL_INPUT_FILE,   // a regular file of more than 0 bytes, opened for windows
    KEL_INPUT_NAMED,  // anything else a name names (a pipe, a FIFO, a file whose size says 0, a
                      // folder, a device, nothing), or a file not looked at for windows
    KEL_INPUT_TEXT    // a text in memory: kelLoadOBJMemory's buffer, or a file's text taken in whole
};

struct KelReadInput {
    KelInputKind kind;
    uint64_t size;     // the bytes of a file or of a text; 0 for a name not yet opened
    bool utf16;        // a file that begins with a UTF-16 byte order mark
    bool startWhole;   // a file whose first bytes ask for the whole text: glTF after a byte order
                       // mark, or a start that cannot be read (the whole read tells why)
    bool map;          // KEL_LOAD_MAP, or a test's mapping
    uint32_t threads;  // the most threads (0: every core the process may run on)
};

enum KelTextRoute {
    KEL_TEXT_WINDOWS,  // a window at a time, one window per thread
    KEL_TEXT_WHOLE,    // whole in memory: read, decoded from UTF-16, or the caller's
    KEL_TEXT_MAPPED    // a regular file mapped whole; anything else read whole
};

struct KelReadPlan {
    KelTextRoute text;
    uint32_t threads;   // the threads the passes run on
    size_t chunkBytes;  // the first attempt's chunks; 0: one chunk, read in one pass (a test chunk
                        // size cuts it all the same)
};

// Texts shorter than this are read on one thread: threads would cost more
// than they give.
inline constexpr size_t KEL_SMALL_TEXT_BYTES = size_t(1) << 20;
// Chunks are at least this long, and about four per thread otherwise, so
// that threads that finish early find more.
inline constexpr size_t KEL_CHUNK_MIN_BYTES = size_t(256) << 10;
inline constexpr size_t KEL_CHUNKS_PER_THREAD = 4;

// The plan for `input`. A name whose text is to be taken whole is planned
// again once its text is in memory (KEL_INPUT_TEXT, its size known): only
// then is the size of its chunks.
KelReadPlan kelPlanRead(const KelReadInput& input);

}  // namespace kelread
