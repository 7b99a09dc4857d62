// The bytes of a glTF file: a regular file read whole, and a GLB container
// split into its JSON and BIN chunks (or JSON text taken as it is).
#include "gltf_reader.h"

#include "content.h"
#include "internal.h"
#include "messages.h"
#include "read/chunks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelgltf {

namespace {

constexpr uint32_t GLB_VERSION = 2;
constexpr size_t GLB_HEADER_BYTES = 12;
constexpr size_t CHUNK_HEADER_BYTES = 8;
constexpr uint32_t CHUNK_JSON = 0x4e4f534a;  // "JSON"
constexpr uint32_t CHUNK_BIN = 0x004e4942;   // "BIN\0"

// Bytes of a file that one thread reads: a large file is read in slices
// side by side, so that the copies and the fresh pages spread.
constexpr size_t READ_SLICE = size_t(4) << 20;

// Reads slice `task` of the file whole; errno's value, or 0, or -1 when
// the file ended early.
struct SliceRead {
    int fd;
    unsigned char* data;
    size_t size;
    int* outcomes;
};

void readSlice(void* context, size_t task, uint32_t)
{
    const SliceRead& r = *static_cast<const SliceRead*>(context);
    size_t done = task * READ_SLICE;
    const size_t end = std::min(r.size, done + READ_SLICE);
    r.outcomes[task] = 0;
    while (done < end) {
        const ssize_t n = pread(r.fd, r.data + done, end - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            r.outcomes[task] = n < 0 ? errno : -1;
            return;
        }
        done += size_t(n);
    }
}

uint32_t littleEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool mapFile(const char* path, MappedFile* mapped)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status;
    void* data = MAP_FAILED;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        data = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (data == MAP_FAILED)
        return false;
    mapped->data = static_cast<const unsigned char*>(data);
    mapped->size = size_t(status.st_size);
    return true;
}

void unmapFile(MappedFile* mapped)
{
    if (mapped->data)
        munmap(const_cast<unsigned char*>(mapped->data), mapped->size);
    mapped->data = nullptr;
}

bool readWholeFile(const char* path, Bytes* bytes, const char** cause, uint32_t threads)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *cause = std::strerror(errno);
        return false;
    }
    struct stat status;
    bool ok = false;
    if (fstat(fd, &status) != 0) {
        *cause = std::strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
        *cause = "is a directory";
    } else if (!S_ISREG(status.st_mode)) {
        *cause = "is not a regular file";
    } else {
        bytes->resize(size_t(status.st_size));
        // Written whole by the reads: huge pages where it is large.
        kelcore::kelAdviseHugePages(bytes->data(), bytes->size());
        // The first slice that fails, by its place in the file, gives the cause.
        const size_t slices = (bytes->size() + READ_SLICE - 1) / READ_SLICE;
        std::vector<int> outcomes(slices, 0);
        SliceRead run{fd, bytes->data(), bytes->size(), outcomes.data()};
        kelcore::kelParallelFor(slices, threads, readSlice, &run);
        ok = true;
        for (int outcome : outcomes)
            if (outcome != 0) {
                *cause = outcome > 0 ? std::strerror(outcome) : kelmsg::causeChanged;
                ok = false;
                break;
            }
        unsigned char more;
        if (ok && pread(fd, &more, 1, off_t(bytes->size())) > 0) {
            *cause = kelmsg::causeChanged;
            ok = false;
        }
    }
    close(fd);
    return ok;
}

KelResult splitContainer(Log& log, const unsigned char* data, size_t size, const char** json, size_t* jsonSize,
                         const unsigned char** bin, size_t* binSize)
{
    *bin = nullptr;
    *binSize = 0;
    const Content content = contentOf(data, size);
    if (content == CONTENT_JSON_START) {
        size_t skip = size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf ? 3 : 0;
        *json = reinterpret_cast<const char*>(data + skip);
        *jsonSize = size - skip;
        return KEL_OK;
    }
    if (content != CONTENT_GLB)
        return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadNotGltf, log.label());
    if (size < GLB_HEADER_BYTES + CHUNK_HEADER_BYTES)
        return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadBadContainer, log.label(), "shorter than its headers");
    if (littleEndian32(data + 4) != GLB_VERSION)
        return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadBadContainer, log.label(), "container version is not 2");
    // The header's length may not exceed the bytes there are; a file with
    // bytes after the length is read up to it.
    const uint64_t length = littleEndian32(data + 8);
    if (length > size)
        return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadBadContainer, log.label(), "shorter than its header says");
    uint64_t at = GLB_HEADER_BYTES;
    bool first = true;
    *json = nullptr;
    while (at + CHUNK_HEADER_BYTES <= length) {
        const uint64_t chunkLength = littleEndian32(data + at);
        const uint32_t type = littleEndian32(data + at + 4);
        at += CHUNK_HEADER_BYTES;
        if (chunkLength > length - at)
            return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadBadContainer, log.label(), "a chunk runs past its end");
        if (first && type != CHUNK_JSON)
            return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadBadContainer, log.label(), "the first chunk is not JSON");
        if (first) {
            *json = reinterpret_cast<const char*>(data + at);
            *jsonSize = size_t(chunkLength);
        } else if (type == CHUNK_BIN && !*bin) {
            *bin = data + at;
            *binSize = size_t(chunkLength);
        }
        first = false;
        at += chunkLength;
    }
    if (!*json)
        return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadBadContainer, log.label(), "it has no JSON chunk");
    return KEL_OK;
}

}  // namespace kelgltf
