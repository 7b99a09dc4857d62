// Whole texts in memory: a regular file's bytes read in (or mapped), a
// stream's read to its end, and the check that a file read is as it was.
// Private to the library; nothing here is part of kel.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct stat;

namespace kelread {


// A file's bytes in memory, read-only: data[0] to data[size - 1] are the
// file, data[size] is a blank (readable also when size is 0), so that a
// scanner meets white space before it can run off the end.
struct KelText {
    const char* data;
    size_t size;
    void* mapping;  // the whole region, for the release
    size_t mappingSize;
};

// How a regular file was read.
enum KelFileRead {
    KEL_FILE_READ,    // whole, into `text`
    KEL_FILE_FAILED,  // errno tells why
    KEL_FILE_CHANGED  // cut shorter, grown or written to while it was read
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

}  // namespace kelread
