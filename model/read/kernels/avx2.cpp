// The AVX2 kernel: a face line and a vector line's floats decided from one
// window of 64 bytes, for processors with AVX2 beside BMI1, BMI2 and POPCNT
// (Intel from Haswell, AMD from Zen), which have no AVX-512. The window is
// classified 32 bytes at a time into the masks of its bytes' kinds, the
// line decided on the masks at once (grammar.h), as the AVX-512 kernel does;
// then each number, its place known, is converted in scalar code. Every
// line it cannot decide as the base kernel would, it leaves to it.
#include "kernel.h"

#include "kel.h"

#include <cstring>

#if KEL_WIDE_INSTRUCTIONS
#include <immintrin.h>

#define KEL_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
#include "grammar.h"

namespace kelscan {
namespace {

// The window of a line: the 64 bytes at its start, or, nearer the text's
// end, the bytes up to the end copied before zeros (no byte past the end
// is read).
struct Window {
    const char* bytes;
    alignas(32) char copy[WIDE_FACE_BYTES];
};

KEL_HOT KEL_TARGET void openWindow(const char* p, const char* end, Window* window)
{
    const size_t room = size_t(end - p);
    if (room >= WIDE_FACE_BYTES) {
        window->bytes = p;
        return;
    }
    std::memset(window->copy, 0, sizeof window->copy);
    std::memcpy(window->copy, p, room);
    window->bytes = window->copy;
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
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window.bytes));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window.bytes + 32));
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
// digits (at most WIDE_NUMBER_DIGITS) from its first, negated after a '-'.
KEL_HOT KEL_TARGET void lineNumbers(const char* bytes, const WideLine& line, int64_t* value)
{
    uint64_t firsts = line.digit & ~(line.digit << 1);
    for (unsigned j = 0; j < line.numbers; j++) {
        const unsigned first = unsigned(_tzcnt_u64(firsts));
        firsts = _blsr_u64(firsts);
        const unsigned digits = unsigned(_tzcnt_u64(~(line.digit >> first)));
        int64_t number = 0;
        for (unsigned q = first; q < first + digits; q++)
            number = number * 10 + (bytes[q] - '0');
        const bool negative = first > 0 && ((line.minus >> (first - 1)) & 1);
        value[j] = negative ? -number : number;
    }
}

// kelScanSimpleFace's reading up to the line's end: the numbers placed in
// three slots per reference (vertex, texture coordinate, normal), the slots
// a reference does not give KEL_NOT_READ.
KEL_TARGET Verdict face(const char* p, const char* end, Shape* first, size_t* count, int64_t* slots,
                        size_t capacity, const char** after)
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
    lineNumbers(window.bytes, line, value);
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

// The fan's records from the face's numbers (in the line's order) checked
// against the limits and stored, once the face is known to end at its
// line's end `after`; as the AVX-512 kernel stores them.
template <unsigned corners>
KEL_HOT KEL_TARGET Verdict storeFan(KelScanner* s, const uint32_t limit[3], uint32_t material, int shape,
                                    const int64_t* numbers, const char* after, Shape first, KelTriangle* triangles)
{
    constexpr unsigned fan = corners - 2;
    // Lanes of a record: three vertex, three normal, three texture
    // coordinate indices.
    const uint32_t limits[9] = {limit[KEL_REF_VERTEX], limit[KEL_REF_VERTEX], limit[KEL_REF_VERTEX],
                                limit[KEL_REF_NORMAL], limit[KEL_REF_NORMAL], limit[KEL_REF_NORMAL],
                                limit[KEL_REF_TEXCOORD], limit[KEL_REF_TEXCOORD], limit[KEL_REF_TEXCOORD]};
    uint32_t record[fan][9];
    for (unsigned t = 0; t < fan; t++) {
        const TriangleOrder& order = FAN_ORDER[t][shape];
        for (unsigned lane = 0; lane < 9; lane++) {
            const uint32_t index = (order.given >> lane) & 1 ? uint32_t(numbers[order.number[lane]]) : 0;
            // An index i lies in 1..limit exactly when i - 1, taken
            // unsigned, is below the limit.
            if (((order.given >> lane) & 1) && index - 1 >= limits[lane])
                return NOT_SIMPLE;
            record[t][lane] = index;
        }
    }
    const unsigned char next = static_cast<unsigned char>(after[1]);
    KelFaceForm form;
    if (*after == '\n' && after + 1 < s->end && next >= 'A' && next != '\\')
        s->cur = after;
    else if (!finishSimpleFace(s, after, first, corners, &form))
        return NOT_SIMPLE;
    for (unsigned t = 0; t < fan; t++) {
        KelTriangle& triangle = triangles[t];
        for (unsigned k = 0; k < 3; k++) {
            triangle.vertexidx[k] = record[t][k];
            triangle.normalidx[k] = record[t][3 + k];
            triangle.texcoordidx[k] = record[t][6 + k];
        }
        triangle.facetidx = 0;
        triangle.material = material;
    }
    return SIMPLE;
}

// A quad whose line is longer than one window (its indices of six or seven
// digits), read in two as the AVX-512 kernel reads it: the window at the
// line's start up to its third reference's first byte, which it must hold,
// then a window from there, which must hold the line's end.
KEL_HOT KEL_TARGET Verdict longQuad(KelScanner* s, const uint32_t limit[3], uint32_t material,
                                    const FaceMasks& masks, const char* bytes, KelTriangle* triangles)
{
    if (size_t(s->end - s->cur) < WIDE_FACE_BYTES)
        return LEAVE;
    // Words begin after a blank; the window holds no line end.
    const uint64_t word = ~masks.blank;
    uint64_t starts = word & ~(word << 1);
    starts &= starts - 1;
    starts &= starts - 1;
    if (starts == 0)
        return LEAVE;
    const unsigned cut = unsigned(_tzcnt_u64(starts));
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
    int64_t numbers[2 * WIDE_NUMBERS];
    lineNumbers(bytes, head, numbers);
    lineNumbers(window.bytes, tail, numbers + head.numbers);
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
            return longQuad(s, limit, material, masks, window.bytes, triangles);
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
    int64_t numbers[WIDE_NUMBERS];
    lineNumbers(window.bytes, line, numbers);
    return storeFan<corners>(s, limit, material, shape, numbers, s->cur + line.length, line.first, triangles);
}

Verdict triangle(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle* triangle)
{
    return fan<3>(s, limit, material, triangle);
}

Verdict quad(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle triangles[2])
{
    return fan<4>(s, limit, material, triangles);
}

// ---- a vector line's floats ------------------------------------------------

// Reads `most` numbers (2 to WIDE_FLOATS) at once when the line at s->cur
// is of the common form (grammar.h); false, having read nothing, otherwise.
KEL_TARGET bool lineFloats(KelScanner* s, float* values, int most)
{
    const char* p = s->cur;
    if (s->end - p < WIDE_WINDOW_BYTES - 1 || most < 2 || most > WIDE_FLOATS)  // the byte at end is there
        return false;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i caseless = _mm256_set1_epi8(0x20);
    const FloatMasks masks{bitsOf(isByte(low, ' '), isByte(high, ' ')), bitsOf(isDigitByte(low), isDigitByte(high)),
                           bitsOf(isByte(low, '.'), isByte(high, '.')), bitsOf(isByte(low, '-'), isByte(high, '-')),
                           bitsOf(isByte(_mm256_or_si256(low, caseless), 'e'),
                                  isByte(_mm256_or_si256(high, caseless), 'e'))};
    FloatLine line;
    if (!floatWords(masks, most, &line))
        return false;
    // Each number: its point between its first digit and its end, one to
    // fifteen digits, and its product with 10^-f not near a midpoint.
    static constexpr double SCALES[WIDE_LANE_DIGITS + 1] = {1e0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                                            1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
    uint64_t firsts = line.firsts, ends = line.ends, points = line.points;
    float number[WIDE_FLOATS];
    for (int i = 0; i < most; i++) {
        const unsigned first = unsigned(_tzcnt_u64(firsts)), stop = unsigned(_tzcnt_u64(ends)),
                       point = unsigned(_tzcnt_u64(points));
        firsts = _blsr_u64(firsts), ends = _blsr_u64(ends), points = _blsr_u64(points);
        if (first > point || point >= stop || stop - first < 2 || stop - first > unsigned(WIDE_LANE_DIGITS) + 1)
            return false;
        uint64_t mantissa = 0;
        for (unsigned q = first; q < stop; q++)
            if (q != point)
                mantissa = mantissa * 10 + uint64_t(p[q] - '0');
        const double product = double(mantissa) * SCALES[stop - point - 1];
        uint64_t bits;
        std::memcpy(&bits, &product, sizeof bits);
        if ((bits & BELOW_FLOAT_BITS) - (FLOAT_MIDPOINT_BITS - MIDPOINT_ULPS) <= 2 * MIDPOINT_ULPS)
            return false;
        const float rounded = float(product);
        number[i] = first > 0 && p[first - 1] == '-' ? -rounded : rounded;
    }
    std::memcpy(values, number, sizeof(float) * size_t(most));
    s->cur = p + line.stop;
    return true;
}

bool runs()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

}  // namespace

const Kernel AVX2_KERNEL = {"avx2", runs, face, triangle, quad, lineFloats};

}  // namespace kelscan

#else
namespace kelscan {
// Not built for this compiler or processor family: never chosen.
const Kernel AVX2_KERNEL = {"avx2", [] { return false; }, nullptr, nullptr, nullptr, nullptr};
}  // namespace kelscan
#endif
