// kelMergeVectors and kelMergeVertices: collapse vectors that agree within
// epsilon on every axis into the first of them.
//
// The result is that of the plain scan: each input, in order, is compared
// with the vectors kept so far in slot order, and the first nearly equal one
// (kelNearlyEqual) is its match; an input without a match is kept in the
// next slot. Kept vectors take their slots in input order, so an input's
// match is the lowest earlier *kept* input nearly equal to it. Comparing
// with every kept vector is quadratic; instead the work is a few passes
// that read memory mostly in order:
//
// 1. Cells. Every axis is cut into cells 2 * epsilon wide. A vector nearly
//    equal to p lies closer than epsilon to p on every axis (the float
//    difference rounds monotonically, so |fl(a - b)| < epsilon implies
//    |a - b| < epsilon), so on each axis it lies in p's cell or in the one
//    neighbour that p is close to: 1 to 8 cells hold every candidate. The
//    three cell numbers are packed into a 64-bit key, x highest, together
//    with the two or three neighbours p is close to on each axis.
// 2. A radix sort of the keys with their input numbers, by cell and then
//    input: each cell becomes one run of the sorted array, its inputs in
//    input order. The first digit is counted while the keys are made and
//    the entries move to their buckets in place; each bucket is then
//    sorted on its own. An input that repeats a recent one bit for bit is
//    left out: it has the same match as the one it repeats.
// 3. In key order, for each input, the lowest earlier input nearly equal to
//    it. The neighbouring cells are found with one cursor per direction that
//    only moves forward; whole slabs (one x) and rows (one x and y) that are
//    empty are told from the sorted neighbours of the home cell, without
//    moving a cursor. Most inputs need none or one comparison.
// 4. In input order, kept or joined: an input without such an earlier input
//    is kept; one whose lowest earlier input was kept joins it; otherwise
//    (that input was itself joined, or step 3 gave up on a crowded cell) an
//    exact search runs over the kept inputs of the same cells, stepping over
//    joined ones through jumps that are shortened as they are followed.
//
// Bounds that keep every input linear or close to it:
// - Kept vectors of one cell are never nearly equal to each other, and at
//   most 27 such fit into a cell 2 * epsilon wide (three sub-cells per
//   axis, each narrower than epsilon). The exact search thus meets a
//   bounded number of kept vectors per cell and steps over joined ones.
//   Step 3 stops after COMPARISONS_PER_INPUT comparisons and leaves the
//   input to it.
// - Cell numbers are floor(x / (2 * epsilon)) in double precision while
//   that is below 2^40 in magnitude (within 2^-13 of the exact quotient; the
//   search reaches REACH_MARGIN further than epsilon needs). Beyond, floats
//   are more than 2^14 cells apart, so only equal coordinates can be nearly
//   equal: each float value there is a cell of its own and has no
//   neighbours to search.
// - When the cell numbers of all axes do not fit in KEY_BITS, each axis
//   keeps only its low bits: cells that far apart then share a key. Such a
//   run of the sorted array is ordered by the full cell numbers, so that
//   every cell stays a run of its own; cursors that wrap around restart
//   with a binary search.
// - A vector with an infinite or NaN coordinate is nearly equal to none,
//   not even to itself: it is kept and never sorted.
// An epsilon of 0 or less, or NaN, merges nothing: every input is kept.
//
// Scratch memory is one array of 12 bytes (key and input number) per
// sorted input, one of 4 bytes per input for its lowest earlier input and
// later its slot, and the sort's scratch, as large as its largest bucket,
// which then holds the jumps (4 bytes per sorted input), with three bits
// per input: 20 to 28 bytes per input, against the 12 of a vector, and
// less where repeats are left out. One owner (Scratch) holds the arrays of
// a merge and releases them together. Fresh memory costs a page fault per
// page on first touch, as much as the work done on it, so the large arrays
// that are filled whole take huge pages where the system offers them
// (kelAdviseHugePages). The inputs are only read.
#include "internal.h"
#include "vector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelcore;

namespace {

// The largest count whose slot numbers a float holds exactly (2^24).
constexpr uint32_t MAX_MERGE_COUNT = 16777216;

// Cells are this many epsilons wide.
constexpr double CELLS_PER_EPSILON = 2.0;
// Cell numbers below this (2^40) in magnitude are floor(x / cell size);
// beyond it each float value is a cell of its own.
constexpr double CELL_NUMBER_LIMIT = 1099511627776.0;
// Where the cells of single float values begin (2^41).
constexpr int64_t VALUE_CELLS = 2199023255552;
// How much further than epsilon the neighbour search reaches, in cells (2^-10).
constexpr double REACH_MARGIN = 1.0 / 1024.0;
// Bits of the cell part of a sort key; above them each key carries which
// neighbouring cells its vector is close to, two bits per axis.
constexpr int KEY_BITS = 58;
constexpr uint64_t CELL_BITS = ((uint64_t)1 << KEY_BITS) - 1;
// Bits of each radix digit, at most.
constexpr int MAX_DIGIT_BITS = 10;
// Bits of the sort's first digit, at most, and how many entries a bucket
// of it should hold at least on average.
constexpr int FIRST_DIGIT_BITS = 12;
constexpr size_t ENTRIES_PER_FIRST_BUCKET = 64;
// Inputs remembered for telling repeats, by a hash of their bits (a power
// of 2).
constexpr size_t RECENT_INPUTS = 16384;
// Stretches of the sort this short are finished by insertion.
constexpr size_t INSERTION_SORT_LIMIT = 24;
// How many sorted positions ahead the key-order pass fetches a vector.
constexpr size_t PREFETCH_DISTANCE = 16;
// How many comparisons the key-order pass spends on one input before it
// leaves that input to the exact search.
constexpr int COMPARISONS_PER_INPUT = 48;
// The 27 cells around a cell, home included.
constexpr int AROUND = 27;
constexpr int HOME = 13;  // offset (0, 0, 0)
// How many steps a cursor takes one by one before it gallops.
constexpr size_t LINEAR_STEPS = 8;

using Cell = int64_t[3];

int64_t floorToInt(double t)
{
    const int64_t k = (int64_t)t;
    return k - (t < (double)k ? 1 : 0);
}

uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

bool isFinite(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The arrays of a merge, released together when their owner goes out of
// scope.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch()
    {
        for (size_t k = 0; k < count_; k++)
            std::free(blocks_[k]);
    }

    // An array of `count` elements, not initialised.
    template <typename T>
    T* array(size_t count)
    {
        KEL_ASSERT(count_ < MAX_BLOCKS);
        T* block = static_cast<T*>(kelAllocArray(count, sizeof(T)));
        blocks_[count_++] = block;
        return block;
    }

    // The same for an array that is filled whole: advised for huge pages.
    template <typename T>
    T* filledArray(size_t count)
    {
        T* block = array<T>(count);
        kelAdviseHugePages(block, count * sizeof(T));
        return block;
    }

    // `bits` bits, all clear.
    uint64_t* bits(size_t bits)
    {
        const size_t words = bits / 64 + 1;
        uint64_t* b = array<uint64_t>(words);
        std::memset(b, 0, words * sizeof(uint64_t));
        return b;
    }

private:
    static constexpr size_t MAX_BLOCKS = 12;
    void* blocks_[MAX_BLOCKS] = {};
    size_t count_ = 0;
};

// ------------------------------------------------------------------------
// 1. Cells and keys.

struct Grid {
    double perCell;      // 1 / cell size
    int64_t lowest[3];   // the lowest cell number of each axis, less 1
    int shift[3];        // of each axis' bits in the key
    uint64_t mask[3];    // of each axis' bits, unshifted
    int keyBits;         // bits of the key in use
    bool wraps;          // whether distant cells may share a key
    uint64_t delta[27];  // what each offset adds to a key, where none wraps
};

// The cell number of coordinate x, monotonic in x, with in `near` which
// neighbouring cells on that axis may hold a coordinate closer than
// epsilon (bit 0: the one below, bit 1: the one above). The cell below
// counts when x lies less than half a cell and REACH_MARGIN above its
// cell's lower border, the cell above likewise.
inline __attribute__((always_inline)) int64_t cellNumber(const Grid& g, float x, uint32_t& near)
{
    const double t = (double)x * g.perCell;
    if (std::fabs(t) < CELL_NUMBER_LIMIT) {
        const int64_t c = floorToInt(t);
        const double within = t - (double)c;  // exact
        near = (uint32_t)(within < 0.5 + REACH_MARGIN) | (uint32_t)(within > 0.5 - REACH_MARGIN) << 1;
        return c;
    }
    near = 0;
    const int64_t c = VALUE_CELLS + (bitsOf(x) & 0x7fffffffu);
    return x < 0 ? -c : c;
}

int64_t cellNumber(const Grid& g, float x)
{
    uint32_t near;
    return cellNumber(g, x, near);
}

// p's cell, and which of its neighbours may hold a vector nearly equal to
// p: two bits per axis, as cellNumber gives them.
inline __attribute__((always_inline)) uint32_t cellOf(const Grid& g, const float* p, Cell c)
{
    uint32_t borders = 0;
    for (int axis = 0; axis < 3; axis++) {
        uint32_t near;
        c[axis] = cellNumber(g, p[axis], near);
        borders |= near << (2 * axis);
    }
    return borders;
}

bool sameCell(const Cell a, const Cell b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool cellBefore(const Cell a, const Cell b)
{
    for (int axis = 0; axis < 3; axis++)
        if (a[axis] != b[axis])
            return a[axis] < b[axis];
    return false;
}

uint64_t keyOf(const Grid& g, const Cell c)
{
    uint64_t key = 0;
    for (int axis = 0; axis < 3; axis++)
        key |= ((uint64_t)(c[axis] - g.lowest[axis]) & g.mask[axis]) << g.shift[axis];
    return key;
}

// The sort key of p: its cell and, above it, the neighbours it is near.
uint64_t entryKey(const Grid& g, const float* p)
{
    Cell c;
    const uint32_t borders = cellOf(g, p, c);
    return keyOf(g, c) | (uint64_t)borders << KEY_BITS;
}

// For each set of near borders, the cells to search, as bits of the 27
// offsets (dx + 1) * 9 + (dy + 1) * 3 + (dz + 1).
struct CellsByBorders {
    uint32_t cells[64];
};

constexpr CellsByBorders cellsByBorders()
{
    CellsByBorders table{};
    for (int near = 0; near < 64; near++)
        for (int offset = 0; offset < AROUND; offset++) {
            const int step[3] = {offset / 9 - 1, offset / 3 % 3 - 1, offset % 3 - 1};
            bool wanted = true;
            for (int axis = 0; axis < 3; axis++) {
                if (step[axis] == -1 && !((near >> (2 * axis)) & 1))
                    wanted = false;
                if (step[axis] == 1 && !((near >> (2 * axis + 1)) & 1))
                    wanted = false;
            }
            if (wanted)
                table.cells[near] |= 1u << offset;
        }
    return table;
}

constexpr CellsByBorders CELLS_BY_BORDERS = cellsByBorders();

uint32_t cellsAround(uint32_t nearBorders)
{
    return CELLS_BY_BORDERS.cells[nearBorders];
}

void offsetCell(const Cell c, int offset, Cell out)
{
    out[0] = c[0] + offset / 9 - 1;
    out[1] = c[1] + offset / 3 % 3 - 1;
    out[2] = c[2] + offset % 3 - 1;
}

int bitWidth(uint64_t v)
{
    return v ? 64 - __builtin_clzll(v) : 0;
}

// Sizes the cells for epsilon and lays out the key for the cell numbers of
// the finite inputs between `low` and `high`.
Grid makeGrid(float epsilon, const float low[3], const float high[3])
{
    Grid g;
    g.perCell = 1.0 / (CELLS_PER_EPSILON * (double)epsilon);
    int bits[3], total = 0;
    for (int axis = 0; axis < 3; axis++) {
        const int64_t lo = cellNumber(g, low[axis]);
        const int64_t hi = cellNumber(g, high[axis]);
        g.lowest[axis] = lo - 1;  // the step below the lowest cell stays in range
        bits[axis] = bitWidth((uint64_t)(hi - lo) + 3);
        total += bits[axis];
    }
    g.wraps = total > KEY_BITS;
    while (total > KEY_BITS) {
        int widest = 0;
        for (int axis = 1; axis < 3; axis++)
            if (bits[axis] > bits[widest])
                widest = axis;
        bits[widest]--;
        total--;
    }
    g.keyBits = total;
    g.shift[2] = 0;
    g.shift[1] = bits[2];
    g.shift[0] = bits[2] + bits[1];
    for (int axis = 0; axis < 3; axis++)
        g.mask[axis] = ((uint64_t)1 << bits[axis]) - 1;
    for (int offset = 0; offset < AROUND; offset++)
        g.delta[offset] = ((uint64_t)(offset / 9 - 1) << g.shift[0]) + ((uint64_t)(offset / 3 % 3 - 1) << g.shift[1]) +
                          (uint64_t)(offset % 3 - 1);
    return g;
}

// The grid for the finite inputs, and their number in `finite`.
Grid gridFor(const float* vectors, size_t count, float epsilon, size_t& finite)
{
    finite = 0;
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 1; i <= count; i++) {
        const float* p = &vectors[3 * i];
        if (!isFinite(p))
            continue;
        for (int axis = 0; axis < 3; axis++) {
            low[axis] = p[axis] < low[axis] ? p[axis] : low[axis];
            high[axis] = p[axis] > high[axis] ? p[axis] : high[axis];
        }
        finite++;
    }
    if (finite == 0)
        for (int axis = 0; axis < 3; axis++)
            low[axis] = high[axis] = 0.0f;
    return makeGrid(epsilon, low, high);
}

// ------------------------------------------------------------------------
// 2. The inputs sorted by cell, then input.

// A key and its input, packed into 12 bytes so that each step of the sort
// writes one stream per digit value.
struct __attribute__((packed)) Entry {
    uint64_t key;
    uint32_t input;
};

struct Sorted {
    size_t count;          // the finite inputs that repeat no recent one
    const Entry* entries;  // ascending keys; inputs ascending within a cell
    const float* vectors;  // the inputs, 1-based
};

uint64_t keyAt(const Sorted& s, size_t at)
{
    return s.entries[at].key & CELL_BITS;
}
uint32_t bordersAt(const Sorted& s, size_t at)
{
    return (uint32_t)(s.entries[at].key >> KEY_BITS);
}
uint32_t inputAt(const Sorted& s, size_t at)
{
    return s.entries[at].input;
}
const float* vectorAt(const Sorted& s, size_t at)
{
    return &s.vectors[3 * (size_t)inputAt(s, at)];
}

// The first position in [from, to) whose key is not below `key`.
size_t lowerBound(const Sorted& s, size_t from, size_t to, uint64_t key)
{
    while (from < to) {
        const size_t mid = from + (to - from) / 2;
        if (keyAt(s, mid) < key)
            from = mid + 1;
        else
            to = mid;
    }
    return from;
}

// Where input p is remembered among the recent inputs.
size_t recentSlot(const uint32_t b[3])
{
    const uint64_t h = ((uint64_t)b[0] << 32 | b[1]) * 0x9E3779B97F4A7C15ULL ^ (uint64_t)b[2] * 0xC2B2AE3D27D4EB4FULL;
    return (size_t)(h >> 32) & (RECENT_INPUTS - 1);
}

// A recent input and its bits, so that telling a repeat reads no vector
// from far back in the array.
struct Recent {
    uint32_t bits[3];
    uint32_t input;  // 0: none
};

// The sort's first step, taken in place: the top digit of every key is
// counted while the keys are made, and the entries are then moved to their
// buckets by following cycles, so that the entries need one array and no
// copy. That step does not keep input order; the rest of the sort orders
// each bucket by cell and input with a scratch array of the largest
// bucket's size.
struct Buckets {
    int shift;           // of the top digit in the key
    size_t count;        // 1 << its bits
    size_t* starts;      // count + 1
    size_t largest = 0;  // entries in the largest bucket
};

size_t topDigit(const Buckets& b, uint64_t key)
{
    return (size_t)((key & CELL_BITS) >> b.shift);
}

Buckets makeBuckets(const Grid& grid, size_t finite, Scratch& scratch)
{
    int bits = 4;
    while (bits < FIRST_DIGIT_BITS && ((size_t)1 << bits) * ENTRIES_PER_FIRST_BUCKET < finite)
        bits++;
    bits = std::min(bits, grid.keyBits);
    Buckets b{grid.keyBits - bits, (size_t)1 << bits, nullptr};
    b.starts = scratch.array<size_t>(b.count + 1);
    std::memset(b.starts, 0, (b.count + 1) * sizeof(size_t));
    return b;
}

// Writes the entries of the finite inputs that repeat no recent one to
// `entries`, in input order, counting them by top digit; returns their
// number. An input equal bit for bit to an earlier one seen lately has
// that one's match (both are nearly equal to the same vectors, and those
// kept between them come later in slot order): it gets a bit in
// `repeats`, and the earlier one as its lowest. Every other input's lowest
// is set to 0.
size_t keyInputs(const Grid& grid, const float* vectors, size_t count, Buckets& b, Entry* entries, uint64_t* repeats,
                 uint32_t* lowest, Scratch& scratch)
{
    Recent* recent = scratch.array<Recent>(RECENT_INPUTS);
    std::memset(recent, 0, RECENT_INPUTS * sizeof(Recent));
    size_t sorted = 0;
    lowest[0] = 0;
    for (size_t i = 1; i <= count; i++) {
        const float* p = &vectors[3 * i];
        lowest[i] = 0;
        if (!isFinite(p))
            continue;
        uint32_t bits[3];
        std::memcpy(bits, p, sizeof bits);
        Recent& seen = recent[recentSlot(bits)];
        if (seen.input && seen.bits[0] == bits[0] && seen.bits[1] == bits[1] && seen.bits[2] == bits[2]) {
            repeats[i / 64] |= (uint64_t)1 << (i % 64);
            lowest[i] = seen.input;
            continue;
        }
        seen = Recent{{bits[0], bits[1], bits[2]}, (uint32_t)i};
        const uint64_t key = entryKey(grid, p);
        b.starts[topDigit(b, key) + 1]++;
        entries[sorted++] = Entry{key, (uint32_t)i};
    }
    for (size_t d = 0; d < b.count; d++) {
        b.largest = std::max(b.largest, b.starts[d + 1]);
        b.starts[d + 1] += b.starts[d];
    }
    return sorted;
}

// Moves every entry to its bucket: each entry out of place is swapped
// into the next free place of its bucket, until the one that lands in the
// current place belongs there.
void intoBuckets(const Buckets& b, Entry* entries, Scratch& scratch)
{
    size_t* next = scratch.array<size_t>(b.count);
    std::memcpy(next, b.starts, b.count * sizeof(size_t));
    for (size_t d = 0; d < b.count; d++) {
        const size_t end = b.starts[d + 1];
        while (next[d] < end) {
            Entry e = entries[next[d]];
            for (size_t to = topDigit(b, e.key); to != d; to = topDigit(b, e.key))
                std::swap(e, entries[next[to]++]);
            entries[next[d]++] = e;
        }
    }
}

// A most-significant-digit radix sort by cell, then input. Each step sorts
// a stretch by its top remaining digit into the other array and goes on
// with each bucket there, so that the buckets soon fit into the cache;
// short stretches are finished by insertion. All entries of a stretch
// share the bits above `bits`, so keys compare whole.
struct RadixSort {
    size_t* counts;  // (1 << MAX_DIGIT_BITS) + 1 per level

    static size_t digitOf(const Entry& e, int shift, int bits)
    {
        return (size_t)(((e.key & CELL_BITS) >> shift) & (((uint64_t)1 << bits) - 1));
    }

    // Whether entry a comes before entry b: by cell, then by input.
    static bool before(const Entry& a, const Entry& b)
    {
        const uint64_t ka = a.key & CELL_BITS, kb = b.key & CELL_BITS;
        return ka != kb ? ka < kb : a.input < b.input;
    }

    // Finishes a stretch whose digits are all taken: short ones by
    // insertion, longer ones (all of one key) by a comparison sort.
    static void finish(Entry* a, size_t count)
    {
        if (count > INSERTION_SORT_LIMIT) {
            std::sort(a, a + count, before);
            return;
        }
        for (size_t k = 1; k < count; k++) {
            const Entry e = a[k];
            size_t at = k;
            for (; at > 0 && before(e, a[at - 1]); at--)
                a[at] = a[at - 1];
            a[at] = e;
        }
    }

    // Scatters from[0, count) by the top digit of the low `bits` bits into
    // to[0, count), and returns the number of digit bits, with the bucket
    // starts in counts; 0 when every entry has the same digit (nothing is
    // moved).
    int scatter(const Entry* from, Entry* to, size_t count, int bits, int level, int& shift)
    {
        int digitBits = 4;
        while (digitBits < MAX_DIGIT_BITS && ((size_t)1 << (digitBits + 1)) <= count)
            digitBits++;
        digitBits = std::min(digitBits, bits);
        shift = bits - digitBits;
        const size_t buckets = (size_t)1 << digitBits;
        size_t* starts = &counts[(size_t)level * (((size_t)1 << MAX_DIGIT_BITS) + 1)];
        std::memset(starts, 0, (buckets + 1) * sizeof(size_t));
        for (size_t k = 0; k < count; k++)
            starts[digitOf(from[k], shift, digitBits) + 1]++;
        if (starts[digitOf(from[0], shift, digitBits) + 1] == count)
            return 0;
        for (size_t b = 0; b < buckets; b++)
            starts[b + 1] += starts[b];
        size_t next[(size_t)1 << MAX_DIGIT_BITS];
        std::memcpy(next, starts, buckets * sizeof(size_t));
        for (size_t k = 0; k < count; k++)
            to[next[digitOf(from[k], shift, digitBits)]++] = from[k];
        return digitBits;
    }

    // The low bits of `bits` in which the keys of a[0, count) differ at
    // all: the digits above them need no step.
    static int varyingBits(const Entry* a, size_t count, int bits)
    {
        const uint64_t first = a[0].key;
        uint64_t differ = 0;
        for (size_t k = 1; k < count; k++)
            differ |= a[k].key ^ first;
        return bitWidth(differ & CELL_BITS & (((uint64_t)1 << bits) - 1));
    }

    // Sorts a[0, count), with other[0, count) as the second array; the
    // result ends up in `other` when intoOther is set, else in `a`.
    void sort(Entry* a, Entry* other, size_t count, int bits, int level, bool intoOther)
    {
        if (count > INSERTION_SORT_LIMIT)
            bits = varyingBits(a, count, bits);
        while (count > INSERTION_SORT_LIMIT && bits > 0) {
            int shift;
            const int digitBits = scatter(a, other, count, bits, level, shift);
            if (digitBits) {
                const size_t* starts = &counts[(size_t)level * (((size_t)1 << MAX_DIGIT_BITS) + 1)];
                for (size_t b = 0; b < ((size_t)1 << digitBits); b++) {
                    const size_t at = starts[b], n = starts[b + 1] - at;
                    if (n > 1)
                        sort(other + at, a + at, n, shift, level + 1, !intoOther);
                    else if (n == 1 && !intoOther)
                        a[at] = other[at];
                }
                return;
            }
            bits = shift;
        }
        finish(a, count);
        if (intoOther)
            std::memcpy(other, a, count * sizeof(Entry));
    }
};

// Sorts every bucket by the rest of its keys and by input, with `other`
// of the largest bucket's size.
void sortBuckets(const Buckets& b, Entry* entries, Entry* other, Scratch& scratch)
{
    const int levels = KEY_BITS / 4 + 2;
    RadixSort sort{scratch.array<size_t>((size_t)levels * (((size_t)1 << MAX_DIGIT_BITS) + 1))};
    for (size_t d = 0; d < b.count; d++) {
        const size_t from = b.starts[d], to = b.starts[d + 1];
        if (to - from > 1)
            sort.sort(entries + from, other, to - from, b.shift, 1, false);
    }
}

// Where keys are shared by distant cells: orders each such run by full cell
// number (then input number), so that each cell is a run of its own.
void separateSharedKeys(const Grid& g, Entry* entries, const Sorted& s)
{
    std::vector<Entry> run;
    std::vector<int64_t> cells;
    std::vector<uint32_t> order;
    for (size_t start = 0, end; start < s.count; start = end) {
        Cell first, c;
        cellOf(g, vectorAt(s, start), first);
        bool mixed = false;
        for (end = start + 1; end < s.count && keyAt(s, end) == keyAt(s, start); end++) {
            cellOf(g, vectorAt(s, end), c);
            mixed = mixed || !sameCell(c, first);
        }
        if (!mixed)
            continue;
        const size_t n = end - start;
        run.assign(entries + start, entries + end);
        cells.resize(3 * n);
        order.resize(n);
        for (size_t k = 0; k < n; k++) {
            cellOf(g, vectorAt(s, start + k), &cells[3 * k]);
            order[k] = (uint32_t)k;
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return cellBefore(&cells[3 * a], &cells[3 * b]); });
        for (size_t k = 0; k < n; k++)
            entries[start + k] = run[order[k]];
    }
}

// ------------------------------------------------------------------------
// 3. In key order: the lowest earlier input nearly equal to each input.

// What the passes keep per input and per sorted position.
struct Words {
    uint32_t* lowest;   // per input: its lowest earlier input, then its slot
    uint64_t* kept;     // per input, one bit: kept
    uint64_t* jumps;    // per sorted position, one bit: holds a jump
    uint32_t* jumpTo;   // per sorted position: the jump
    uint64_t* repeats;  // per input, one bit: a repeat, not sorted, whose
                        // lowest is the earlier input it repeats
};

bool isRepeat(const Words& w, size_t i)
{
    return (w.repeats[i / 64] >> (i % 64)) & 1;
}

bool isKept(const Words& w, size_t i)
{
    return (w.kept[i / 64] >> (i % 64)) & 1;
}
void setKept(Words& w, size_t i)
{
    w.kept[i / 64] |= (uint64_t)1 << (i % 64);
}

// A stretch [begin, end) of sorted positions.
struct Range {
    size_t begin, end;
};

// The end of the cell that begins at sorted position `begin`: its key's
// run, narrowed to one cell where distant cells share keys.
size_t cellEnd(const Grid& g, const Sorted& s, size_t begin)
{
    const uint64_t key = keyAt(s, begin);
    size_t end = begin + 1;
    if (!g.wraps) {
        while (end < s.count && keyAt(s, end) == key)
            end++;
        return end;
    }
    Cell first, c;
    cellOf(g, vectorAt(s, begin), first);
    for (; end < s.count && keyAt(s, end) == key; end++) {
        cellOf(g, vectorAt(s, end), c);
        if (!sameCell(c, first))
            break;
    }
    return end;
}

// Narrows the run [begin, end) of one key to the inputs of cell c, where
// distant cells share that key.
Range narrowToCell(const Grid& g, const Sorted& s, size_t begin, size_t end, const Cell c)
{
    Cell first, last;
    cellOf(g, vectorAt(s, begin), first);
    cellOf(g, vectorAt(s, end - 1), last);
    if (sameCell(first, last))
        return sameCell(first, c) ? Range{begin, end} : Range{end, end};
    size_t lo = begin, hi = end;  // first position whose cell is not before c
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        Cell m;
        cellOf(g, vectorAt(s, mid), m);
        if (cellBefore(m, c))
            lo = mid + 1;
        else
            hi = mid;
    }
    size_t top = lo;
    hi = end;
    while (top < hi) {
        const size_t mid = top + (hi - top) / 2;
        Cell m;
        cellOf(g, vectorAt(s, mid), m);
        if (cellBefore(c, m))
            hi = mid;
        else
            top = mid + 1;
    }
    return Range{lo, top};
}

// The inputs of cell c, given the first position whose key is not below
// c's key. The end of the key's run is searched for, not stepped to, so
// that a crowded cell costs no more than an empty one.
Range cellFrom(const Grid& g, const Sorted& s, size_t at, const Cell c)
{
    const uint64_t key = keyOf(g, c);
    if (at == s.count || keyAt(s, at) != key)
        return Range{at, at};
    const size_t end = lowerBound(s, at + 1, s.count, key + 1);
    return g.wraps ? narrowToCell(g, s, at, end, c) : Range{at, end};
}

// A position in the sorted keys that follows rising targets.
struct Cursor {
    size_t at = 0;
};

// The first position from `from` on whose key is not below `key`, in steps
// that double, then a binary search of the last one: the cost grows with
// the log of the distance.
size_t gallop(const Sorted& s, size_t from, uint64_t key)
{
    size_t at = from, below = from, stride = 1;
    while (at < s.count && keyAt(s, at) < key) {
        below = at;
        at += stride;
        stride *= 2;
    }
    return lowerBound(s, below, std::min(at, s.count), key);
}

// The first position whose key is not below `key`, moving the cursor there.
size_t seek(const Sorted& s, Cursor& cursor, uint64_t key)
{
    size_t at = cursor.at;
    if (at > 0 && keyAt(s, at - 1) >= key) {
        // The target went down, which only wrapped keys do.
        at = lowerBound(s, 0, at, key);
    } else {
        // A few steps, then gallop and search the last stride.
        size_t steps = 0;
        while (at < s.count && keyAt(s, at) < key && steps < LINEAR_STEPS) {
            at++;
            steps++;
        }
        if (steps == LINEAR_STEPS)
            at = gallop(s, at, key);
    }
    cursor.at = at;
    return at;
}

// The lowest earlier input of input i nearly equal to it, scanned for in
// the cells around it: 0 when there is none, i itself when that took more
// than COMPARISONS_PER_INPUT comparisons to tell.
class LowestEarlier {
public:
    LowestEarlier(const Grid& g, const Sorted& s, float epsilon) : g_(g), s_(s), epsilon_(epsilon) {}

    // Finds which of the cells around the cell [begin, end) hold inputs,
    // among the offsets `needed`.
    void aroundCell(size_t begin, size_t end, uint32_t needed);

    uint32_t lowest(size_t at, size_t begin, uint32_t around) const;

private:
    void findSlabs(uint64_t key);
    uint32_t rowsAround(size_t begin, uint64_t key);
    void keep(int offset, Range r);

    const Grid& g_;
    const Sorted& s_;
    float epsilon_;
    Cursor cursors_[AROUND];
    Cursor slabCursors_[2];
    Range ranges_[AROUND];
    uint32_t found_ = 0;            // offsets whose range holds inputs
    bool slabs_[2] = {true, true};  // whether the slabs x - 1 and x + 1 hold inputs
    uint64_t slab_ = 0;
    bool slabKnown_ = false;
    Range row_ = {0, 0};       // the current row of cells (one x and y)
    uint64_t rowNumber_ = 0;   // its key above the z bits
    Range rowBelow_ = {0, 0};  // the rows y - 1 and y + 1 of this slab, or empty
    Range rowAbove_ = {0, 0};
    uint32_t rowsHere_ = 0;    // offsets in rows y - 1 and y + 1 of this slab that may hold inputs
    Range previous_ = {0, 0};  // the cell before the current one
};

// Whether the neighbouring slabs of cells (x - 1 and x + 1) hold any input:
// where they do not, their 18 cells need no search.
void LowestEarlier::findSlabs(uint64_t key)
{
    const uint64_t slab = key >> g_.shift[0];
    if (slabKnown_ && slab_ == slab)
        return;
    slabKnown_ = true;
    slab_ = slab;
    for (int side = 0; side < 2; side++) {
        const uint64_t neighbour = side ? slab + 1 : slab - 1;
        const size_t at = seek(s_, slabCursors_[side], neighbour << g_.shift[0]);
        slabs_[side] = at < s_.count && keyAt(s_, at) >> g_.shift[0] == neighbour;
    }
}

// The offsets in the rows y - 1 and y + 1 of the home slab that may hold
// inputs: those rows, where they hold any, come right before and right
// after the home row. The row before is the previous home row, the row
// after is found by galloping, and their cells are then searched for
// within them, so that no cursor has to cross the rows between.
uint32_t LowestEarlier::rowsAround(size_t begin, uint64_t key)
{
    const int shift = g_.shift[1];
    const uint64_t row = key >> shift;
    if (begin >= row_.end) {
        const bool below = row_.end == begin && begin > 0 && rowNumber_ + 1 == row;
        rowBelow_ = below ? row_ : Range{begin, begin};
        row_ = Range{begin, gallop(s_, begin + 1, (row + 1) << shift)};
        rowAbove_ = Range{row_.end, gallop(s_, row_.end, (row + 2) << shift)};
        rowNumber_ = row;
        rowsHere_ = (rowBelow_.begin < rowBelow_.end ? 0xe00u : 0u)       // dx = 0, dy = -1
                    | (rowAbove_.begin < rowAbove_.end ? 0x38000u : 0u);  // dx = 0, dy = +1
    }
    return rowsHere_;
}

// The cell `key` within the row r, or an empty range.
Range cellInRow(const Sorted& s, Range r, uint64_t key)
{
    const size_t at = lowerBound(s, r.begin, r.end, key);
    if (at == r.end || keyAt(s, at) != key)
        return Range{at, at};
    return Range{at, lowerBound(s, at + 1, r.end, key + 1)};
}

void LowestEarlier::keep(int offset, Range r)
{
    if (r.begin < r.end) {
        ranges_[offset] = r;
        found_ |= 1u << offset;
    }
}

void LowestEarlier::aroundCell(size_t begin, size_t end, uint32_t needed)
{
    const uint64_t key = keyAt(s_, begin);
    Cell home, near;
    if (g_.wraps) {
        cellOf(g_, vectorAt(s_, begin), home);
    } else {
        findSlabs(key);
        if (!slabs_[0])
            needed &= ~0x1ffu;  // dx = -1
        if (!slabs_[1])
            needed &= ~0x7fc0000u;  // dx = +1
    }
    found_ = 0;
    if (!g_.wraps) {
        constexpr uint32_t ROWS = 0xe00u | 0x38000u;
        for (uint32_t rest = needed & ROWS & rowsAround(begin, key); rest; rest &= rest - 1) {
            const int offset = __builtin_ctz(rest);
            keep(offset, cellInRow(s_, offset < HOME ? rowBelow_ : rowAbove_, key + g_.delta[offset]));
        }
        needed &= ~ROWS;
        // The cells just below and above in z are the sorted neighbours.
        const int BELOW = HOME - 1, ABOVE = HOME + 1;
        if (needed & (1u << BELOW) && previous_.end == begin && begin > 0 && keyAt(s_, previous_.begin) == key - 1)
            keep(BELOW, previous_);
        if (needed & (1u << ABOVE) && end < s_.count && keyAt(s_, end) == key + 1)
            keep(ABOVE, Range{end, cellEnd(g_, s_, end)});
        needed &= ~((1u << BELOW) | (1u << ABOVE));
    }
    previous_ = Range{begin, end};
    needed &= ~(1u << HOME);
    for (uint32_t rest = needed; rest; rest &= rest - 1) {
        const int offset = __builtin_ctz(rest);
        if (g_.wraps) {
            offsetCell(home, offset, near);
            keep(offset, cellFrom(g_, s_, seek(s_, cursors_[offset], keyOf(g_, near)), near));
        } else {
            const uint64_t target = key + g_.delta[offset];
            const size_t at = seek(s_, cursors_[offset], target);
            if (at < s_.count && keyAt(s_, at) == target)
                keep(offset, Range{at, cellEnd(g_, s_, at)});
        }
    }
}

uint32_t LowestEarlier::lowest(size_t at, size_t begin, uint32_t around) const
{
    if (at == begin && !(around & found_))
        return 0;  // nothing earlier to compare with
    const float* p = vectorAt(s_, at);
    const uint32_t i = inputAt(s_, at);
    uint32_t best = i;
    int budget = COMPARISONS_PER_INPUT;
    bool gaveUp = false;
    // Within a cell inputs are in order: the first one nearly equal to p is
    // the cell's lowest.
    auto scan = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && inputAt(s_, k) < best; k++) {
            if (budget-- == 0) {
                gaveUp = true;
                return;
            }
            if (kelNearlyEqual(p, vectorAt(s_, k), epsilon_)) {
                best = inputAt(s_, k);
                return;
            }
        }
    };
    scan(begin, at);
    for (uint32_t rest = around & found_; rest && !gaveUp; rest &= rest - 1) {
        const Range& r = ranges_[__builtin_ctz(rest)];
        scan(r.begin, r.end);
    }
    return gaveUp ? i : best == i ? 0 : best;
}

// Pass 3: the lowest earlier input of every finite input, cell by cell.
void findLowestEarlier(const Grid& g, const Sorted& s, Words& w, float epsilon)
{
    LowestEarlier search(g, s, epsilon);
    for (size_t begin = 0, end; begin < s.count; begin = end) {
        end = cellEnd(g, s, begin);
        uint32_t near = 0;
        for (size_t k = begin; k < end; k++)
            near |= bordersAt(s, k);
        search.aroundCell(begin, end, cellsAround(near));
        for (size_t k = begin; k < end; k++) {
            if (k + PREFETCH_DISTANCE < s.count)
                __builtin_prefetch(vectorAt(s, k + PREFETCH_DISTANCE));
            // Every sorted input's lowest is 0 until found.
            if (const uint32_t lowest = search.lowest(k, begin, cellsAround(bordersAt(s, k))))
                w.lowest[inputAt(s, k)] = lowest;
        }
    }
}

// ------------------------------------------------------------------------
// 4. In input order: kept or joined.

// The position after sorted position `at`, through its jump if it has one.
size_t nextAfter(const Words& w, size_t at)
{
    return (w.jumps[at / 64] >> (at % 64)) & 1 ? w.jumpTo[at] : at + 1;
}

// Skips the joined inputs from sorted position `at` on (all decided before
// input i), returning the first position that holds a kept or undecided
// input. Every position passed gets a jump to there, so that a stretch of
// joined inputs is crossed in a step or two the next time.
size_t skipJoined(const Sorted& s, Words& w, size_t at, uint32_t i)
{
    size_t end = at;
    while (end < s.count && inputAt(s, end) < i && !isKept(w, inputAt(s, end)))
        end = nextAfter(w, end);
    for (size_t k = at; k < end;) {
        const size_t next = nextAfter(w, k);
        w.jumps[k / 64] |= (uint64_t)1 << (k % 64);
        w.jumpTo[k] = (uint32_t)end;
        k = next;
    }
    return end;
}

// The lowest kept input before i that is nearly equal to p, or 0: the
// exact search, over the kept inputs of the cells around p.
uint32_t lowestKept(const Grid& g, const Sorted& s, Words& w, const float* p, uint32_t i, float epsilon)
{
    Cell home, near;
    const uint32_t borders = cellOf(g, p, home);
    uint32_t best = i;
    for (uint32_t rest = cellsAround(borders); rest; rest &= rest - 1) {
        offsetCell(home, __builtin_ctz(rest), near);
        const Range r = cellFrom(g, s, lowerBound(s, 0, s.count, keyOf(g, near)), near);
        for (size_t at = r.begin; at < r.end && inputAt(s, at) < best;) {
            const uint32_t j = inputAt(s, at);
            if (!isKept(w, j)) {
                at = skipJoined(s, w, at, i);
                continue;
            }
            if (kelNearlyEqual(p, vectorAt(s, at), epsilon)) {
                best = j;
                break;
            }
            at++;
        }
    }
    return best == i ? 0 : best;
}

// Pass 4: decides every input in order, replacing its lowest earlier input
// by its slot. Returns the number kept.
uint32_t decide(const Grid& g, const Sorted& s, Words& w, size_t count, float epsilon)
{
    uint32_t keptCount = 0;
    for (size_t i = 1; i <= count; i++) {
        const uint32_t lowest = w.lowest[i];
        uint32_t match = lowest;
        if (!isRepeat(w, i) && (lowest == i || (lowest && !isKept(w, lowest))))
            match = lowestKept(g, s, w, &s.vectors[3 * i], (uint32_t)i, epsilon);
        if (match) {
            w.lowest[i] = w.lowest[match];
        } else {
            w.lowest[i] = ++keptCount;
            setKept(w, i);
        }
    }
    return keptCount;
}

// ------------------------------------------------------------------------
// The merge as a whole.

// The outcome of a merge: the slot of every input and which inputs are
// kept, in arrays of the caller's scratch.
struct Merge {
    uint32_t kept;          // how many
    const uint32_t* slots;  // per input, 1-based
    const uint64_t* keptBits;
};

Merge keepEvery(size_t count, Scratch& result)
{
    uint32_t* slots = result.array<uint32_t>(count + 1);
    for (size_t i = 0; i <= count; i++)
        slots[i] = (uint32_t)i;
    uint64_t* kept = result.bits(count + 1);
    std::memset(kept, 0xff, (count / 64 + 1) * sizeof(uint64_t));
    return Merge{(uint32_t)count, slots, kept};
}

// Merges the 1-based vectors 1..count; they are only read. The outcome's
// arrays belong to `result`; the rest of the merge's arrays are released
// on return.
Merge mergeSlots(const float* vectors, size_t count, float epsilon, Scratch& result)
{
    if (!(epsilon > 0.0f))
        return keepEvery(count, result);
    Scratch scratch;

    // Keys, counted by their top digit, moved to their buckets and sorted;
    // the cells apart where they share keys. Only the part of `entries`
    // that the sorted inputs fill is ever touched.
    size_t finite;
    const Grid grid = gridFor(vectors, count, epsilon, finite);
    uint32_t* lowest = result.filledArray<uint32_t>(count + 1);
    uint64_t* repeats = scratch.bits(count + 1);
    Buckets buckets = makeBuckets(grid, finite, scratch);
    Entry* entries = scratch.filledArray<Entry>(finite + 1);
    const size_t sortedCount = keyInputs(grid, vectors, count, buckets, entries, repeats, lowest, scratch);
    intoBuckets(buckets, entries, scratch);
    // The scratch of the sort holds the jumps afterwards; little of it is
    // touched where the buckets are small and few inputs need jumps, so it
    // takes no huge pages.
    const size_t scratchBytes = std::max(buckets.largest * sizeof(Entry), (sortedCount + 1) * sizeof(uint32_t));
    void* sortScratch = scratch.array<char>(scratchBytes);
    sortBuckets(buckets, entries, static_cast<Entry*>(sortScratch), scratch);
    const Sorted s{sortedCount, entries, vectors};
    if (grid.wraps)
        separateSharedKeys(grid, entries, s);

    // The lowest earlier input of every input, then kept or joined.
    uint64_t* kept = result.bits(count + 1);
    uint64_t* jumps = scratch.bits(sortedCount);
    Words w{lowest, kept, jumps, static_cast<uint32_t*>(sortScratch), repeats};
    findLowestEarlier(grid, s, w, epsilon);
    const uint32_t keptCount = decide(grid, s, w, count, epsilon);
    return Merge{keptCount, lowest, kept};
}

// Copies the kept vectors (3 floats each) from `from` to slots 1, 2, ... of
// `to`, which may be the same array: a slot is never above its input.
void copyKept(const Merge& m, const float* from, float* to, size_t count)
{
    size_t slot = 0;
    for (size_t i = 1; i <= count; i++) {
        if ((m.keptBits[i / 64] >> (i % 64)) & 1) {
            slot++;
            for (int axis = 0; axis < 3; axis++)
                to[3 * slot + axis] = from[3 * i + axis];
        }
    }
}

// Cuts a 1-based array of 3-float vectors down to count + 1 elements, with
// element 0 zero-filled.
float* shrinkVectors(float* vectors, uint32_t count)
{
    float* shrunk = static_cast<float*>(std::realloc(vectors, 3 * ((size_t)count + 1) * sizeof(float)));
    KEL_ASSERT(shrunk);
    std::memset(shrunk, 0, 3 * sizeof(float));
    return shrunk;
}

}  // namespace

float* kelMergeVectors(float* vectors, uint32_t* count, float epsilon)
{
    KEL_ASSERT(vectors);
    KEL_ASSERT(count);
    KEL_ASSERT(*count <= MAX_MERGE_COUNT);

    const size_t n = *count;
    Scratch scratch;
    const Merge m = mergeSlots(vectors, n, epsilon, scratch);
    float* result = kelAllocVectors(n, 3);
    copyKept(m, vectors, result, n);
    for (size_t i = 1; i <= n; i++)
        vectors[3 * i] = (float)m.slots[i];
    *count = m.kept;
    return result;
}

void kelMergeVertices(KelModel* model, float epsilon)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);

    const size_t n = model->vertexcount;
    Scratch scratch;
    const Merge m = mergeSlots(model->vertices, n, epsilon, scratch);
    for (uint32_t t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++)
            model->triangles[t].vertexidx[k] = m.slots[model->triangles[t].vertexidx[k]];
    for (uint32_t i = 0; i < model->linecornercount; i++)
        model->linevertexidx[i] = m.slots[model->linevertexidx[i]];
    for (uint32_t i = 0; i < model->pointcount; i++)
        model->pointvertexidx[i] = m.slots[model->pointvertexidx[i]];
    kelDropCollapsedPolygons(model);

    // The kept vertices and their colours move down to their slots, and the
    // arrays are cut to exactly the kept ones.
    copyKept(m, model->vertices, model->vertices, n);
    model->vertexcount = m.kept;
    model->vertices = shrinkVectors(model->vertices, m.kept);
    if (model->colors) {
        copyKept(m, model->colors, model->colors, n);
        model->colors = shrinkVectors(model->colors, m.kept);
    }
}
