// Reading whole texts from memory and cutting them into chunks that threads
// read side by side: the processor count, a small parallel-for, the chunk
// starts, and the read-in copy or the mapping of a file's bytes. Private to the
// library; nothing here is part of kel.h.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of processors this process may run on (its affinity mask, so
// that taskset and container limits count), at least 1.
uint32_t kelDefaultThreadCount(void);

// ---- parallel-for --------------------------------------------------------

// One job of a parallel-for: `task` is its number, 0 to tasks - 1; `worker`
// is the number of the thread that runs it, 0 (the calling thread) to
// threads - 1, so that a job can use per-thread scratch. A job must not
// throw: an exception out of a job ends the process.
typedef void (*KelTask)(void* context, size_t task, uint32_t worker);

// Runs every task exactly once on up to `threads` threads, the calling
// thread among them, and returns when all have run. Threads take the next
// task number as they come free. With threads <= 1 or tasks <= 1 every task
// runs on the calling thread in order and no thread is started; threads
// that cannot be started leave their tasks to the others, at worst to the
// calling thread alone.
void kelParallelFor(size_t tasks, uint32_t threads, KelTask task, void* context) noexcept;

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

// ---- whole texts in memory ---------------------------------------------------

struct stat;


// A file's bytes in memory, read-only: data[0] to data[size - 1] are the
// file, data[size] is a blank (readable also when size is 0), so that a
// scanner meets white space before it can run off the end.
struct KelText {
    const char* data;
    size_t size;
    void* mapping;       // the whole region, for the release
    size_t mappingSize;
};

// How a regular file was read.
enum KelFileRead {
    KEL_FILE_READ,     // whole, into `text`
    KEL_FILE_FAILED,   // errno tells why
    KEL_FILE_CHANGED   // cut shorter, grown or written to while it was read
};

// After a read of the `size` bytes of the regular file open on `fd`, which
// fstat described as `before`: KEL_FILE_READ when it is as it was (no byte
// past `size`, the same size and the same times of its last change, of its
// data and of its status, the status's unless its count of links changed,
// as a file renamed over keeps its bytes), KEL_FILE_CHANGED when it was cut shorter, grew
// or was written to, KEL_FILE_FAILED (errno) when that cannot be told.
KelFileRead kelFileAsBefore(int fd, const struct stat& before, uint64_t size);

// Reads the regular file open on `fd` whole, from its first byte, into
// anonymous memory with the closing blank, on up to `threads` threads
// (files of a few MiB on one); the text is read-only afterwards. It is
// read rather than mapped so that another process that cuts the file
// shorter meanwhile cannot end this one (a mapping's lost pages raise
// SIGBUS): a file whose size or time of change differs after the read, or
// that ends early or goes on past its size, is KEL_FILE_CHANGED. The
// memory counts as a request of the readers' allocation. KEL_FILE_FAILED,
// with errno set, when `fd` is no regular file (EINVAL), too large
// (EFBIG), memory runs out (ENOMEM) or a read fails. `text` is untouched
// unless the file is read. The descriptor may be closed after the call.
KelFileRead kelReadFileText(int fd, uint32_t threads, KelText* text);

// Maps the regular file open on `fd`, of more than 0 bytes, privately and
// read-only, with the closing blank in the page after its last byte (a
// private copy of the file's last page when the size is no whole number of
// pages): no copy of the file and no anonymous memory but that page. A
// file that another process cuts shorter while the text is held raises
// SIGBUS on the pages it lost, and bytes written into it meanwhile may show
// in the text: for callers that asked for it. The region counts as a
// request of the readers' allocation. KEL_FILE_FAILED, with errno set, when
// `fd` is no regular file or is empty (EINVAL), too large (EFBIG), memory
// runs out (ENOMEM) or the mapping fails. `text` is untouched unless the
// file is mapped. The descriptor may be closed after the call.
KelFileRead kelMapFileText(int fd, KelText* text);

// Reads everything `fd` gives, up to its end, into anonymous memory with
// the closing blank: for pipes and other streams, which hold no copy of
// their own. The region grows by remapping, without copies, and counts as
// requests of the readers' allocation (so that a test can make it fail).
// At most `limit` bytes are taken: a stream that gives more fails with
// errno EFBIG once the byte past the limit has been read. Returns false,
// with errno set and `text` untouched, when a read fails (its errno), when
// memory runs out (ENOMEM) or past the limit.
bool kelReadText(int fd, size_t limit, KelText* text);

// Releases the memory of a text from kelReadFileText, kelMapFileText or
// kelReadText and empties the record.
void kelReleaseText(KelText* text);

// For tests: how many texts are held, read or mapped and not yet released.
uint64_t kelTextsHeldForTesting();
