// The AVX2 kernel: a face line decided from one window of 64 bytes, for
// processors with AVX2 beside BMI1, BMI2 and POPCNT (Intel from Haswell,
// AMD from Zen), which have no AVX-512. The window is classified 32 bytes
// at a time into the masks of its bytes' kinds, the line decided on the
// masks at once (grammar.h), as the AVX-512 kernel does; then each number,
// its place known, is converted eight digits at a time in a 64-bit
// register. Every line it cannot decide as the base kernel would, it leaves
// to it; a vector line's floats it leaves to the base kernel always.
#include "kernel.h"

#include "kel.h"

#include <cstring>

#if KEL_WIDE_INSTRUCTIONS
#include <immintrin.h>

#define KEL_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
#include "grammar.h"

namespace kelscan {
namespace {

// The window of a line: the 64 bytes at its start, and the eight after
// them, so that eight bytes that begin at any of its digits can be read at
// once. Nearer the text's end (where fewer are there), a copy of the bytes
// up to the end, then zeros: no byte past the end is read.
constexpr unsigned WINDOW_MARGIN = 8;

struct Window {
    __m256i low, high;  // the window's halves
    const char* bytes;
    alignas(32) char copy[WIDE_FACE_BYTES + 32];
};

KEL_HOT KEL_TARGET void openWindow(const char* p, const char* end, Window* window)
{
    const size_t room = size_t(end - p);
    if (room >= WIDE_FACE_BYTES + WINDOW_MARGIN) {
        window->bytes = p;
    } else {
        char* copy = window->copy;
        for (unsigned k = 0; k < sizeof window->copy; k += 32)
            _mm256_store_si256(reinterpret_cast<__m256i*>(copy + k), _mm256_setzero_si256());
        std::memcpy(copy, p, std::min(room, size_t(WIDE_FACE_BYTES)));
        window->bytes = copy;
    }
    window->low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window->bytes));
    window->high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window->bytes + 32));
}

// The value of the `length` (1 to 8) decimal digits at `digits`, the eight
// bytes there read at once: the digits' '0' taken away (a borrow of the
// bytes after them moves only further up), the digits moved to the top
// bytes, zeros of no weight below them, and joined two, four and eight at a
// time.
KEL_HOT uint32_t digitsAt(const char* digits, unsigned length)
{
    uint64_t word;
    std::memcpy(&word, digits, sizeof word);
    uint64_t value = word - 0x3030303030303030ull;
    if (length < 8)
        value <<= 8 * (8 - length);
    value = value * 10 + (value >> 8);
    value = (((value & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
             (((value >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
            32;
    return uint32_t(value);
}

// One bit per byte of the window where `test` holds, from its two halves.
KEL_HOT KEL_TARGET uint64_t bitsOf(__m256i low, __m256i high)
{
    return uint64_t(uint32_t(_mm256_movemask_epi8(low))) | uint64_t(uint32_t(_mm256_movemask_epi8(high))) << 32;
}

KEL_HOT KEL_TARGET __m256i isByte(__m256i v, char c)
{
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

// '0' to '9': bytes of 128 and above compare as negative, so none of them.
KEL_HOT KEL_TARGET __m256i isDigitByte(__m256i v)
{
    return _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
}

// ---- face lines ----------------------------------------------------------

KEL_HOT KEL_TARGET FaceMasks faceMasks(const Window& window)
{
    const __m256i low = window.low, high = window.high;
    FaceMasks m;
    m.digit = bitsOf(isDigitByte(low), isDigitByte(high));
    m.slash = bitsOf(isByte(low, '/'), isByte(high, '/'));
    m.minus = bitsOf(isByte(low, '-'), isByte(high, '-'));
    m.sign = m.minus | bitsOf(isByte(low, '+'), isByte(high, '+'));
    m.blank = bitsOf(_mm256_or_si256(isByte(low, ' '), isByte(low, '\t')),
                     _mm256_or_si256(isByte(high, ' '), isByte(high, '\t')));
    m.feed = bitsOf(_mm256_or_si256(isByte(low, '\n'), isByte(low, '\r')),
                    _mm256_or_si256(isByte(high, '\n'), isByte(high, '\r')));
    return m;
}

// The numbers of a line that faceWords decided, in line order: each one's
// digits (at most WIDE_NUMBER_DIGITS) read at once, negated after a '-'.
KEL_HOT KEL_TARGET void lineNumbers(const Window& window, const WideLine& line, int64_t* value)
{
    uint64_t firsts = line.digit & ~(line.digit << 1);
    uint64_t lasts = line.digit & ~(line.digit >> 1);
    for (unsigned j = 0; j < line.numbers; j++) {
        const unsigned first = unsigned(_tzcnt_u64(firsts)), last = unsigned(_tzcnt_u64(lasts));
        firsts = _blsr_u64(firsts), lasts = _blsr_u64(lasts);
        const int64_t number = digitsAt(window.bytes + first, last - first + 1);
        const bool negative = first > 0 && ((line.minus >> (first - 1)) & 1);
        value[j] = negative ? -number : number;
    }
}

// The numbers of a fan's line (none of them signed: a fan's line holds no
// '-'), in line order, for storeFan.
KEL_HOT KEL_TARGET void fanNumbers(const Window& window, const WideLine& line, uint32_t* value)
{
    uint64_t firsts = line.digit & ~(line.digit << 1);
    uint64_t lasts = line.digit & ~(line.digit >> 1);
    for (unsigned j = 0; j < line.numbers; j++) {
        const unsigned first = unsigned(_tzcnt_u64(firsts)), last = unsigned(_tzcnt_u64(lasts));
        firsts = _blsr_u64(firsts), lasts = _blsr_u64(lasts);
        value[j] = digitsAt(window.bytes + first, last - first + 1);
    }
}

// kelScanSimpleFace's reading up to the line's end: the numbers placed in
// three slots per reference (vertex, texture coordinate, normal), the slots
// a reference does not give KEL_NOT_READ.
KEL_TARGET Verdict face(const char* p, const char* end, Shape* first, size_t* count, int64_t* slots, size_t capacity,
                        const char** after)
{
    Window window;
    openWindow(p, end, &window);
    const FaceMasks masks = faceMasks(window);
    if (masks.feed == 0)
        return LEAVE;
    WideLine line;
    const Verdict verdict = faceWords(masks, unsigned(_tzcnt_u64(masks.feed)), &line);
    if (verdict != SIMPLE)
        return verdict;
    if (line.count > capacity)
        return NOT_SIMPLE;
    if (line.count > WIDE_REFERENCES || line.numbers > WIDE_NUMBERS)
        return LEAVE;
    int64_t value[WIDE_NUMBERS];
    lineNumbers(window, line, value);
    // Reference r holds the numbers from its first up to the next
    // reference's: one (a lone vertex index) or as many as its shape.
    const uint64_t wordOrEnd = line.beginsWord | (uint64_t(1) << line.numbers);
    unsigned j = 0;
    for (size_t r = 0; r < line.count; r++) {
        int64_t* slot = slots + 3 * r;
        const unsigned next = unsigned(_tzcnt_u64(wordOrEnd & (~uint64_t(1) << j)));
        slot[KEL_REF_VERTEX] = value[j];
        slot[KEL_REF_TEXCOORD] = KEL_NOT_READ;
        slot[KEL_REF_NORMAL] = KEL_NOT_READ;
        if (next - j >= 2) {
            if (line.first == SHAPE_VN) {
                slot[KEL_REF_NORMAL] = value[j + 1];
            } else {
                slot[KEL_REF_TEXCOORD] = value[j + 1];
                if (next - j == 3)
                    slot[KEL_REF_NORMAL] = value[j + 2];
            }
        }
        j = next;
    }
    *first = line.first;
    *count = line.count;
    *after = p + line.length;
    return SIMPLE;
}

// The fan's records from the face's numbers (in the line's order, sixteen
// places of which the line fills its count) checked against the limits and
// stored, once the face is known to end at its line's end `after`; as the
// AVX-512 kernel stores them. A record's first eight indices (three vertex,
// three normal, two texture coordinate indices) are picked from the
// numbers in one vector, its ninth alone.
template <unsigned corners>
KEL_HOT KEL_TARGET Verdict storeFan(KelScanner* s, const uint32_t limit[3], uint32_t material, int shape,
                                    const uint32_t* numbers, const char* after, Shape first, KelTriangle* triangles)
{
    constexpr unsigned fan = corners - 2;
    const uint32_t vertices = limit[KEL_REF_VERTEX], normals = limit[KEL_REF_NORMAL],
                   texcoords = limit[KEL_REF_TEXCOORD];
    const __m256i limits = _mm256_setr_epi32(int(vertices), int(vertices), int(vertices), int(normals), int(normals),
                                             int(normals), int(texcoords), int(texcoords));
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(numbers));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(numbers + 8));
    const __m256i laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    __m256i record[fan];
    uint32_t ninth[fan];
    for (unsigned t = 0; t < fan; t++) {
        const TriangleOrder& order = FAN_ORDER[t][shape];
        const __m256i which = _mm256_load_si256(reinterpret_cast<const __m256i*>(order.number));
        const __m256i picked = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, which),
                                                  _mm256_permutevar8x32_epi32(high, which),
                                                  _mm256_cmpgt_epi32(which, _mm256_set1_epi32(7)));
        const __m256i given = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(order.given), laneBits), laneBits);
        record[t] = _mm256_and_si256(picked, given);
        // An index i lies in 1..limit exactly when i - 1, taken unsigned,
        // is below the limit.
        const __m256i less = _mm256_sub_epi32(record[t], _mm256_set1_epi32(1));
        const __m256i outside = _mm256_and_si256(given, _mm256_cmpeq_epi32(_mm256_max_epu32(less, limits), less));
        const bool ninthGiven = (order.given >> 8) & 1;
        ninth[t] = ninthGiven ? numbers[order.number[8]] : 0;
        if (!_mm256_testz_si256(outside, outside) || (ninthGiven && ninth[t] - 1 >= texcoords))
            return NOT_SIMPLE;
    }
    const unsigned char next = static_cast<unsigned char>(after[1]);
    KelFaceForm form;
    if (*after == '\n' && after + 1 < s->end && next >= 'A' && next != '\\')
        s->cur = after;
    else if (!finishSimpleFace(s, after, first, corners, &form))
        return NOT_SIMPLE;
    for (unsigned t = 0; t < fan; t++) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&triangles[t]), record[t]);
        triangles[t].texcoordidx[2] = ninth[t];
        triangles[t].facetidx = 0;
        triangles[t].material = material;
    }
    return SIMPLE;
}

// A quad whose line is longer than one window (its indices of six or seven
// digits), read in two as the AVX-512 kernel reads it: the window at the
// line's start up to its third reference's first byte, which it must hold,
// then a window from there, which must hold the line's end.
KEL_HOT KEL_TARGET Verdict longQuad(KelScanner* s, const uint32_t limit[3], uint32_t material, const FaceMasks& masks,
                                    const Window& headWindow, KelTriangle* triangles)
{
    if (size_t(s->end - s->cur) < WIDE_FACE_BYTES)
        return LEAVE;
    const unsigned cut = thirdWordStart(masks);
    if (cut == 0)
        return LEAVE;
    WideLine head, tail;
    Verdict verdict = faceWords(masks, cut, &head);
    if (verdict != SIMPLE)
        return verdict;
    Window window;
    openWindow(s->cur + cut, s->end, &window);
    const FaceMasks tailMasks = faceMasks(window);
    if (tailMasks.feed == 0)
        return LEAVE;
    verdict = faceWords(tailMasks, unsigned(_tzcnt_u64(tailMasks.feed)), &tail);
    if (verdict != SIMPLE)
        return verdict;
    const int shape = shapeNumber(head.first);
    const unsigned perReference = unsigned(_mm_popcnt_u32(FAN_ORDER[0][shape].given)) / 3;
    if (head.count != 2 || tail.count != 2 || tail.first != head.first || (head.minus | tail.minus) != 0 ||
        head.numbers != 2 * perReference || tail.numbers != 2 * perReference)
        return NOT_SIMPLE;
    alignas(32) uint32_t numbers[2 * WIDE_NUMBERS] = {};
    fanNumbers(headWindow, head, numbers);
    fanNumbers(window, tail, numbers + head.numbers);
    return storeFan<4>(s, limit, material, shape, numbers, s->cur + cut + tail.length, head.first, triangles);
}

// kelScanSimpleTriangle (three corners) and kelScanSimpleQuad (four).
template <unsigned corners>
KEL_TARGET Verdict fan(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle* triangles)
{
    static_assert(corners == 3 || corners == 4, "a fan of one or two triangles");
    Window window;
    openWindow(s->cur, s->end, &window);
    const FaceMasks masks = faceMasks(window);
    if constexpr (corners == 4) {
        if (masks.feed == 0)
            return longQuad(s, limit, material, masks, window, triangles);
    }
    if (masks.feed == 0)
        return LEAVE;
    WideLine line;
    const Verdict verdict = faceWords(masks, unsigned(_tzcnt_u64(masks.feed)), &line);
    if (verdict != SIMPLE)
        return verdict;
    // References of one shape and no '-': a relative index is none in
    // range.
    const int shape = shapeNumber(line.first);
    const unsigned perReference = unsigned(_mm_popcnt_u32(FAN_ORDER[0][shape].given)) / 3;
    if (line.count != corners || line.minus != 0 || line.numbers != corners * perReference)
        return NOT_SIMPLE;
    alignas(32) uint32_t numbers[WIDE_NUMBERS] = {};
    fanNumbers(window, line, numbers);
    return storeFan<corners>(s, limit, material, shape, numbers, s->cur + line.length, line.first, triangles);
}

bool runs()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

}  // namespace

// A vector line's floats read at once, the AVX-512 kernel's way with the
// numbers converted one by one, measured slower than the base kernel's
// number-by-number reading: this kernel has no entry for them.
const Kernel AVX2_KERNEL = {"avx2", runs, face, fan<3>, fan<4>, nullptr};

}  // namespace kelscan

#else
namespace kelscan {
// Not built for this compiler or processor family: never chosen.
const Kernel AVX2_KERNEL = {"avx2", [] { return false; }, nullptr, nullptr, nullptr, nullptr};
}  // namespace kelscan
#endif
