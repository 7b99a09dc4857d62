// kelMergeVectors and kelMergeVertices: collapse vectors that agree within
// epsilon on every axis into the first of them.
//
// The result is that of the plain scan: each input, in order, is compared
// with the vectors kept so far in slot order, and the first nearly equal one
// (kelNearlyEqual) is its match; an input without a match is kept in the
// next slot. Kept vectors take their slots in input order, so an input's
// match is the lowest earlier *kept* input nearly equal to it. Comparing
// with every kept vector is quadratic; instead the work is a few passes that
// read memory in order:
//
// 1. Cells. Every axis is cut into cells 2 * epsilon wide. A vector nearly
//    equal to p lies closer than epsilon to p on every axis (the float
//    difference rounds monotonically, so |fl(a - b)| < epsilon implies
//    |a - b| < epsilon), so on each axis it lies in p's cell or in the one
//    neighbour that p is close to: 1 to 8 cells hold every candidate. The
//    three cell numbers are packed into one 64-bit key.
// 2. A stable radix sort of the keys: each cell becomes one run of the
//    sorted array, in input order, and the vectors are gathered in that
//    order.
// 3. In key order, for each input, the lowest earlier input nearly equal to
//    it, found with one cursor per neighbour direction that only moves
//    forward. Most inputs need one or two comparisons.
// 4. In input order, kept or joined: an input without such an earlier input
//    is kept; one whose lowest earlier input was kept joins it; otherwise
//    (that input was itself joined, or step 3 gave up on a crowded cell) an
//    exact search runs over the kept inputs of the same cells, stepping over
//    joined ones through jumps that are shortened as they are followed.
//
// Bounds that keep every input linear or close to it:
// - Kept vectors of one cell are never nearly equal to each other, and at
//   most 27 such fit into a cell of 2 * epsilon (three sub-cells per axis,
//   each narrower than epsilon). The exact search thus meets a bounded
//   number of kept vectors per cell; joined ones it steps over. Step 3 stops
//   after COMPARISONS_PER_INPUT comparisons and leaves the input to it.
// - Cell numbers are floor(x / (2 * epsilon)) in double precision while
//   that is below 2^40 in magnitude (within 2^-13 of the exact quotient; the
//   search reaches REACH_MARGIN further than epsilon needs). Beyond, floats
//   are more than 2^14 cells apart, so only equal coordinates can be nearly
//   equal: each float value there is a cell of its own and has no
//   neighbours to search.
// - When the cell numbers of all axes do not fit in 64 bits, each axis keeps
//   only its low bits: cells that far apart then share a key. Such a run of
//   the sorted array is ordered by the full cell numbers, so that every cell
//   stays a run of its own; cursors that wrap around restart with a binary
//   search.
// - A vector with an infinite or NaN coordinate is nearly equal to none,
//   not even to itself: it is kept and never sorted.
// An epsilon of 0 or less, or NaN, merges nothing: every input is kept.
//
// Scratch memory is 24 bytes per input (keys and input numbers twice while
// sorting; keys, input numbers and the gathered vectors afterwards) and two
// bits, about twice the 12 bytes of the vector itself. While the passes run,
// the result array carries each input's lowest earlier input, and the x
// component of an input carries its slot number once it is decided.
#include "internal.h"
#include "vector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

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
// Bits of the sort key, and of each radix digit at most.
constexpr int KEY_BITS = 64;
constexpr int MAX_DIGIT_BITS = 11;
// How many comparisons the key-order pass spends on one input before it
// leaves that input to the exact search.
constexpr int COMPARISONS_PER_INPUT = 48;
// The 27 cells around a cell, home included.
constexpr int AROUND = 27;
constexpr int HOME = 13;  // offset (0, 0, 0)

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

// ------------------------------------------------------------------------
// Cells and keys.

struct Grid {
    double perCell;         // 1 / cell size
    int64_t lowest[3];      // the lowest cell number of each axis, less 1
    int shift[3];           // of each axis' bits in the key
    uint64_t mask[3];       // of each axis' bits, unshifted
    int keyBits;            // bits of the key in use
    bool wraps;             // whether distant cells may share a key
};

// The cell number of coordinate x; monotonic in x.
int64_t cellNumber(const Grid& g, float x)
{
    const double t = (double)x * g.perCell;
    if (std::fabs(t) < CELL_NUMBER_LIMIT)
        return floorToInt(t);
    const int64_t c = VALUE_CELLS + (bitsOf(x) & 0x7fffffffu);
    return x < 0 ? -c : c;
}

void cellOf(const Grid& g, const float* p, Cell c)
{
    for (int axis = 0; axis < 3; axis++)
        c[axis] = cellNumber(g, p[axis]);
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

// The cells around p's cell that may hold a vector nearly equal to p, as
// bits of the 27 offsets (dx + 1) * 9 + (dy + 1) * 3 + (dz + 1).
uint32_t cellsAround(const Grid& g, const float* p, const Cell home)
{
    uint32_t steps[3];  // bit d + 1 for each step d in -1, 0, 1
    for (int axis = 0; axis < 3; axis++) {
        const double t = (double)p[axis] * g.perCell;
        steps[axis] = 2;
        if (std::fabs(t) < CELL_NUMBER_LIMIT) {
            if (floorToInt(t - (0.5 + REACH_MARGIN)) < home[axis])
                steps[axis] |= 1;
            if (floorToInt(t + (0.5 + REACH_MARGIN)) > home[axis])
                steps[axis] |= 4;
        }
    }
    uint32_t around = 0;
    for (int dx = 0; dx < 3; dx++)
        for (int dy = 0; dy < 3; dy++)
            for (int dz = 0; dz < 3; dz++)
                if ((steps[0] >> dx) & (steps[1] >> dy) & (steps[2] >> dz) & 1)
                    around |= 1u << (dx * 9 + dy * 3 + dz);
    return around;
}

void offsetCell(const Cell c, int offset, Cell out)
{
    out[0] = c[0] + offset / 9 - 1;
    out[1] = c[1] + offset / 3 % 3 - 1;
    out[2] = c[2] + offset % 3 - 1;
}

int bitWidth(uint64_t v)
{
    int bits = 0;
    while (bits < 64 && (v >> bits) != 0)
        bits++;
    return bits;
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
        g.mask[axis] = bits[axis] == 64 ? ~(uint64_t)0 : ((uint64_t)1 << bits[axis]) - 1;
    return g;
}

// ------------------------------------------------------------------------
// The sorted inputs.

struct Sorted {
    size_t count;        // finite inputs
    uint64_t* keys;      // key of each, ascending
    uint32_t* inputs;    // input number of each; ascending within a cell
    float* vectors;      // the vectors in this order (3 floats each)
};

// Stable LSD radix sort of (keys, inputs) by the low `bits` bits of the
// keys, through the second pair of arrays. Returns whether the result ended
// up in the second pair. Digits that every key shares are skipped.
bool radixSort(uint64_t* keys, uint32_t* inputs, uint64_t* keys2, uint32_t* inputs2, size_t count, int bits)
{
    if (count < 2 || bits == 0)
        return false;
    const int passes = (bits + MAX_DIGIT_BITS - 1) / MAX_DIGIT_BITS;
    const int digitBits = (bits + passes - 1) / passes;
    const size_t buckets = (size_t)1 << digitBits;
    const uint64_t digitMask = buckets - 1;
    size_t* counts = static_cast<size_t*>(kelAllocArray((size_t)passes * buckets, sizeof(size_t)));
    std::memset(counts, 0, (size_t)passes * buckets * sizeof(size_t));
    for (size_t k = 0; k < count; k++)
        for (int pass = 0; pass < passes; pass++)
            counts[pass * buckets + ((keys[k] >> (pass * digitBits)) & digitMask)]++;

    bool swapped = false;
    for (int pass = 0; pass < passes; pass++) {
        size_t* at = &counts[pass * buckets];
        const int shift = pass * digitBits;
        if (at[(keys[0] >> shift) & digitMask] == count)
            continue;
        size_t sum = 0;
        for (size_t b = 0; b < buckets; b++) {
            const size_t c = at[b];
            at[b] = sum;
            sum += c;
        }
        for (size_t k = 0; k < count; k++) {
            const size_t to = at[(keys[k] >> shift) & digitMask]++;
            keys2[to] = keys[k];
            inputs2[to] = inputs[k];
        }
        std::swap(keys, keys2);
        std::swap(inputs, inputs2);
        swapped = !swapped;
    }
    std::free(counts);
    return swapped;
}

// Where keys are shared by distant cells: orders each such run by full cell
// number (then input number), so that each cell is a run of its own.
void separateSharedKeys(const Grid& g, Sorted& s)
{
    std::vector<uint32_t> at;
    for (size_t start = 0, end; start < s.count; start = end) {
        Cell first, c;
        cellOf(g, &s.vectors[3 * start], first);
        bool mixed = false;
        for (end = start + 1; end < s.count && s.keys[end] == s.keys[start]; end++) {
            cellOf(g, &s.vectors[3 * end], c);
            mixed = mixed || !sameCell(c, first);
        }
        if (!mixed)
            continue;
        const size_t n = end - start;
        std::vector<int64_t> cells(3 * n);
        at.resize(n);
        for (size_t k = 0; k < n; k++) {
            cellOf(g, &s.vectors[3 * (start + k)], &cells[3 * k]);
            at[k] = (uint32_t)k;
        }
        std::stable_sort(at.begin(), at.end(),
                         [&](uint32_t a, uint32_t b) { return cellBefore(&cells[3 * a], &cells[3 * b]); });
        std::vector<uint32_t> inputs(n);
        std::vector<float> vectors(3 * n);
        for (size_t k = 0; k < n; k++) {
            inputs[k] = s.inputs[start + at[k]];
            std::memcpy(&vectors[3 * k], &s.vectors[3 * (start + at[k])], 3 * sizeof(float));
        }
        std::memcpy(&s.inputs[start], inputs.data(), n * sizeof(uint32_t));
        std::memcpy(&s.vectors[3 * start], vectors.data(), 3 * n * sizeof(float));
    }
}

// A run [begin, end) of sorted positions: the inputs of one cell.
struct Range {
    size_t begin, end;
};

// Narrows the run [begin, end) of one key to the inputs of cell c, where
// distant cells share that key.
Range narrowToCell(const Grid& g, const Sorted& s, size_t begin, size_t end, const Cell c)
{
    Cell first, last;
    cellOf(g, &s.vectors[3 * begin], first);
    cellOf(g, &s.vectors[3 * (end - 1)], last);
    if (sameCell(first, last))
        return sameCell(first, c) ? Range{begin, end} : Range{end, end};
    size_t lo = begin, hi = end;  // first position whose cell is not before c
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        Cell m;
        cellOf(g, &s.vectors[3 * mid], m);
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
        cellOf(g, &s.vectors[3 * mid], m);
        if (cellBefore(c, m))
            hi = mid;
        else
            top = mid + 1;
    }
    return Range{lo, top};
}

// The end of the run of key[begin].
size_t runEnd(const Sorted& s, size_t begin)
{
    size_t end = begin;
    while (end < s.count && s.keys[end] == s.keys[begin])
        end++;
    return end;
}

// The inputs of cell c, the key's run found from scratch.
Range findCell(const Grid& g, const Sorted& s, const Cell c)
{
    const uint64_t key = keyOf(g, c);
    const size_t begin = (size_t)(std::lower_bound(s.keys, s.keys + s.count, key) - s.keys);
    if (begin == s.count || s.keys[begin] != key)
        return Range{begin, begin};
    const size_t end = runEnd(s, begin);
    return g.wraps ? narrowToCell(g, s, begin, end, c) : Range{begin, end};
}

// A position in the sorted keys that follows rising targets.
struct Cursor {
    size_t at = 0;
};

// The first position whose key is not below `key`, moving the cursor there.
size_t seek(const Sorted& s, Cursor& cursor, uint64_t key)
{
    size_t at = cursor.at;
    if (at < s.count && s.keys[at] >= key) {
        if (at > 0 && s.keys[at - 1] >= key)  // the target went down (wrapped keys)
            at = (size_t)(std::lower_bound(s.keys, s.keys + at, key) - s.keys);
    } else {
        // Gallop forward, then search the last stride.
        size_t step = 1, below = at;
        while (at < s.count && s.keys[at] < key) {
            below = at;
            at += step;
            step *= 2;
        }
        at = std::min(at, s.count);
        at = (size_t)(std::lower_bound(s.keys + below, s.keys + at, key) - s.keys);
    }
    cursor.at = at;
    return at;
}

// ------------------------------------------------------------------------
// Passes 3 and 4.

// Words kept in place while the passes run, as the bits of a float slot:
// - the lowest earlier input of input i in the z component of result slot
//   i, which stays free until that slot is filled, no earlier than at
//   input i;
// - the slot number of input i in its x component, once it is decided;
// - for a joined input whose gathered vector has been stepped over, a jump
//   past joined inputs in its gathered x component (or, where distant
//   cells share keys and the gathered vectors must keep telling their
//   cells, in an array of their own).
struct Words {
    float* vectors;   // the inputs
    float* lowest;    // the result array
    uint64_t* kept;   // one bit per input: kept
    uint64_t* jumps;  // one bit per sorted position: holds a jump
    uint32_t* jumpTo; // the jumps, where they cannot go into the vectors
};

uint32_t wordAt(const float* f)
{
    uint32_t b;
    std::memcpy(&b, f, sizeof b);
    return b;
}

void setWordAt(float* f, uint32_t b) { std::memcpy(f, &b, sizeof b); }

uint32_t lowestOf(const Words& w, size_t i) { return wordAt(&w.lowest[3 * i + 2]); }
void setLowest(Words& w, size_t i, uint32_t j) { setWordAt(&w.lowest[3 * i + 2], j); }
uint32_t slotOf(const Words& w, size_t i) { return wordAt(&w.vectors[3 * i]); }
void setSlot(Words& w, size_t i, uint32_t slot) { setWordAt(&w.vectors[3 * i], slot); }
bool isKept(const Words& w, size_t i) { return (w.kept[i / 64] >> (i % 64)) & 1; }
void setKept(Words& w, size_t i) { w.kept[i / 64] |= (uint64_t)1 << (i % 64); }

// Pass 3: for each sorted input i, the lowest earlier input nearly equal to
// it (0: none), or i itself when it took more than COMPARISONS_PER_INPUT
// comparisons to tell.
void findLowestEarlier(const Grid& g, const Sorted& s, Words& w, float epsilon)
{
    Cursor cursors[AROUND];
    Range ranges[AROUND];
    Cell home, next, near;
    for (size_t begin = 0, end; begin < s.count; begin = end) {
        // One cell: the inputs from begin to end.
        cellOf(g, &s.vectors[3 * begin], home);
        for (end = begin + 1; end < s.count && s.keys[end] == s.keys[begin]; end++) {
            if (g.wraps) {
                cellOf(g, &s.vectors[3 * end], next);
                if (!sameCell(next, home))
                    break;
            }
        }
        uint32_t needed = 0;
        for (size_t k = begin; k < end; k++)
            needed |= cellsAround(g, &s.vectors[3 * k], home);
        needed &= ~(1u << HOME);
        for (uint32_t rest = needed; rest; rest &= rest - 1) {
            const int offset = __builtin_ctz(rest);
            offsetCell(home, offset, near);
            const uint64_t key = keyOf(g, near);
            const size_t at = seek(s, cursors[offset], key);
            ranges[offset] = Range{at, at};
            if (at < s.count && s.keys[at] == key) {
                const size_t stop = runEnd(s, at);
                ranges[offset] = g.wraps ? narrowToCell(g, s, at, stop, near) : Range{at, stop};
            }
        }

        for (size_t k = begin; k < end; k++) {
            const float* p = &s.vectors[3 * k];
            const uint32_t i = s.inputs[k];
            uint32_t best = i;
            int budget = COMPARISONS_PER_INPUT;
            bool gaveUp = false;
            // Within a cell inputs are in order: the first one nearly equal
            // to p is the cell's lowest.
            auto scan = [&](size_t from, size_t to) {
                for (size_t at = from; at < to && s.inputs[at] < best; at++) {
                    if (budget-- == 0) {
                        gaveUp = true;
                        return;
                    }
                    if (kelNearlyEqual(p, &s.vectors[3 * at], epsilon)) {
                        best = s.inputs[at];
                        return;
                    }
                }
            };
            scan(begin, k);
            const uint32_t around = cellsAround(g, p, home) & ~(1u << HOME);
            for (uint32_t rest = around; rest && !gaveUp; rest &= rest - 1)
                scan(ranges[__builtin_ctz(rest)].begin, ranges[__builtin_ctz(rest)].end);
            setLowest(w, i, gaveUp ? i : best == i ? 0 : best);
        }
    }
}

// The position after sorted position `at`, through its jump if it has one.
size_t nextAfter(const Sorted& s, const Words& w, size_t at)
{
    if (!((w.jumps[at / 64] >> (at % 64)) & 1))
        return at + 1;
    return w.jumpTo ? w.jumpTo[at] : wordAt(&s.vectors[3 * at]);
}

void setJump(const Sorted& s, Words& w, size_t at, size_t to)
{
    w.jumps[at / 64] |= (uint64_t)1 << (at % 64);
    if (w.jumpTo)
        w.jumpTo[at] = (uint32_t)to;
    else
        setWordAt(&s.vectors[3 * at], (uint32_t)to);
}

// Skips the joined inputs from sorted position `at` on (all decided before
// input i), returning the first position that holds a kept or undecided
// input. Every position passed gets a jump to there, so that a stretch of
// joined inputs is crossed in a step or two the next time.
size_t skipJoined(const Sorted& s, Words& w, size_t at, uint32_t i)
{
    size_t end = at;
    while (end < s.count && s.inputs[end] < i && !isKept(w, s.inputs[end]))
        end = nextAfter(s, w, end);
    for (size_t k = at; k < end;) {
        const size_t next = nextAfter(s, w, k);
        setJump(s, w, k, end);
        k = next;
    }
    return end;
}

// The lowest kept input before i that is nearly equal to p, or 0.
uint32_t lowestKept(const Grid& g, const Sorted& s, Words& w, const float* p, uint32_t i, float epsilon)
{
    Cell home, near;
    cellOf(g, p, home);
    uint32_t best = i;
    for (uint32_t rest = cellsAround(g, p, home); rest; rest &= rest - 1) {
        offsetCell(home, __builtin_ctz(rest), near);
        const Range r = findCell(g, s, near);
        for (size_t at = r.begin; at < r.end && s.inputs[at] < best;) {
            const uint32_t j = s.inputs[at];
            if (!isKept(w, j)) {
                at = skipJoined(s, w, at, i);
                continue;
            }
            if (kelNearlyEqual(p, &s.vectors[3 * at], epsilon)) {
                best = j;
                break;
            }
            at++;
        }
    }
    return best == i ? 0 : best;
}

// Pass 4: decides every input in order, copies the kept ones to `kept`
// (and their colours to keptColors), and leaves each input's slot in its x
// component. Returns the number kept.
uint32_t decide(const Grid& g, const Sorted& s, Words& w, size_t count, float epsilon, float* kept,
                const float* colors, float* keptColors)
{
    uint32_t keptCount = 0;
    for (size_t i = 1; i <= count; i++) {
        const float* p = &w.vectors[3 * i];
        const uint32_t lowest = lowestOf(w, i);
        uint32_t match = lowest;
        if (lowest == i || (lowest && !isKept(w, lowest)))
            match = lowestKept(g, s, w, p, (uint32_t)i, epsilon);
        uint32_t slot;
        if (match) {
            slot = slotOf(w, match);
        } else {
            slot = ++keptCount;
            std::memcpy(&kept[3 * (size_t)slot], p, 3 * sizeof(float));
            if (colors)
                std::memcpy(&keptColors[3 * (size_t)slot], &colors[3 * i], 3 * sizeof(float));
            setKept(w, i);
        }
        setSlot(w, i, slot);
    }
    return keptCount;
}

uint32_t keepEvery(float* vectors, size_t count, float* kept, const float* colors, float* keptColors)
{
    std::memcpy(kept + 3, vectors + 3, 3 * count * sizeof(float));
    if (colors)
        std::memcpy(keptColors + 3, colors + 3, 3 * count * sizeof(float));
    for (size_t i = 1; i <= count; i++)
        setWordAt(&vectors[3 * i], (uint32_t)i);
    return (uint32_t)count;
}

uint64_t* allocBits(size_t bits)
{
    const size_t words = bits / 64 + 1;
    uint64_t* b = static_cast<uint64_t*>(kelAllocArray(words, sizeof(uint64_t)));
    std::memset(b, 0, words * sizeof(uint64_t));
    return b;
}

// Merges vectors 1..count into `kept` (1-based, room for count), and the
// colours of the kept ones into keptColors when colors is not null. Leaves
// the slot number of each input's match in its x component, as the bits of
// a uint32_t. Returns the number kept.
uint32_t mergeSlots(float* vectors, size_t count, float epsilon, float* kept, const float* colors,
                    float* keptColors)
{
    if (!(epsilon > 0.0f))
        return keepEvery(vectors, count, kept, colors, keptColors);

    // The finite inputs and their bounds.
    size_t finite = 0;
    float low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    for (size_t i = 1; i <= count; i++) {
        const float* p = &vectors[3 * i];
        if (!isFinite(p))
            continue;
        for (int axis = 0; axis < 3; axis++) {
            if (finite == 0 || p[axis] < low[axis])
                low[axis] = p[axis];
            if (finite == 0 || p[axis] > high[axis])
                high[axis] = p[axis];
        }
        finite++;
    }
    const Grid grid = makeGrid(epsilon, low, high);

    // Keys in input order; non-finite inputs have no earlier match.
    const size_t pairBytes = sizeof(uint64_t) + sizeof(uint32_t);
    char* first = static_cast<char*>(kelAllocArray(finite + 1, pairBytes));
    char* second = static_cast<char*>(kelAllocArray(finite + 1, pairBytes));
    uint64_t* keys = reinterpret_cast<uint64_t*>(first);
    uint32_t* inputs = reinterpret_cast<uint32_t*>(first + finite * sizeof(uint64_t));
    Words w{vectors, kept, nullptr, nullptr, nullptr};
    size_t k = 0;
    for (size_t i = 1; i <= count; i++) {
        const float* p = &vectors[3 * i];
        if (!isFinite(p)) {
            setLowest(w, i, 0);
            continue;
        }
        Cell c;
        cellOf(grid, p, c);
        keys[k] = keyOf(grid, c);
        inputs[k] = (uint32_t)i;
        k++;
    }

    // Sort, and gather the vectors into the other half.
    uint64_t* keys2 = reinterpret_cast<uint64_t*>(second);
    uint32_t* inputs2 = reinterpret_cast<uint32_t*>(second + finite * sizeof(uint64_t));
    const bool swapped = radixSort(keys, inputs, keys2, inputs2, finite, grid.keyBits);
    Sorted s{finite, swapped ? keys2 : keys, swapped ? inputs2 : inputs,
             reinterpret_cast<float*>(swapped ? first : second)};
    for (size_t at = 0; at < finite; at++)
        std::memcpy(&s.vectors[3 * at], &vectors[3 * (size_t)s.inputs[at]], 3 * sizeof(float));
    if (grid.wraps)
        separateSharedKeys(grid, s);

    findLowestEarlier(grid, s, w, epsilon);
    w.kept = allocBits(count + 1);
    w.jumps = allocBits(finite);
    if (grid.wraps)
        w.jumpTo = static_cast<uint32_t*>(kelAllocArray(finite + 1, sizeof(uint32_t)));
    const uint32_t keptCount = decide(grid, s, w, count, epsilon, kept, colors, keptColors);
    std::free(w.kept);
    std::free(w.jumps);
    std::free(w.jumpTo);
    std::free(first);
    std::free(second);
    return keptCount;
}

// Cuts a 1-based array of 3-float vectors down to count + 1 elements.
float* shrinkVectors(float* vectors, uint32_t count)
{
    float* shrunk = static_cast<float*>(std::realloc(vectors, 3 * ((size_t)count + 1) * sizeof(float)));
    KEL_ASSERT(shrunk);
    return shrunk;
}

}  // namespace

float* kelMergeVectors(float* vectors, uint32_t* count, float epsilon)
{
    KEL_ASSERT(vectors);
    KEL_ASSERT(count);
    KEL_ASSERT(*count <= MAX_MERGE_COUNT);

    const size_t n = *count;
    float* result = kelAllocVectors(n, 3);
    *count = mergeSlots(vectors, n, epsilon, result, nullptr, nullptr);
    for (size_t i = 1; i <= n; i++)
        vectors[3 * i] = (float)wordAt(&vectors[3 * i]);
    return result;
}

void kelMergeVertices(KelModel* model, float epsilon)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);

    // Merge, keeping the colours of the kept vertices.
    const size_t n = model->vertexcount;
    float* merged = kelAllocVectors(n, 3);
    float* colors = model->colors ? kelAllocVectors(n, 3) : nullptr;
    const uint32_t kept = mergeSlots(model->vertices, n, epsilon, merged, model->colors, colors);

    // Re-point the triangles: each old vertex holds its slot in x.
    for (uint32_t t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++)
            model->triangles[t].vertexidx[k] = wordAt(&model->vertices[3 * (size_t)model->triangles[t].vertexidx[k]]);

    // Replace the arrays with ones of exactly the kept vertices.
    std::free(model->vertices);
    model->vertexcount = kept;
    model->vertices = shrinkVectors(merged, kept);
    if (colors) {
        std::free(model->colors);
        model->colors = shrinkVectors(colors, kept);
    }
}
