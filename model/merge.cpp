// kelMergeVectors and kelMergeVertices: collapse vectors that agree within
// epsilon on every axis into the first of them.
//
// The result is that of the plain scan: each input, in order, is compared
// with the vectors kept so far in slot order, and the first nearly equal one
// (kelNearlyEqual) is its match; an input without a match is kept in the
// next slot. Comparing with every kept vector is quadratic, so the work is
// done in two linear passes:
//
// 1. Repeats. An input equal bit for bit to an earlier input has the same
//    match as that first occurrence: both see the same kept vectors below
//    that match, and the vectors kept in between have higher slots. A hash
//    table finds the first occurrence of every input.
// 2. First occurrences, in order, against a uniform grid of the kept
//    vectors:
//    - Cells are at least 4 * epsilon wide. A vector nearly equal to p lies
//      within epsilon of p on every axis (the single-precision difference
//      of two floats rounds monotonically, so |fl(a - b)| < epsilon implies
//      |a - b| < epsilon), so on each axis it lies in p's cell or in the
//      one neighbour that p is close to: at most 8 cells are searched,
//      usually 1 to 3. Among the kept vectors found there, the lowest slot
//      that kelNearlyEqual accepts is the match, exactly as in the scan.
//    - Cell numbers are floor(x * (1 / size)) in double precision, with the
//      cell size also at least (largest |coordinate|) / 2^30, so every
//      product is below 2^30 in magnitude and within 2^-22 of x / size; the
//      search reaches 2^-16 of a cell further than epsilon needs, which
//      covers that rounding for the vector searched for, for the kept one,
//      and for the search bounds themselves.
//    - A vector with an infinite or NaN coordinate is nearly equal to none,
//      not even to itself: it is kept, never indexed, and never taken as a
//      repeat.
// An epsilon of 0 or less, or NaN, merges nothing: every input is kept.
#include "internal.h"
#include "vector.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The largest count whose slot numbers a float holds exactly (2^24).
constexpr uint32_t kMaxMergeCount = 16777216;

// Cells are at least this many epsilons wide ...
constexpr double kCellsPerEpsilon = 4.0;
// ... and at least the largest coordinate divided by this (2^30).
constexpr double kMaxCellNumber = 1073741824.0;
// How much further than epsilon the search reaches, in cells (2^-16).
constexpr double kReachMargin = 1.0 / 65536.0;

bool isFinite(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The log2 of the smallest power of 2 (at least 64) that holds `entries`
// with room to spare.
int tableLog2(size_t entries, size_t roomFactor)
{
    int log2 = 6;
    while (((size_t)1 << log2) < roomFactor * entries)
        log2++;
    return log2;
}

// ------------------------------------------------------------------------
// Pass 1: first[i] becomes the first input with the bits of input i (i
// itself for a first occurrence, and for every non-finite input).
//
// The table of first occurrences grows with their number rather than being
// sized for every input: a mesh whose triangles carry their own corners has
// several times fewer distinct vertices than corners, and a table that stays
// in the cache is what makes this pass fast. Each entry keeps the upper half
// of its hash, which spares most comparisons and lets the table grow without
// reading the vectors again. In front of it sits a small direct-mapped table
// of recent first occurrences: the copies of one vertex tend to come close
// together (the corners of neighbouring triangles), and most of them are
// found there without touching the large table.
struct FirstEntry {
    uint32_t input;  // 0: a free entry
    uint32_t hash;
};

struct FirstTable {
    FirstEntry* entries;
    size_t mask;
    int log2;
    size_t used;
};

constexpr size_t kRecentFirsts = 16384;  // a power of 2

uint64_t hashBits(const float* p)
{
    uint32_t b[3];
    std::memcpy(b, p, sizeof b);
    const uint64_t key = ((uint64_t)b[0] << 32 | b[1]) ^ ((uint64_t)b[2] * 0xC2B2AE3D27D4EB4FULL);
    return key * 0x9E3779B97F4A7C15ULL;
}

bool sameBits(const float* a, const float* b)
{
    return std::memcmp(a, b, 3 * sizeof(float)) == 0;
}

// The table index of a stored upper hash half.
size_t firstIndex(const FirstTable& t, uint32_t hash)
{
    return (size_t)(((uint64_t)hash << 32) >> (64 - t.log2));
}

void allocFirstTable(FirstTable& t, int log2)
{
    const size_t size = (size_t)1 << log2;
    t.log2 = log2;
    t.mask = size - 1;
    t.entries = static_cast<FirstEntry*>(kelAllocArray(size, sizeof(FirstEntry)));
    std::memset(t.entries, 0, size * sizeof(FirstEntry));
}

// Makes room for one more entry, doubling the table when it would be more
// than 80% full.
void reserveFirst(FirstTable& t)
{
    if (5 * (t.used + 1) <= 4 * (t.mask + 1))
        return;
    const FirstEntry* old = t.entries;
    const size_t oldSize = t.mask + 1;
    allocFirstTable(t, t.log2 + 1);
    for (size_t i = 0; i < oldSize; i++) {
        if (!old[i].input)
            continue;
        size_t at = firstIndex(t, old[i].hash);
        for (size_t step = 1; t.entries[at].input; step++)
            at = (at + step) & t.mask;
        t.entries[at] = old[i];
    }
    std::free(const_cast<FirstEntry*>(old));
}

// The first occurrence of p in the table, entering it as input i when it
// has none.
uint32_t findOrAddFirst(FirstTable& t, const float* vectors, const float* p, uint32_t hash, uint32_t i)
{
    reserveFirst(t);
    size_t at = firstIndex(t, hash);
    for (size_t step = 1; t.entries[at].input; step++) {
        const FirstEntry& e = t.entries[at];
        if (e.hash == hash && sameBits(&vectors[3 * (size_t)e.input], p))
            return e.input;
        at = (at + step) & t.mask;  // triangular probing visits every entry
    }
    t.entries[at] = FirstEntry{i, hash};
    t.used++;
    return i;
}

// Also returns the largest |coordinate| of the finite inputs in `largest`.
uint32_t findRepeats(const float* vectors, uint32_t count, uint32_t* first, double& largest)
{
    FirstTable t;
    allocFirstTable(t, tableLog2(count / 8, 2));
    t.used = 0;
    FirstEntry* recent = static_cast<FirstEntry*>(kelAllocArray(kRecentFirsts, sizeof(FirstEntry)));
    std::memset(recent, 0, kRecentFirsts * sizeof(FirstEntry));

    float top = 0.0f;
    uint32_t firsts = 0;
    for (uint32_t i = 1; i <= count; i++) {
        const float* p = &vectors[3 * (size_t)i];
        first[i] = i;
        if (!isFinite(p)) {
            firsts++;
            continue;
        }
        for (int axis = 0; axis < 3; axis++)
            top = kelMax(top, kelAbs(p[axis]));

        const uint32_t hash = (uint32_t)(hashBits(p) >> 32);
        FirstEntry& r = recent[hash & (kRecentFirsts - 1)];
        if (r.input && r.hash == hash && sameBits(&vectors[3 * (size_t)r.input], p)) {
            first[i] = r.input;
            continue;
        }
        first[i] = findOrAddFirst(t, vectors, p, hash, i);
        if (first[i] == i)
            firsts++;
        r = FirstEntry{first[i], hash};
    }
    std::free(recent);
    std::free(t.entries);
    largest = top;
    return firsts;
}

// ------------------------------------------------------------------------
// Pass 2: the grid of kept vectors. A cell is hashed to one of the buckets,
// and each bucket lists the kept slots whose cell hashes to it, latest
// first (through nextInBucket). Cells that share a bucket share its list:
// searching a cell may then also meet vectors of other cells, which is
// harmless, since every candidate is decided by kelNearlyEqual and any
// vector it accepts lies in a searched cell anyway.
struct Grid {
    double perCell;      // 1 / cell size
    double reach;        // search distance around a point, in cells
    const float* kept;   // the kept vectors, 1-based
    uint32_t* nextInBucket;
    uint32_t* buckets;   // 0: empty
    int log2;            // of the bucket count
    // One bit per bucket, set when it is not empty: most cells searched are
    // empty, and these bits stay in the cache where the buckets do not.
    uint64_t* occupied;
};

// Buckets per indexed vector, at least.
constexpr size_t kBucketsPerVector = 2;

// How many inputs ahead the bucket of a first occurrence is fetched.
constexpr uint32_t kPrefetchDistance = 32;

int32_t floorToInt(double t)
{
    const int64_t k = (int64_t)t;
    return (int32_t)(k - (t < (double)k ? 1 : 0));
}

// Sizes the grid for kept slots up to `indexed`, of vectors whose largest
// |coordinate| is `largest`.
Grid makeGrid(double largest, float epsilon, const float* kept, uint32_t indexed)
{
    // An infinite epsilon sizes the grid like the largest float: all finite
    // vectors then share the two cells around 0, and every search sees both.
    const double reach = std::fmin((double)epsilon, (double)FLT_MAX);
    const double size = std::fmax(kCellsPerEpsilon * reach, largest / kMaxCellNumber);

    Grid g;
    g.perCell = 1.0 / size;
    g.reach = reach / size + kReachMargin;
    g.kept = kept;
    g.nextInBucket = static_cast<uint32_t*>(kelAllocArray((size_t)indexed + 1, sizeof(uint32_t)));
    g.log2 = tableLog2(indexed, kBucketsPerVector);
    const size_t buckets = (size_t)1 << g.log2;
    g.buckets = static_cast<uint32_t*>(std::calloc(buckets, sizeof(uint32_t)));
    g.occupied = static_cast<uint64_t*>(std::calloc(buckets / 64, sizeof(uint64_t)));
    KEL_ASSERT(g.buckets && g.occupied);
    return g;
}

void freeGrid(Grid& g)
{
    std::free(g.nextInBucket);
    std::free(g.buckets);
    std::free(g.occupied);
}

size_t bucketOf(const Grid& g, const int32_t cell[3])
{
    const uint64_t key = ((uint64_t)(uint32_t)cell[0] << 32 | (uint32_t)cell[1]) ^
                         ((uint64_t)(uint32_t)cell[2] * 0xC2B2AE3D27D4EB4FULL);
    return (size_t)((key * 0x9E3779B97F4A7C15ULL) >> (64 - g.log2));
}

bool isOccupied(const Grid& g, size_t bucket)
{
    return (g.occupied[bucket / 64] >> (bucket % 64)) & 1;
}

void cellsAround(const Grid& g, const float* p, int32_t home[3], int32_t lo[3], int32_t hi[3])
{
    for (int axis = 0; axis < 3; axis++) {
        const double t = (double)p[axis] * g.perCell;
        home[axis] = floorToInt(t);
        lo[axis] = floorToInt(t - g.reach);
        hi[axis] = floorToInt(t + g.reach);
    }
}

// The lowest kept slot nearly equal to p, or 0.
uint32_t lowestMatch(const Grid& g, const float* p, float epsilon, const int32_t lo[3], const int32_t hi[3])
{
    uint32_t best = UINT32_MAX;
    int32_t cell[3];
    for (cell[0] = lo[0]; cell[0] <= hi[0]; cell[0]++) {
        for (cell[1] = lo[1]; cell[1] <= hi[1]; cell[1]++) {
            for (cell[2] = lo[2]; cell[2] <= hi[2]; cell[2]++) {
                const size_t bucket = bucketOf(g, cell);
                if (!isOccupied(g, bucket))
                    continue;
                for (uint32_t slot = g.buckets[bucket]; slot; slot = g.nextInBucket[slot])
                    if (slot < best && kelNearlyEqual(p, &g.kept[3 * (size_t)slot], epsilon))
                        best = slot;
            }
        }
    }
    return best == UINT32_MAX ? 0 : best;
}

void addToCell(Grid& g, const int32_t cell[3], uint32_t slot)
{
    const size_t bucket = bucketOf(g, cell);
    g.occupied[bucket / 64] |= (uint64_t)1 << (bucket % 64);
    g.nextInBucket[slot] = g.buckets[bucket];
    g.buckets[bucket] = slot;
}

// Asks the memory for the bucket and occupancy bits of input i's own cell
// when i is a first occurrence still to come: in a large model each of them
// is a cache miss, and the inputs in between give it time to arrive.
void prefetchHome(const Grid& g, const float* vectors, const uint32_t* first, uint32_t count, uint64_t i)
{
    if (i > count || first[i] != i || !isFinite(&vectors[3 * (size_t)i]))
        return;
    int32_t home[3], lo[3], hi[3];
    cellsAround(g, &vectors[3 * (size_t)i], home, lo, hi);
    const size_t bucket = bucketOf(g, home);
    __builtin_prefetch(&g.buckets[bucket], 1);
    __builtin_prefetch(&g.occupied[bucket / 64], 1);
}

// ------------------------------------------------------------------------

uint32_t keepEvery(const float* vectors, uint32_t count, uint32_t* slots, float* kept)
{
    std::memcpy(kept + 3, vectors + 3, 3 * (size_t)count * sizeof(float));
    for (uint32_t i = 1; i <= count; i++)
        slots[i] = i;
    return count;
}

// Merges vectors 1..count: writes the kept vectors into kept (1-based, room
// for count) and the slot of each input's match into slots[1..count], and
// returns the number kept.
uint32_t mergeSlots(const float* vectors, uint32_t count, float epsilon, uint32_t* slots, float* kept)
{
    if (!(epsilon > 0.0f))
        return keepEvery(vectors, count, slots, kept);

    // slots[] holds first occurrences until each input is decided.
    double largest;
    const uint32_t firsts = findRepeats(vectors, count, slots, largest);
    Grid grid = makeGrid(largest, epsilon, kept, firsts);

    uint32_t keptCount = 0;
    for (uint32_t i = 1; i <= count; i++) {
        prefetchHome(grid, vectors, slots, count, (uint64_t)i + kPrefetchDistance);
        if (slots[i] != i) {
            slots[i] = slots[slots[i]];  // decided: it comes earlier
            continue;
        }
        const float* p = &vectors[3 * (size_t)i];
        const bool indexed = isFinite(p);
        int32_t home[3], lo[3], hi[3];
        uint32_t match = 0;
        if (indexed) {
            cellsAround(grid, p, home, lo, hi);
            match = lowestMatch(grid, p, epsilon, lo, hi);
        }
        if (!match) {
            match = ++keptCount;
            std::memcpy(&kept[3 * (size_t)match], p, 3 * sizeof(float));
            if (indexed)
                addToCell(grid, home, match);
        }
        slots[i] = match;
    }
    freeGrid(grid);
    return keptCount;
}

}  // namespace

float* kelMergeVectors(float* vectors, uint32_t* count, float epsilon)
{
    KEL_ASSERT(vectors);
    KEL_ASSERT(count);
    KEL_ASSERT(*count <= kMaxMergeCount);

    const uint32_t n = *count;
    float* result = kelAllocVectors(n, 3);
    uint32_t* slots = static_cast<uint32_t*>(kelAllocArray((size_t)n + 1, sizeof(uint32_t)));
    *count = mergeSlots(vectors, n, epsilon, slots, result);
    for (size_t i = 1; i <= n; i++)
        vectors[3 * i] = (float)slots[i];
    std::free(slots);
    return result;
}

void kelMergeVertices(KelModel* model, float epsilon)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);

    const uint32_t n = model->vertexcount;
    float* merged = kelAllocVectors(n, 3);
    uint32_t* slots = static_cast<uint32_t*>(kelAllocArray((size_t)n + 1, sizeof(uint32_t)));
    const uint32_t kept = mergeSlots(model->vertices, n, epsilon, slots, merged);

    for (uint32_t t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++)
            model->triangles[t].vertexidx[k] = slots[model->triangles[t].vertexidx[k]];
    std::free(slots);
    std::free(model->vertices);

    // The merge result, cut down to exactly the kept vertices.
    model->vertexcount = kept;
    model->vertices = static_cast<float*>(std::realloc(merged, 3 * ((size_t)kept + 1) * sizeof(float)));
    KEL_ASSERT(model->vertices);
}
