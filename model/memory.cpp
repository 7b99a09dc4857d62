// Checked preconditions, checked allocation, huge-page advice and private
// string copies.
#include "internal.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelcore {

void kelAssertFail(const char* expr, const char* file, int line, const char* function)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::fflush(stderr);
    std::abort();
}

void* kelAllocArray(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size) {
        std::fprintf(stderr, "kel: an array of %zu elements of %zu bytes is too large\n", count, size);
        std::abort();
    }
    const size_t bytes = count * size;
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block) {
        std::fprintf(stderr, "kel: out of memory (%zu bytes)\n", bytes);
        std::abort();
    }
    return block;
}

float* kelAllocVectors(size_t count, size_t width)
{
    KEL_ASSERT(count < SIZE_MAX);
    float* vectors = static_cast<float*>(kelAllocArray(count + 1, width * sizeof(float)));
    // Element 0 names no vector, but a corner whose index is 0 still points
    // at it: zeros there make such a corner draw and write the same way on
    // every run instead of showing whatever the heap held.
    std::memset(vectors, 0, width * sizeof(float));
    return vectors;
}

// Large arrays are filled once from start to end; on Linux, huge pages there
// save most of the page faults that fresh memory costs.
void kelAdviseHugePages(void* block, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (!block || bytes < 4 * HUGE_PAGE_BYTES)
        return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(HUGE_PAGE_BYTES - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

void kelPrefaultPages(void* block, size_t bytes)
{
#ifdef __linux__
    constexpr int POPULATE_WRITE = 23;  // MADV_POPULATE_WRITE, Linux 5.14 on
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (block && last > first)
        madvise(reinterpret_cast<void*>(first), last - first, POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

char* kelCopyString(const char* text, size_t length)
{
    char* copy = static_cast<char*>(kelAllocArray(length + 1, 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* kelCopyString(const char* text)
{
    return kelCopyString(text, std::strlen(text));
}

}  // namespace kelcore
