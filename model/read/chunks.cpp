// kelChunkStarts, kelNextChunkStart and the settings for tests: texts cut
// at safe line starts, for threads that read them side by side.
#include "chunks.h"
#include "internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

using namespace kelread;

using namespace kelcore;

namespace {

std::atomic<size_t> testChunkSize{0};
std::atomic<uint32_t> testThreads{0};

// Whether a line that begins at `at` (0 < at < size, data[at - 1] == '\n')
// may begin a chunk.
bool safeLineStart(const char* data, size_t at)
{
    const unsigned char first = static_cast<unsigned char>(data[at]);
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    const bool numberStart = first == 'i' || first == 'I' || first == 'n' || first == 'N';
    if (!(first == '#' || (letter && !numberStart)))
        return false;
    size_t end = at - 1;  // the previous line's '\n'
    if (end > 0 && data[end - 1] == '\r')
        end--;
    return !(end > 0 && data[end - 1] == '\\');
}

}  // namespace

// The first safe line start at or after `wanted` (0 < wanted < size), or
// size when there is none.
size_t kelread::kelNextChunkStart(const char* data, size_t size, size_t wanted)
{
    size_t from = wanted - 1;  // a '\n' here makes `wanted` itself a line start
    while (from < size) {
        const void* found = std::memchr(data + from, '\n', size - from);
        if (!found)
            return size;
        const size_t at = size_t(static_cast<const char*>(found) - data) + 1;
        if (at >= size)
            return size;
        if (safeLineStart(data, at))
            return at;
        from = at;
    }
    return size;
}

KelChunks kelread::kelChunkStarts(const char* data, size_t size, size_t chunkSize)
{
    KEL_ASSERT(data || size == 0);
    const size_t testSize = testChunkSize.load(std::memory_order_relaxed);
    if (testSize)
        chunkSize = testSize;

    // Step 1: room for the most chunks the size allows, and the end.
    size_t most = 1;
    if (chunkSize > 0 && size > chunkSize)
        most = size / chunkSize + 1;
    KelChunks chunks;
    chunks.starts = static_cast<size_t*>(kelTryAlloc(most + 1, sizeof(size_t)));
    chunks.count = 0;
    if (!chunks.starts)
        return chunks;

    // Step 2: each start is the first safe line start from the wanted offset.
    size_t start = 0;
    chunks.starts[chunks.count++] = 0;
    while (chunkSize > 0 && size - start > chunkSize) {
        start = kelNextChunkStart(data, size, start + chunkSize);
        if (start >= size)
            break;
        chunks.starts[chunks.count++] = start;
    }
    chunks.starts[chunks.count] = size;
    return chunks;
}

void kelread::kelFreeChunks(KelChunks* chunks)
{
    std::free(chunks->starts);
    chunks->starts = nullptr;
    chunks->count = 0;
}

void kelread::kelSetChunkTesting(size_t chunkSize, uint32_t threads)
{
    testChunkSize.store(chunkSize, std::memory_order_relaxed);
    testThreads.store(threads, std::memory_order_relaxed);
}

bool kelread::kelChunkTestingSet()
{
    return testChunkSize.load(std::memory_order_relaxed) != 0;
}

size_t kelread::kelChunkBytes(size_t chunkSize)
{
    const size_t testSize = testChunkSize.load(std::memory_order_relaxed);
    return testSize ? testSize : chunkSize;
}

uint32_t kelread::kelChunkThreads(uint32_t wanted)
{
    const uint32_t threads = testThreads.load(std::memory_order_relaxed);
    return threads ? threads : wanted;
}
