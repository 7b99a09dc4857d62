// Fuzz target: the sorted vertex merge against the plain scan. The first
// byte picks epsilon and how the rest is read: as coordinates on a lattice
// of epsilon with nudges of one unit in the last place (where the tolerance
// is decided), optionally moved by multiples of 2^20 cells so that distant
// cells share sort keys, or as raw floats (huge, tiny, infinite, NaN). Any
// difference in the kept vectors or the slot numbers traps.
#include "geometry_fixture.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const float EPSILONS[16] = {1.0f,  0.5f,    0.25f,    0.1f, 1e-3f, 3.7e-5f, 1e-30f, FLT_TRUE_MIN,
                            1e30f, FLT_MAX, INFINITY, 0.0f, -1.0f, NAN,     0.3f,   2.0f};

float latticeCoordinate(uint8_t b, float epsilon)
{
    const float k = (float)((int8_t)b >> 2);
    const float on = k * epsilon;
    switch (b & 3) {
    case 0: return on;
    case 1: return std::nextafter(on, INFINITY);
    case 2: return std::nextafter(on, -INFINITY);
    default: return on * 0.5f;
    }
}

// Multiples of this many epsilons (2^21, that is 2^20 cells) move a lattice
// point to a cell whose key is the same once keys drop their high bits.
constexpr float FAR_STEP = 2097152.0f;

std::vector<float> readVectors(const uint8_t* data, size_t size, bool raw, bool far, float epsilon)
{
    std::vector<float> v(3, 0.0f);
    if (raw) {
        for (size_t i = 0; i + 12 <= size; i += 12) {
            float p[3];
            std::memcpy(p, data + i, sizeof p);
            v.insert(v.end(), p, p + 3);
        }
    } else {
        // A finite stand-in keeps the lattice meaningful for odd epsilons.
        const float unit = std::isfinite(epsilon) && epsilon > 0 ? epsilon : 1.0f;
        for (size_t i = 0; i + 3 <= size; i += 3)
            for (int axis = 0; axis < 3; axis++) {
                float c = latticeCoordinate(data[i + axis], unit);
                if (far)
                    c += (float)((data[i + axis] >> 5) & 3) * FAR_STEP * unit;
                v.push_back(c);
            }
    }
    return v;
}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 12 * 2048)
        return 0;
    const float epsilon = EPSILONS[data[0] & 15];
    std::vector<float> v = readVectors(data + 1, size - 1, data[0] & 0x80, data[0] & 0x40, epsilon);
    const uint32_t count = (uint32_t)(v.size() / 3 - 1);
    std::vector<float> kept;
    const std::vector<uint32_t> slot = fixture::plainScan(v, epsilon, kept);

    uint32_t merged = count;
    float* result = kelMergeVectors(v.data(), &merged, epsilon);
    check(merged == kept.size() / 3 - 1);
    check(std::memcmp(result, kept.data(), 3 * ((size_t)merged + 1) * sizeof(float)) == 0);
    for (uint32_t i = 1; i <= count; i++)
        check(v[3 * i] == (float)slot[i]);
    std::free(result);
    return 0;
}
