// The readers' allocation: it never ends the process. A failed request
// returns null and the reader gives up with KEL_ERROR_MEMORY, releasing what
// it made. A test can make the n-th request from now on fail, so that every
// allocation of a read can be made to fail in turn.
#include "internal.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t> requestsSeen{0};
std::atomic<uint64_t> failingRequest{0};  // 0: none fails

}  // namespace

bool kelcore::kelAllocationAllowed()
{
    const uint64_t number = ++requestsSeen;
    const uint64_t failing = failingRequest.load(std::memory_order_relaxed);
    return failing == 0 || number != failing;
}

void* kelcore::kelTryAlloc(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    if (!kelAllocationAllowed())
        return nullptr;
    const size_t bytes = count * size;
    return std::malloc(bytes ? bytes : 1);
}

void* kelcore::kelTryRealloc(void* block, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    if (!kelAllocationAllowed())
        return nullptr;
    const size_t bytes = count * size;
    return std::realloc(block, bytes ? bytes : 1);
}

char* kelcore::kelTryCopy(const char* text, size_t length)
{
    char* copy = static_cast<char*>(kelTryAlloc(length + 1, 1));
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

float* kelcore::kelTryVectors(size_t count, size_t width)
{
    if (count == SIZE_MAX)
        return nullptr;
    float* vectors = static_cast<float*>(kelTryAlloc(count + 1, width * sizeof(float)));
    if (vectors)
        std::memset(vectors, 0, width * sizeof(float));
    return vectors;
}

void kelcore::kelFailAllocationForTesting(uint64_t nth)
{
    failingRequest = nth == 0 ? 0 : requestsSeen.load() + nth;
}

uint64_t kelcore::kelAllocationCountForTesting()
{
    return requestsSeen.load();
}
