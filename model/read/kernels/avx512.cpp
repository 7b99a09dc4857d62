// The AVX-512 kernel: a face line and a vector line's floats read from one
// load of 64 bytes, for processors with AVX-512 F, BW, VL, DQ, VBMI and
// VBMI2 beside BMI1, BMI2 and POPCNT (Intel from Ice Lake, AMD from Zen 4).
// It decides each line on the masks of its bytes (grammar.h) and converts
// the numbers of a line together; every line it cannot decide as the base
// kernel would, it leaves to the base kernel.
#include "kernel.h"

#include "kel.h"

#if KEL_WIDE_INSTRUCTIONS
#include <immintrin.h>

#define KEL_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#include "grammar.h"

// GCC 12 takes the intrinsics' deliberately undefined operands for
// uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace kelscan {
namespace {

// ---- face lines ----------------------------------------------------------
//
// A face line of up to WIDE_FACE_BYTES bytes is loaded once (no byte past
// the text's end), its bytes classified into one mask per kind, and the
// whole grammar of simple references checked on the masks at once; for the
// filling pass the numbers are then converted all together, eight digit
// lanes per number.

// The kinds of the bytes a face line may hold.
enum : char { DIGIT = 1, SLASH = 2, SIGN = 4, MINUS = 8, BLANK = 16, FEED = 32 };

// The bytes of a kind, one bit per byte.
KEL_HOT KEL_TARGET uint64_t kindBits(__m512i kind, char bit)
{
    return uint64_t(_mm512_test_epi8_mask(kind, _mm512_set1_epi8(bit)));
}

// The up to WIDE_FACE_BYTES bytes at p (none past the text's end, which
// load as 0) in *bytes, and the masks of their kinds.
KEL_HOT KEL_TARGET FaceMasks wideKinds(const char* p, const char* end, __m512i* bytes)
{
    const size_t room = size_t(end - p);
    const __m512i v = room >= WIDE_FACE_BYTES ? _mm512_loadu_si512(p)
                                              : _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t(0), unsigned(room)), p);
    *bytes = v;
    // Every byte a face line may hold is below 64: one table lookup by the
    // low six bits classifies them, and bytes of 64 and above are none.
    alignas(64) static constexpr char kinds[64] = {
        0,     0,     0,     0,     0,     0,     0,     0,     0,     BLANK, FEED, 0,    0, FEED,
        0,     0,  // \t \n \r
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,     0,    0,    0, 0,
        0,     0,  //
        BLANK, 0,     0,     0,     0,     0,     0,     0,     0,     0,     0,    SIGN, 0, SIGN | MINUS,
        0,     SLASH,  // ' ' + - /
        DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, 0,    0,    0, 0,
        0,     0};
    const __m512i kind = _mm512_maskz_permutexvar_epi8(_mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(64)), v,
                                                       _mm512_load_si512(kinds));
    return FaceMasks{kindBits(kind, DIGIT), kindBits(kind, SLASH), kindBits(kind, SIGN),
                     kindBits(kind, MINUS), kindBits(kind, BLANK), kindBits(kind, FEED)};
}

// The line at p (the text ends at `end`), its masks checked against the
// grammar of simple references: SIMPLE, with what they say in *line (the
// references counted, the shape of the first and the line's end), or
// NOT_SIMPLE; LEAVE when the line needs the base kernel (a byte of another kind,
// no line end within reach, a number of more than WIDE_NUMBER_DIGITS
// digits).
KEL_HOT KEL_TARGET Verdict wideLine(const char* p, const char* end, __m512i* bytes, WideLine* line)
{
    const FaceMasks masks = wideKinds(p, end, bytes);
    if (masks.feed == 0)
        return LEAVE;
    return faceWords(masks, unsigned(_tzcnt_u64(masks.feed)), line);
}

// The numbers of a line that wideLine decided, converted: number j's digits
// go to the eight byte lanes 8j .. 8j + 7 (of the first vector for j < 8,
// else of the second), right-aligned and zero before them, and two
// multiply-adds of neighbours, then one of the halves, give its value in
// 64-bit lane j; a '-' before it negates it.
KEL_HOT KEL_TARGET void wideNumbers(__m512i bytes, const WideLine& line, __m512i number[2])
{
    alignas(64) static constexpr uint8_t lane[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                                     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                                     48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    const __m512i position = _mm512_load_si512(lane);
    const uint64_t firstDigits = line.digit & ~(line.digit << 1);
    const uint64_t lastDigits = line.digit & ~(line.digit >> 1);
    const __m512i firsts = _mm512_maskz_compress_epi8(firstDigits, position);
    const __m512i lasts = _mm512_maskz_compress_epi8(lastDigits, position);
    const __m512i values = _mm512_sub_epi8(bytes, _mm512_set1_epi8('0'));
    // Lane k of a number's eight reads the byte 7 - k before its last digit.
    const __m512i back = _mm512_sub_epi8(_mm512_and_si512(position, _mm512_set1_epi8(7)), _mm512_set1_epi8(7));
    const __m512i group = _mm512_srli_epi16(_mm512_and_si512(position, _mm512_set1_epi8(0x38)), 3);
    const uint64_t negative = line.minus ? _pext_u64(firstDigits & (line.minus << 1), firstDigits) : 0;
    for (unsigned g = 0; g < 2; g++) {
        if (g * 8 >= line.numbers) {
            number[g] = _mm512_setzero_si512();
            continue;
        }
        // (The zero-masked forms: gcc 12 warns that the plain ones' undefined
        // lanes may be used, which they never are.)
        const __mmask64 allLanes = ~__mmask64(0);
        const __m512i which = _mm512_add_epi8(group, _mm512_set1_epi8(char(8 * g)));
        const __m512i from = _mm512_add_epi8(_mm512_maskz_permutexvar_epi8(allLanes, which, lasts), back);
        const __mmask64 digit = _mm512_cmpge_epi8_mask(from, _mm512_maskz_permutexvar_epi8(allLanes, which, firsts));
        const __m512i d = _mm512_maskz_permutexvar_epi8(digit, from, values);
        const __m512i pairs = _mm512_maddubs_epi16(d, _mm512_set1_epi16(0x010a));       // 10, 1
        const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));  // 100, 1
        const __m512i halves = _mm512_or_si512(quads, _mm512_maskz_srli_epi64(0xff, quads, 16));
        const __m512i value = _mm512_madd_epi16(halves, _mm512_set1_epi64(0x0000000000012710));  // 10000, 1
        number[g] = _mm512_mask_sub_epi64(value, __mmask8(negative >> (8 * g)), _mm512_setzero_si512(), value);
    }
}

// The converted numbers of a line placed as kelScanSimpleFace gives them:
// slot 3r + s of reference r holds its number s of the shape (vertex,
// texture coordinate, normal) when it has one, and KEL_NOT_READ when not.
// Which slots are filled is the shape's pattern, repeated, with a lone
// vertex index's in its place.
KEL_HOT KEL_TARGET void wideConvert(__m512i bytes, const WideLine& line, int64_t* slots)
{
    __m512i number[2];
    wideNumbers(bytes, line, number);
    const uint64_t every = 0x249249249249;  // slot 0 of each reference
    const unsigned used = unsigned(3 * line.count);
    const uint64_t inUse = _bzhi_u64(~uint64_t(0), used);
    uint64_t filled;
    if (line.numbers == used) {
        filled = inUse;
    } else if (line.numbers == line.count) {
        filled = every & inUse;
    } else {
        const uint64_t pattern = line.first == SHAPE_VTN  ? 7
                                 : line.first == SHAPE_VT ? 3
                                 : line.first == SHAPE_VN ? 5
                                                          : 1;
        const uint64_t lone = line.beginsWord & (line.beginsWord >> 1 | uint64_t(1) << (line.numbers - 1));
        filled = every * pattern & ~(_pdep_u64(_pext_u64(lone, line.beginsWord), every) * 6) & inUse;
    }
    const __m512i notRead = _mm512_set1_epi64(KEL_NOT_READ);
    const __m512i order = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    unsigned taken = 0;
    for (unsigned at = 0; at < used; at += 8) {
        const __mmask8 here = __mmask8(filled >> at);
        const __m512i next = _mm512_permutex2var_epi64(number[0], _mm512_add_epi64(order, _mm512_set1_epi64(taken)),
                                                       number[1]);
        _mm512_mask_storeu_epi64(slots + at, __mmask8(_bzhi_u32(0xff, used - at)),
                                 _mm512_mask_expand_epi64(notRead, here, next));
        taken += unsigned(_mm_popcnt_u32(here));
    }
}

// kelScanSimpleFace's reading up to the line's end, as simpleReferences
// does it: SIMPLE with the count, the first shape, the numbers and the end,
// or NOT_SIMPLE, or LEAVE for the base kernel.
KEL_TARGET Verdict wideScan(const char* p, const char* end, Shape* first, size_t* count, int64_t* numbers,
                            size_t capacity, const char** after)
{
    __m512i bytes;
    WideLine line;
    const Verdict verdict = wideLine(p, end, &bytes, &line);
    if (verdict != SIMPLE)
        return verdict;
    if (line.count > capacity)
        return NOT_SIMPLE;
    if (line.count > WIDE_REFERENCES || line.numbers > WIDE_NUMBERS)
        return LEAVE;
    if (line.count)
        wideConvert(bytes, line, numbers);
    *first = line.first;
    *count = line.count;
    *after = p + line.length;
    return SIMPLE;
}

template <unsigned corners>
KEL_HOT KEL_TARGET Verdict wideStoreFan(KelScanner* s, const uint32_t limit[3], uint32_t material, int shape,
                                        __m512i numbers, const char* after, Shape first, KelTriangle* triangles);

// A quad whose line is longer than one load (its indices of six or seven
// digits, as in a mesh of a million vertices), read in two: the load at
// the line's start, `masks` and `bytes`, up to its third reference's first
// byte, which it must hold, then one load from there, which must hold the
// line's end. Each part is a line of two references to faceWords, and the
// two must agree in shape, so that together they are the four references
// the base kernel reads; what wideFan decides of one load, it decides of them.
KEL_HOT KEL_TARGET Verdict wideLongQuad(KelScanner* s, const uint32_t limit[3], uint32_t material,
                                        const FaceMasks& masks, __m512i bytes, KelTriangle* triangles)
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
    __m512i tailBytes;
    verdict = wideLine(s->cur + cut, s->end, &tailBytes, &tail);
    if (verdict != SIMPLE)
        return verdict;
    const int shape = shapeNumber(head.first);
    const unsigned perReference = unsigned(_mm_popcnt_u32(FAN_ORDER[0][shape].given)) / 3;
    if (head.count != 2 || tail.count != 2 || tail.first != head.first || (head.minus | tail.minus) != 0 ||
        head.numbers != 2 * perReference || tail.numbers != 2 * perReference)
        return NOT_SIMPLE;
    // Each part's numbers (six at most) in the 64-bit lanes of its first
    // vector, joined in 32-bit lanes: the head's, then the tail's.
    __m512i headNumbers[2], tailNumbers[2];
    wideNumbers(bytes, head, headNumbers);
    wideNumbers(tailBytes, tail, tailNumbers);
    const __m512i low = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i join = _mm512_mask_add_epi32(low, __mmask16(0xffffu << head.numbers), low,
                                               _mm512_set1_epi32(int(16 - 2 * head.numbers)));
    const __m512i numbers = _mm512_permutex2var_epi32(headNumbers[0], join, tailNumbers[0]);
    return wideStoreFan<4>(s, limit, material, shape, numbers, s->cur + cut + tail.length, head.first, triangles);
}

// kelScanSimpleTriangle (three corners) and kelScanSimpleQuad (four):
// SIMPLE when it stored the fan's records, NOT_SIMPLE when the face is none
// it stores, LEAVE when only the base kernel can tell.
template <unsigned corners>
KEL_TARGET Verdict wideFan(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle* triangles)
{
    static_assert(corners == 3 || corners == 4, "a fan of one or two triangles");
    __m512i bytes;
    WideLine line;
    const FaceMasks masks = wideKinds(s->cur, s->end, &bytes);
    const uint64_t feed = masks.feed;
    if constexpr (corners == 4) {
        if (feed == 0)
            return wideLongQuad(s, limit, material, masks, bytes, triangles);
    }
    if (feed == 0)
        return LEAVE;
    const Verdict verdict = faceWords(masks, unsigned(_tzcnt_u64(feed)), &line);
    if (verdict != SIMPLE)
        return verdict;
    // References of one shape and no '-': a relative index is none in
    // range.
    const int shape = shapeNumber(line.first);
    const unsigned perReference = unsigned(_mm_popcnt_u32(FAN_ORDER[0][shape].given)) / 3;
    if (line.count != corners || line.minus != 0 || line.numbers != corners * perReference)
        return NOT_SIMPLE;
    __m512i number[2];
    wideNumbers(bytes, line, number);
    const __m512i low = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i numbers = _mm512_permutex2var_epi32(number[0], low, number[1]);
    return wideStoreFan<corners>(s, limit, material, shape, numbers, s->cur + line.length, line.first, triangles);
}

// The fan's records from the face's numbers (32 bits a lane, in the line's
// order) checked against the limits and stored, once the face is known to
// end at its line's end `after`.
template <unsigned corners>
KEL_HOT KEL_TARGET Verdict wideStoreFan(KelScanner* s, const uint32_t limit[3], uint32_t material, int shape,
                                        __m512i numbers, const char* after, Shape first, KelTriangle* triangles)
{
    constexpr unsigned fan = corners - 2;
    // An index i lies in 1..limit exactly when i - 1, taken unsigned, is
    // below the limit.
    const int vertices = int(limit[KEL_REF_VERTEX]), normals = int(limit[KEL_REF_NORMAL]),
              texcoords = int(limit[KEL_REF_TEXCOORD]);
    const __m512i limits = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, texcoords, texcoords, texcoords, normals, normals,
                                            normals, vertices, vertices, vertices);
    __m512i record[fan];
    for (unsigned t = 0; t < fan; t++) {
        const TriangleOrder& order = FAN_ORDER[t][shape];
        record[t] = _mm512_maskz_permutexvar_epi32(order.given, _mm512_load_si512(order.number), numbers);
        if (_mm512_mask_cmpge_epu32_mask(order.given, _mm512_sub_epi32(record[t], _mm512_set1_epi32(1)), limits) != 0)
            return NOT_SIMPLE;
    }
    // The face ends at its line's end when the next line begins with a
    // letter (no white space, number or joining backslash), the common
    // case; else finishSimpleFace looks further.
    const unsigned char next = static_cast<unsigned char>(after[1]);
    KelFaceForm form;
    if (*after == '\n' && after + 1 < s->end && next >= 'A' && next != '\\')
        s->cur = after;
    else if (!finishSimpleFace(s, after, first, corners, &form))
        return NOT_SIMPLE;
    // The nine indices and the facet index 0 after them go in plain stores
    // of 32 and 8 bytes, which measured a little faster than one masked
    // store of the record's 44; the material follows. (The zero-masked
    // extracts: see wideNumbers.)
    for (unsigned t = 0; t < fan; t++) {
        char* bytesOfRecord = reinterpret_cast<char*>(&triangles[t]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytesOfRecord),
                            _mm512_maskz_extracti64x4_epi64(0xf, record[t], 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytesOfRecord + 32),
                         _mm512_maskz_extracti32x4_epi32(0xf, record[t], 2));
        triangles[t].material = material;
    }
    return SIMPLE;
}

// ---- a vector line's floats ------------------------------------------------

// The common vector line ("v 1.350000 -0.016964 0.000000") has, after its
// word, a blank and a decimal with a point for each number, and fits a
// window of 64 bytes. One load of the window gives the masks of its blanks,
// digits, points, minus signs and exponent letters; every number's ends,
// first digit and point follow from them at once. A number is read at once
// when it is an optional minus and digits with one point among them, one to
// fifteen digits in all, with no exponent after it; every other line (other
// white space, a plus sign, no point, more digits, an exponent, "inf",
// "nan", fewer numbers, a line near the text's end) is read number by
// number.
//
// A number's value is the integer M of its digits (below 10^15, exact in a
// double) times 10^-f, f the digits after its point. In double, 10^-f and
// the product are each rounded once, so the product lies within two units
// of its last place of the exact value Q = M / 10^f. Every midpoint between
// two floats is a double; when none lies within those two units of the
// product, none lies between it and Q either, and rounding the product to
// float gives Q's correctly rounded float, as std::from_chars does. A line
// with a product that near a midpoint is read number by number too (these
// are mostly the texts exactly on one, such as "16777217.").
constexpr ptrdiff_t WIDE_WINDOW_BYTES = 64;
constexpr int WIDE_FLOATS = 4;        // numbers read at once, at most
constexpr int WIDE_LANE_DIGITS = 15;  // below 10^15 < 2^53, exact in a double
// A double's bits below a float's precision, and their value on a midpoint.
constexpr uint64_t BELOW_FLOAT_BITS = (uint64_t(1) << 29) - 1;
constexpr uint64_t FLOAT_MIDPOINT_BITS = uint64_t(1) << 28;
// How near (in units of the double's last place) to a midpoint the product
// may come before the line is read number by number.
constexpr uint64_t MIDPOINT_ULPS = 2;

// The bytes of a vector line's window by kind, one bit per byte.
struct FloatMasks {
    uint64_t blank, digit, point, minus, exponent;
};

// Where a vector line's numbers stand, one bit per byte.
struct FloatLine {
    unsigned stop;      // the byte after the last number
    uint64_t starts;    // each number's first byte (its sign or digit)
    uint64_t ends;      // the byte after each number
    uint64_t firsts;    // each number's first digit
    uint64_t points;    // each number's point
    uint64_t negative;  // the minus signs
};

// The window's masks against the form above, for `most` numbers: true with
// where they stand; false when the line is to be read number by number. The
// last number ends at the most'th byte between numbers after the first
// byte, and up to there every byte between numbers is one blank, a minus
// sign stands only at a number's start, there are as many points as
// numbers, and no exponent follows the last. (Each number's shape, its
// point between its first digit and its end and its digits' count, is the
// kernel's to check.)
KEL_HOT KEL_TARGET bool floatWords(const FloatMasks& m, int most, FloatLine* line)
{
    const uint64_t between = ~(m.digit | m.point | m.minus);
    uint64_t after = between & ~uint64_t(1);
    for (int i = 1; i < most; i++)
        after = _blsr_u64(after);
    if (after == 0)
        return false;
    const unsigned stop = unsigned(_tzcnt_u64(after));
    const uint64_t before = _bzhi_u64(~uint64_t(0), stop);
    const uint64_t starts = ~between & (between << 1) & before;
    const uint64_t inPoints = m.point & before;
    if (!(m.blank & 1) || (between & (between >> 1) & before) || (between & ~m.blank & before) ||
        (m.minus & ~starts & before) || ((m.exponent >> stop) & 1) || int(_mm_popcnt_u64(inPoints)) != most)
        return false;
    line->stop = stop;
    line->starts = starts;
    line->ends = between & (~between << 1) & _bzhi_u64(~uint64_t(0), stop + 1);
    line->negative = m.minus & starts;
    line->firsts = (starts & ~m.minus) | (line->negative << 1);
    line->points = inPoints;
    return true;
}

constexpr int SHORT_LANE_BYTES = 8;
constexpr int WIDE_LANE_BYTES = 16;

// The integers of the numbers' digits, number i in qword i: lane i of
// `laneBytes` bytes, byte j, takes the byte at end - laneBytes - 1 + j, or
// the one after it from the point on, so that the digits stand
// right-aligned without the point; bytes before the first digit are zero.
// The digits are then joined two, four, eight (and sixteen) at a time.
template <int laneBytes>
[[gnu::always_inline]] KEL_TARGET inline __m256i laneMantissas(__m512i bytes, __m512i end, __m512i first, __m512i point,
                                                               int most)
{
    static_assert(laneBytes == 8 || laneBytes == 16, "lanes of eight or sixteen bytes");
    const __m512i laneOf = laneBytes == 8 ? _mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505,
                                                             0x0404040404040404, 0x0303030303030303, 0x0202020202020202,
                                                             0x0101010101010101, 0x0000000000000000)
                                          : _mm512_set_epi64(0x0303030303030303, 0x0303030303030303, 0x0202020202020202,
                                                             0x0202020202020202, 0x0101010101010101, 0x0101010101010101,
                                                             0x0000000000000000, 0x0000000000000000);
    const __m512i inLane = laneBytes == 8 ? _mm512_set1_epi64(0x0706050403020100)
                                          : _mm512_set_epi64(0x0F0E0D0C0B0A0908, 0x0706050403020100, 0x0F0E0D0C0B0A0908,
                                                             0x0706050403020100, 0x0F0E0D0C0B0A0908, 0x0706050403020100,
                                                             0x0F0E0D0C0B0A0908, 0x0706050403020100);
    const __m512i laneEnd = _mm512_permutexvar_epi8(laneOf, end);
    const __m512i laneFirst = _mm512_permutexvar_epi8(laneOf, first);
    const __m512i lanePoint = _mm512_permutexvar_epi8(laneOf, point);
    const __m512i leading = _mm512_sub_epi8(_mm512_add_epi8(laneEnd, inLane), _mm512_set1_epi8(laneBytes + 1));
    const __mmask64 wholePart = _mm512_cmplt_epi8_mask(leading, lanePoint);
    const __m512i source = _mm512_mask_add_epi8(leading, ~wholePart, leading, _mm512_set1_epi8(1));
    const __mmask64 taken = _mm512_cmpge_epi8_mask(source, laneFirst) &
                            _bzhi_u64(~uint64_t(0), unsigned(laneBytes * most));
    const __m512i digitValues = _mm512_maskz_sub_epi8(taken, _mm512_permutexvar_epi8(source, bytes),
                                                      _mm512_set1_epi8('0'));
    if (laneBytes == 8) {
        const __m256i laneDigits = _mm512_castsi512_si256(digitValues);
        const __m256i pairs = _mm256_maddubs_epi16(laneDigits, _mm256_set1_epi16(0x010A));
        const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
        return _mm256_add_epi64(_mm256_mul_epu32(quads, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(quads, 32));
    }
    // The four-digit groups packed to words within their lane; each lane's
    // value, in both its qwords, moved to qword i.
    const __m512i pairs = _mm512_maddubs_epi16(digitValues, _mm512_set1_epi16(0x010A));
    const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
    const __m512i eights = _mm512_madd_epi16(_mm512_packus_epi32(quads, quads), _mm512_set1_epi32(0x00012710));
    const __m512i sixteens = _mm512_add_epi64(_mm512_mul_epu32(eights, _mm512_set1_epi64(100000000)),
                                              _mm512_srli_epi64(eights, 32));
    return _mm512_castsi512_si256(_mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), sixteens));
}

// Reads `most` numbers (2 to WIDE_FLOATS) at once when the line at s->cur
// is of the common form; false, having read nothing, otherwise. Each
// number's digits, the point taken out, are gathered into a lane of eight
// or sixteen bytes of their own, and the lanes are converted together.
KEL_TARGET bool wideLineFloats(KelScanner* s, float* values, int most)
{
    const char* p = s->cur;
    if (s->end - p < WIDE_WINDOW_BYTES - 1 || most < 2 || most > WIDE_FLOATS)  // the byte at end is there
        return false;
    const __m512i bytes = _mm512_loadu_si512(p);
    const FloatMasks masks{
        _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' ')),
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('0')), _mm512_set1_epi8(10)),
        _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('.')), _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('-')),
        _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('e'))};
    FloatLine line;
    if (!floatWords(masks, most, &line))
        return false;

    // Number i's end, first digit and point, in byte i; each number holds
    // its point (so one each) and one to fifteen digits.
    const __m512i positions = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                              45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                                              27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
                                              8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i end = _mm512_maskz_compress_epi8(line.ends, positions);
    const __m512i first = _mm512_maskz_compress_epi8(line.firsts, positions);
    const __m512i point = _mm512_maskz_compress_epi8(line.points, positions);
    const __mmask64 numbers = _bzhi_u64(~uint64_t(0), unsigned(most));
    const __m512i span = _mm512_sub_epi8(end, first);
    const __mmask64 shaped = _mm512_mask_cmple_epu8_mask(numbers, first, point) &
                             _mm512_mask_cmplt_epu8_mask(numbers, point, end) &
                             _mm512_mask_cmpge_epu8_mask(numbers, span, _mm512_set1_epi8(2)) &
                             _mm512_mask_cmple_epu8_mask(numbers, span, _mm512_set1_epi8(WIDE_LANE_DIGITS + 1));
    if (shaped != numbers)
        return false;

    // Lanes of eight bytes hold the numbers of up to eight digits, the
    // common ones, at less cost; lanes of sixteen the others.
    const bool eightDigits = _mm512_mask_cmple_epu8_mask(numbers, span, _mm512_set1_epi8(SHORT_LANE_BYTES + 1)) ==
                             numbers;
    const __m256i mantissa = eightDigits ? laneMantissas<SHORT_LANE_BYTES>(bytes, end, first, point, most)
                                         : laneMantissas<WIDE_LANE_BYTES>(bytes, end, first, point, most);
    const __m512i fraction = _mm512_cvtepu8_epi64(
        _mm512_castsi512_si128(_mm512_sub_epi8(_mm512_sub_epi8(end, point), _mm512_set1_epi8(1))));
    const __m512d scalesLow = _mm512_set_pd(1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0);
    const __m512d scalesHigh = _mm512_set_pd(1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8);
    const __m256d scale = _mm512_castpd512_pd256(_mm512_permutex2var_pd(scalesLow, fraction, scalesHigh));
    const __m256d product = _mm256_mul_pd(_mm256_cvtepu64_pd(mantissa), scale);
    const __mmask8 lanes = __mmask8(numbers);
    const __m256i belowFloat = _mm256_and_si256(_mm256_castpd_si256(product), _mm256_set1_epi64x(BELOW_FLOAT_BITS));
    const __m256i fromMidpoint = _mm256_sub_epi64(belowFloat, _mm256_set1_epi64x(FLOAT_MIDPOINT_BITS - MIDPOINT_ULPS));
    if (_mm256_mask_cmple_epu64_mask(lanes, fromMidpoint, _mm256_set1_epi64x(2 * MIDPOINT_ULPS)))
        return false;
    const __m128i rounded = _mm_castps_si128(_mm256_cvtpd_ps(product));
    const __mmask8 signs = __mmask8(_pext_u64(line.negative, line.starts));
    const __m128 number = _mm_castsi128_ps(_mm_mask_or_epi32(rounded, signs, rounded, _mm_set1_epi32(INT32_MIN)));
    // Plain stores: a load of what a masked store wrote waits for it to
    // reach the cache.
    _mm_storel_pi(reinterpret_cast<__m64*>(values), number);
    if (most == 3)
        _mm_store_ss(values + 2, _mm_movehl_ps(number, number));
    else if (most == 4)
        _mm_storeh_pi(reinterpret_cast<__m64*>(values + 2), number);
    s->cur = p + line.stop;
    return true;
}

bool runs()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

const Kernel AVX512_KERNEL = {"avx512", runs, wideScan, wideFan<3>, wideFan<4>, wideLineFloats};

}  // namespace kelscan

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else
namespace kelscan {
// Not built for this compiler or processor family: never chosen.
const Kernel AVX512_KERNEL = {"avx512", [] { return false; }, nullptr, nullptr, nullptr, nullptr};
}  // namespace kelscan
#endif
