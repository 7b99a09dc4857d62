// kelMergeVectors and kelMergeVertices: collapse vectors that agree within
// epsilon on every axis into the first of them.
//
// The result is that of the plain scan: each input, in order, is compared
// with the vectors kept so far in slot order, and the first nearly equal one
// (kelNearlyEqual) is its match; an input without a match is kept in the
// next slot. Comparing with every kept vector is quadratic, so the kept
// vectors are indexed by a uniform grid instead:
//
//   - Cells are at least 4 * epsilon wide. A vector nearly equal to p lies
//     within epsilon of p on every axis (the single-precision difference of
//     two floats rounds monotonically, so |fl(a - b)| < epsilon implies
//     |a - b| < epsilon), so on each axis it lies in p's cell or in the one
//     neighbour that p is close to: at most 8 cells are searched, usually 1
//     to 3. Among the kept vectors found there, the lowest slot that
//     kelNearlyEqual accepts is the match, exactly as in the scan.
//   - Cell numbers are floor(x / size) in double precision, with the cell
//     size also at least (largest |coordinate|) / 2^30, so every quotient is
//     below 2^30 in magnitude and off by at most 2^-23 from its true value;
//     the search reaches 2^-16 of a cell further than epsilon needs, which
//     covers that rounding on both sides, for the vector searched for and
//     for the kept one.
//   - An input equal bit for bit to an earlier input has the same match as
//     it: both see the same kept vectors below that match, and the vectors
//     kept in between have higher slots. A table of first occurrences hands
//     such repeats their match without a grid search.
//   - A vector with an infinite or NaN coordinate is nearly equal to none,
//     not even to itself: it is kept and never indexed.
//   - An epsilon of 0 or less, or NaN, merges nothing: every input is kept.
#include "internal.h"
#include "vector.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The largest count whose slot numbers a float holds exactly (2^24).
constexpr uint32_t kMaxMergeCount = 16777216;

// Cells are at least this many epsilons wide.
constexpr double kCellsPerEpsilon = 4.0;
// ... and at least the largest coordinate divided by this (2^30).
constexpr double kMaxCellNumber = 1073741824.0;
// How much further than epsilon the search reaches, in cells (2^-16).
constexpr double kReachMargin = 1.0 / 65536.0;

constexpr size_t kFirstTableSize = 1024;

uint64_t mix64(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

bool isFinite(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// ------------------------------------------------------------------------
// An open-addressing table of slot or input numbers (0 marks a free entry),
// linear probing, at most half full. The key of an entry is derived from the
// vector its number names, so the table stores the number alone.
struct NumberTable {
    uint32_t* entries;
    size_t mask;  // capacity - 1, capacity a power of 2
    size_t used;
};

NumberTable makeTable()
{
    NumberTable t;
    t.entries = static_cast<uint32_t*>(kelAllocArray(kFirstTableSize, sizeof(uint32_t)));
    std::memset(t.entries, 0, kFirstTableSize * sizeof(uint32_t));
    t.mask = kFirstTableSize - 1;
    t.used = 0;
    return t;
}

// Doubles the table when one more entry would fill it past half, placing
// each entry anew by hashOf(number).
template <class HashOf>
void reserveOne(NumberTable& t, HashOf hashOf)
{
    if (2 * (t.used + 1) <= t.mask + 1)
        return;
    const size_t oldSize = t.mask + 1;
    uint32_t* old = t.entries;
    const size_t size = 2 * oldSize;
    t.entries = static_cast<uint32_t*>(kelAllocArray(size, sizeof(uint32_t)));
    std::memset(t.entries, 0, size * sizeof(uint32_t));
    t.mask = size - 1;
    for (size_t i = 0; i < oldSize; i++) {
        if (!old[i])
            continue;
        size_t at = hashOf(old[i]) & t.mask;
        while (t.entries[at])
            at = (at + 1) & t.mask;
        t.entries[at] = old[i];
    }
    std::free(old);
}

// The entry holding a number whose key matches (isKey(number)), or the free
// entry where such a number belongs.
template <class IsKey>
uint32_t* findEntry(NumberTable& t, uint64_t hash, IsKey isKey)
{
    size_t at = hash & t.mask;
    while (t.entries[at] && !isKey(t.entries[at]))
        at = (at + 1) & t.mask;
    return &t.entries[at];
}

// ------------------------------------------------------------------------
// First occurrences: input numbers keyed by the bits of their vector.
uint64_t hashBits(const float* p)
{
    uint32_t b[3];
    std::memcpy(b, p, sizeof b);
    return mix64(((uint64_t)b[0] << 32 | b[1]) ^ mix64(b[2]));
}

// ------------------------------------------------------------------------
// The grid of kept vectors. Each cell in use has a table entry naming the
// latest slot kept in it; older slots of the cell follow through nextInCell.
struct Cell {
    int32_t c[3];
};

struct Grid {
    double size;         // cell edge
    double reach;        // search distance around a point, in cells
    const float* kept;   // the kept vectors, 1-based
    uint32_t* nextInCell;
    NumberTable cells;
};

int32_t floorToInt(double t)
{
    const int64_t k = (int64_t)t;
    return (int32_t)(k - (t < (double)k ? 1 : 0));
}

Cell cellOf(const Grid& g, const float* p)
{
    Cell cell;
    for (int axis = 0; axis < 3; axis++)
        cell.c[axis] = floorToInt((double)p[axis] / g.size);
    return cell;
}

uint64_t hashCell(const Cell& cell)
{
    const uint64_t xy = (uint64_t)(uint32_t)cell.c[0] << 32 | (uint32_t)cell.c[1];
    return mix64(xy ^ mix64((uint32_t)cell.c[2]));
}

bool sameCell(const Cell& a, const Cell& b)
{
    return a.c[0] == b.c[0] && a.c[1] == b.c[1] && a.c[2] == b.c[2];
}

uint32_t* findCell(Grid& g, const Cell& cell)
{
    return findEntry(g.cells, hashCell(cell), [&](uint32_t slot) {
        return sameCell(cellOf(g, &g.kept[3 * (size_t)slot]), cell);
    });
}

// Sizes the grid for the finite vectors among the input.
Grid makeGrid(const float* vectors, uint32_t count, float epsilon, const float* kept)
{
    double largest = 0.0;
    for (size_t i = 1; i <= count; i++) {
        const float* p = &vectors[3 * i];
        if (isFinite(p))
            for (int axis = 0; axis < 3; axis++)
                largest = std::fmax(largest, std::fabs((double)p[axis]));
    }
    // An infinite epsilon sizes the grid like the largest float: all finite
    // vectors then share the two cells around 0, and every search sees both.
    const double reach = std::fmin((double)epsilon, (double)FLT_MAX);

    Grid g;
    g.size = std::fmax(kCellsPerEpsilon * reach, largest / kMaxCellNumber);
    g.reach = reach / g.size + kReachMargin;
    g.kept = kept;
    g.nextInCell = static_cast<uint32_t*>(kelAllocArray((size_t)count + 1, sizeof(uint32_t)));
    g.cells = makeTable();
    return g;
}

void freeGrid(Grid& g)
{
    std::free(g.nextInCell);
    std::free(g.cells.entries);
}

// The lowest kept slot nearly equal to p, or 0.
uint32_t lowestMatch(Grid& g, const float* p, float epsilon)
{
    int32_t lo[3], hi[3];
    for (int axis = 0; axis < 3; axis++) {
        const double t = (double)p[axis] / g.size;
        lo[axis] = floorToInt(t - g.reach);
        hi[axis] = floorToInt(t + g.reach);
    }
    uint32_t best = 0;
    Cell cell;
    for (cell.c[0] = lo[0]; cell.c[0] <= hi[0]; cell.c[0]++) {
        for (cell.c[1] = lo[1]; cell.c[1] <= hi[1]; cell.c[1]++) {
            for (cell.c[2] = lo[2]; cell.c[2] <= hi[2]; cell.c[2]++) {
                for (uint32_t slot = *findCell(g, cell); slot; slot = g.nextInCell[slot])
                    if ((best == 0 || slot < best) && kelNearlyEqual(p, &g.kept[3 * (size_t)slot], epsilon))
                        best = slot;
            }
        }
    }
    return best;
}

void addToGrid(Grid& g, uint32_t slot)
{
    reserveOne(g.cells, [&](uint32_t s) { return hashCell(cellOf(g, &g.kept[3 * (size_t)s])); });
    uint32_t* head = findCell(g, cellOf(g, &g.kept[3 * (size_t)slot]));
    if (!*head)
        g.cells.used++;
    g.nextInCell[slot] = *head;
    *head = slot;
}

// ------------------------------------------------------------------------

uint32_t keep(float* kept, uint32_t& keptCount, const float* p)
{
    const uint32_t slot = ++keptCount;
    std::memcpy(&kept[3 * (size_t)slot], p, 3 * sizeof(float));
    return slot;
}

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

    Grid grid = makeGrid(vectors, count, epsilon, kept);
    NumberTable seen = makeTable();
    const auto hashInput = [&](uint32_t i) { return hashBits(&vectors[3 * (size_t)i]); };

    uint32_t keptCount = 0;
    for (uint32_t i = 1; i <= count; i++) {
        const float* p = &vectors[3 * (size_t)i];
        if (!isFinite(p)) {
            slots[i] = keep(kept, keptCount, p);
            continue;
        }
        reserveOne(seen, hashInput);
        uint32_t* first = findEntry(seen, hashBits(p), [&](uint32_t j) {
            return std::memcmp(&vectors[3 * (size_t)j], p, 3 * sizeof(float)) == 0;
        });
        if (*first) {
            slots[i] = slots[*first];
            continue;
        }
        uint32_t match = lowestMatch(grid, p, epsilon);
        if (!match) {
            match = keep(kept, keptCount, p);
            addToGrid(grid, match);
        }
        slots[i] = match;
        *first = i;
        seen.used++;
    }
    std::free(seen.entries);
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

    model->vertexcount = kept;
    model->vertices = kelAllocVectors(kept, 3);
    std::memcpy(model->vertices + 3, merged + 3, 3 * (size_t)kept * sizeof(float));
    std::free(merged);
}
