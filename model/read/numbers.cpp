// The numbers of the OBJ and MTL readers. Floats are converted with
// std::from_chars (correctly rounded, and in the C form whatever the
// locale), short plain decimals by a loop that rounds as it does, and the
// common vector line's numbers all at once with AVX-512 where the processor
// has it, rounding as it does too; integers of up to 18 digits, which are
// exact in an int64_t, in the loop that reads them, longer ones with
// std::from_chars (saturating).
#include "scan_inline.h"

#include <atomic>
#include <cstring>
#if KEL_WIDE_INSTRUCTIONS
#include <immintrin.h>
#endif

using namespace kelscan;

namespace {

inline unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The characters that may stand between the parentheses of "nan(...)".
inline bool isNanChar(unsigned char c)
{
    return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_';
}

// Reads the bytes of [p, end) one at a time, as far as they go.
struct Lookahead {
    const char* p;
    const char* end;

    int at(size_t i)
    {
        return size_t(end - p) > i ? static_cast<unsigned char>(p[i]) : -1;
    }
    bool digit(size_t i)
    {
        const int c = at(i);
        return c >= 0 && isDigit(static_cast<unsigned char>(c));
    }
    bool word(size_t i, const char* text)  // case-insensitive
    {
        for (size_t k = 0; text[k]; k++) {
            const int c = at(i + k);
            if (c < 0 || lower(static_cast<unsigned char>(c)) != static_cast<unsigned char>(text[k]))
                return false;
        }
        return true;
    }
};

// The length of the float text at [p, end): digits, point and exponent, or
// "inf", "infinity", "nan", "nan(...)"; 0 for none.
size_t floatLength(const char* p, const char* end)
{
    Lookahead look{p, end};
    size_t i = 0;
    const int c = look.at(0);
    if (c == '+' || c == '-')
        i++;

    if (look.word(i, "inf"))
        return look.word(i + 3, "inity") ? i + 8 : i + 3;
    if (look.word(i, "nan")) {
        const size_t length = i + 3;
        if (look.at(length) != '(')
            return length;
        size_t k = length + 1;
        for (int d = look.at(k); d >= 0 && isNanChar(static_cast<unsigned char>(d)); d = look.at(k))
            k++;
        return look.at(k) == ')' ? k + 1 : length;
    }

    size_t digits = 0;
    while (look.digit(i))
        i++, digits++;
    if (look.at(i) == '.') {
        i++;
        while (look.digit(i))
            i++, digits++;
    }
    if (digits == 0)
        return 0;
    const int e = look.at(i);
    if (e == 'e' || e == 'E') {
        size_t k = i + 1;
        const int sign = look.at(k);
        if (sign == '+' || sign == '-')
            k++;
        if (look.digit(k)) {
            while (look.digit(k))
                k++;
            i = k;
        }
    }
    return i;
}

// Whether a float text too large or too small for a float is large: the
// decimal exponent of its first significant digit is positive.
bool isHuge(const char* text, size_t length)
{
    const char* p = text;
    const char* end = text + length;
    if (p < end && (*p == '+' || *p == '-'))
        p++;
    int64_t magnitude = 0;
    bool significant = false;
    bool point = false;
    for (; p < end && (isDigit(static_cast<unsigned char>(*p)) || *p == '.'); p++) {
        if (*p == '.') {
            point = true;
        } else if (!significant) {
            if (*p != '0')
                significant = true, magnitude = point ? magnitude : 1;
            else if (point)
                magnitude--;
        } else if (!point) {
            magnitude++;
        }
    }
    int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-'))
            p++;
        for (; p < end && exponent < (int64_t(1) << 40); p++)
            exponent = exponent * 10 + (*p - '0');
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// Converts a float text that floatLength measured; out of range gives
// infinity or zero with the text's sign.
float convertFloat(const char* text, size_t length)
{
    const char* first = text;
    if (*first == '+')
        first++;
    float value = 0.0f;
    const auto result = std::from_chars(first, text + length, value);
    if (result.ec == std::errc::result_out_of_range) {
        const bool negative = *first == '-';
        const float magnitude = isHuge(text, length) ? std::numeric_limits<float>::infinity() : 0.0f;
        value = negative ? -magnitude : magnitude;
    }
    return value;
}

// Plain decimals of few digits ("0.998784", "-12.5", "3"), the common case
// of OBJ files, are converted here: their significant digits form an
// integer below 2^24 and their power of ten is a float too, so the one
// float division rounds the exact decimal value correctly, as
// std::from_chars does. Anything else (more digits, an exponent, "inf",
// "nan") is left to the caller.
constexpr int FAST_SIGNIFICANT_DIGITS = 7;  // 9999999 < 2^24
constexpr float FAST_POWERS_OF_TEN[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int FAST_FRACTION_DIGITS = 10;    // 10^10 = 2^10 * 5^10, exact in a float

// Eight bytes read at once for the digits after a point, as a little-endian
// word whose lowest byte is the first character.
constexpr ptrdiff_t FRACTION_WORD_BYTES = 8;
constexpr uint32_t POWERS_OF_TEN_32[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The digits that open the eight bytes at p (up to eight), and their value
// in *number. A byte is a digit exactly when its high nibble is 3 and its
// low nibble plus 6 stays below 16; the masks work per byte, so no carry
// crosses from one byte to the next.
KEL_HOT int leadingDigits(const char* p, uint64_t* number)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t other = ((word & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
                           (((word & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull);
    const int count = other ? __builtin_ctzll(other) / 8 : 8;
    if (count == 0) {
        *number = 0;
        return 0;
    }
    // The digits' values moved to the top bytes, zeros (leading digits of
    // no weight) below them, then joined two, four and eight at a time.
    uint64_t digits = (word - 0x3030303030303030ull) << (8 * (8 - count));
    if (count == 8)
        digits = word - 0x3030303030303030ull;
    digits = digits * 10 + (digits >> 8);
    digits = (((digits & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
              (((digits >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
    *number = uint32_t(digits);
    return count;
}

KEL_HOT const char* fastDecimal(const char* p, const char* end, float* value)
{
    const bool negative = *p == '-';
    if (negative)
        p++;
    uint32_t mantissa = 0;
    int significant = 0, digits = 0, fraction = 0;
    auto take = [&](unsigned char c) {
        mantissa = mantissa * 10 + uint32_t(c - '0');
        significant += (mantissa != 0);
        digits++;
    };
    while (isDigit(static_cast<unsigned char>(*p)))  // stops at the blank after the text
        take(static_cast<unsigned char>(*p++));
    if (*p == '.') {
        p++;
        uint64_t number = 0;
        const int count = end - p >= FRACTION_WORD_BYTES && significant <= FAST_SIGNIFICANT_DIGITS
                              ? leadingDigits(p, &number)
                              : FRACTION_WORD_BYTES;
        if (count < FRACTION_WORD_BYTES) {
            // The digits the loop below would take one by one: the mantissa
            // (below 10^7, so no wrap) grows by them, and its significant
            // digits are its decimal length, which the check below bounds
            // as the loop's count of them does.
            const uint64_t grown = uint64_t(mantissa) * POWERS_OF_TEN_32[count] + number;
            if (grown > 9999999)
                return nullptr;
            mantissa = uint32_t(grown);
            digits += count, fraction += count;
            p += count;
        } else {
            while (isDigit(static_cast<unsigned char>(*p)))
                take(static_cast<unsigned char>(*p++)), fraction++;
        }
    }
    if (digits == 0 || significant > FAST_SIGNIFICANT_DIGITS || fraction > FAST_FRACTION_DIGITS ||
        *p == 'e' || *p == 'E')
        return nullptr;
    const float magnitude = float(mantissa) / FAST_POWERS_OF_TEN[fraction];
    *value = negative ? -magnitude : magnitude;
    return p;
}

// The float at s->cur, which is no white space.
KEL_HOT bool floatAt(KelScanner* s, float* value)
{
    const char* first = s->cur;
    if (*first == '+') {
        first++;
        if (*first == '+' || *first == '-')
            return false;
    }
    if (const char* stop = fastDecimal(first, s->end, value)) {
        s->cur = stop;
        return true;
    }
    const unsigned char lead = static_cast<unsigned char>(*first == '-' ? first[1] : first[0]);
    if (lower(lead) != 'n' && lower(lead) != 'i') {
        float converted = 0.0f;
        const auto result = std::from_chars(first, s->end, converted);
        if (result.ec == std::errc::invalid_argument)
            return false;
        const size_t n = size_t(result.ptr - s->cur);
        *value = result.ec == std::errc() ? converted : convertFloat(s->cur, n);
        s->cur += n;
        return true;
    }
    const size_t n = floatLength(s->cur, s->end);
    if (n == 0)
        return false;
    *value = convertFloat(s->cur, n);
    s->cur += n;
    return true;
}

// A line's numbers read at once, on processors with AVX-512 (VBMI2 among
// it). The common vector line ("v 1.350000 -0.016964 0.000000") has, after
// its word, a blank and a decimal with a point for each number, and fits a
// window of 64 bytes. One load of the window gives the masks of its blanks,
// digits, points and minus signs; every number's ends, first digit and
// point follow from them at once, each number's digits, the point taken
// out, are gathered into a lane of sixteen bytes of their own, and the
// lanes are converted together. A number takes this path when it is an
// optional minus and digits with one point among them, one to fifteen
// digits in all, with no exponent after it; every other line (other white space, a plus
// sign, no point, more digits, an exponent, "inf", "nan", fewer numbers, a
// line near the text's end) is read number by number as before.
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
//
// GCC 12 takes the intrinsics' deliberately undefined operands for
// uninitialised values.
constexpr ptrdiff_t PREFETCH_BYTES = 1024;
const bool WIDE_SUPPORTED = hasWideInstructions();
std::atomic<bool> wideFloats{WIDE_SUPPORTED};

#if KEL_WIDE_INSTRUCTIONS
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

constexpr ptrdiff_t WIDE_WINDOW_BYTES = 64;
constexpr int SHORT_LANE_BYTES = 8;
constexpr int WIDE_LANE_BYTES = 16;
constexpr int WIDE_LANE_DIGITS = 15;  // below 10^15 < 2^53, exact in a double
constexpr int WIDE_NUMBERS = 4;       // lanes of sixteen bytes in the window's register
// A double's bits below a float's precision, and their value on a midpoint.
constexpr uint64_t BELOW_FLOAT_BITS = (uint64_t(1) << 29) - 1;
constexpr uint64_t FLOAT_MIDPOINT_BITS = uint64_t(1) << 28;
// How near (in units of the double's last place) to a midpoint the product
// may come before the line is read number by number.
constexpr uint64_t MIDPOINT_ULPS = 2;

// The integers of the numbers' digits, number i in qword i: lane i of
// `laneBytes` bytes, byte j, takes the byte at end - laneBytes - 1 + j, or
// the one after it from the point on, so that the digits stand
// right-aligned without the point; bytes before the first digit are zero.
// The digits are then joined two, four, eight (and sixteen) at a time.
template <int laneBytes>
[[gnu::always_inline]] KEL_WIDE inline __m256i laneMantissas(__m512i bytes, __m512i end, __m512i first, __m512i point, int most)
{
    static_assert(laneBytes == 8 || laneBytes == 16, "lanes of eight or sixteen bytes");
    const __m512i laneOf = laneBytes == 8
                               ? _mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505,
                                                  0x0404040404040404, 0x0303030303030303, 0x0202020202020202,
                                                  0x0101010101010101, 0x0000000000000000)
                               : _mm512_set_epi64(0x0303030303030303, 0x0303030303030303, 0x0202020202020202,
                                                  0x0202020202020202, 0x0101010101010101, 0x0101010101010101,
                                                  0x0000000000000000, 0x0000000000000000);
    const __m512i inLane = laneBytes == 8 ? _mm512_set1_epi64(0x0706050403020100)
                                          : _mm512_set_epi64(0x0F0E0D0C0B0A0908, 0x0706050403020100,
                                                             0x0F0E0D0C0B0A0908, 0x0706050403020100,
                                                             0x0F0E0D0C0B0A0908, 0x0706050403020100,
                                                             0x0F0E0D0C0B0A0908, 0x0706050403020100);
    const __m512i laneEnd = _mm512_permutexvar_epi8(laneOf, end);
    const __m512i laneFirst = _mm512_permutexvar_epi8(laneOf, first);
    const __m512i lanePoint = _mm512_permutexvar_epi8(laneOf, point);
    const __m512i leading = _mm512_sub_epi8(_mm512_add_epi8(laneEnd, inLane), _mm512_set1_epi8(laneBytes + 1));
    const __mmask64 wholePart = _mm512_cmplt_epi8_mask(leading, lanePoint);
    const __m512i source = _mm512_mask_add_epi8(leading, ~wholePart, leading, _mm512_set1_epi8(1));
    const __mmask64 taken =
        _mm512_cmpge_epi8_mask(source, laneFirst) & _bzhi_u64(~uint64_t(0), unsigned(laneBytes * most));
    const __m512i digitValues =
        _mm512_maskz_sub_epi8(taken, _mm512_permutexvar_epi8(source, bytes), _mm512_set1_epi8('0'));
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
    const __m512i sixteens =
        _mm512_add_epi64(_mm512_mul_epu32(eights, _mm512_set1_epi64(100000000)), _mm512_srli_epi64(eights, 32));
    return _mm512_castsi512_si256(_mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), sixteens));
}

// Reads `most` numbers (2 to WIDE_NUMBERS) at once when the line at s->cur
// is of the common form; false, having read nothing, otherwise.
KEL_WIDE bool wideLineFloats(KelScanner* s, float* values, int most)
{
    const char* p = s->cur;
    if (s->end - p < WIDE_WINDOW_BYTES - 1 || most < 2 || most > WIDE_NUMBERS)  // the byte at end is there
        return false;
    const __m512i bytes = _mm512_loadu_si512(p);
    const uint64_t blanks = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' '));
    const uint64_t digits = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    const uint64_t points = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('.'));
    const uint64_t minus = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('-'));
    const uint64_t exponents =
        _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('e'));

    // The bytes between numbers; the last number ends at the most'th of
    // them after the first byte, and up to there every byte between numbers
    // is one blank, a minus sign stands only at a number's start, there are
    // as many points as numbers, and no exponent follows the last.
    const uint64_t between = ~(digits | points | minus);
    uint64_t after = between & ~uint64_t(1);
    for (int i = 1; i < most; i++)
        after = _blsr_u64(after);
    if (after == 0)
        return false;
    const unsigned stop = unsigned(_tzcnt_u64(after));
    const uint64_t before = _bzhi_u64(~uint64_t(0), stop);
    const uint64_t starts = ~between & (between << 1) & before;
    const uint64_t inPoints = points & before;
    if (!(blanks & 1) || (between & (between >> 1) & before) || (between & ~blanks & before) ||
        (minus & ~starts & before) || ((exponents >> stop) & 1) || int(_mm_popcnt_u64(inPoints)) != most)
        return false;
    const uint64_t ends = between & (~between << 1) & _bzhi_u64(~uint64_t(0), stop + 1);
    const uint64_t negative = minus & starts;
    const uint64_t firsts = (starts & ~minus) | (negative << 1);

    // Number i's end, first digit and point, in byte i; each number holds
    // its point (so one each) and one to fifteen digits.
    const __m512i positions = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                              45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                                              27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                              9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i end = _mm512_maskz_compress_epi8(ends, positions);
    const __m512i first = _mm512_maskz_compress_epi8(firsts, positions);
    const __m512i point = _mm512_maskz_compress_epi8(inPoints, positions);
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
    const bool eightDigits =
        _mm512_mask_cmple_epu8_mask(numbers, span, _mm512_set1_epi8(SHORT_LANE_BYTES + 1)) == numbers;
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
    const __mmask8 signs = __mmask8(_pext_u64(negative, starts));
    const __m128 number = _mm_castsi128_ps(_mm_mask_or_epi32(rounded, signs, rounded, _mm_set1_epi32(INT32_MIN)));
    // Plain stores: a load of what a masked store wrote waits for it to
    // reach the cache.
    _mm_storel_pi(reinterpret_cast<__m64*>(values), number);
    if (most == 3)
        _mm_store_ss(values + 2, _mm_movehl_ps(number, number));
    else if (most == 4)
        _mm_storeh_pi(reinterpret_cast<__m64*>(values + 2), number);
    s->cur = p + stop;
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
bool wideLineFloats(KelScanner*, float*, int)
{
    return false;
}
#endif

// kelScanFloats number by number.
[[gnu::noinline]] int floatsOneByOne(KelScanner* s, float* values, int most)
{
    int read = 0;
    while (read < most) {
        // A single blank before the number is the common case.
        if (*s->cur == ' ' && s->cur + 1 < s->end && !isSpace(static_cast<unsigned char>(s->cur[1])) &&
            s->cur[1] != '\\')
            s->cur++;
        else if (!skipSpace(s))
            break;
        if (!floatAt(s, &values[read]))
            break;
        read++;
    }
    return read;
}

}  // namespace

bool kelScanFloat(KelScanner* s, float* value)
{
    if (!skipSpace(s))
        return false;
    return floatAt(s, value);
}

int kelScanFloats(KelScanner* s, float* values, int most)
{
    // The text comes from memory a few dozen lines ahead of the reading.
    __builtin_prefetch(s->cur + PREFETCH_BYTES);
    if (wideFloats.load(std::memory_order_relaxed) && wideLineFloats(s, values, most))
        return most;
    return floatsOneByOne(s, values, most);
}

bool kelScanFloatOnLine(KelScanner* s, float* value)
{
    const char* p = skipBlanksFrom(s->cur, s->end, &s->line);
    if (p >= s->end || *p == '\n')
        return false;
    s->cur = p;
    return floatAt(s, value);
}

bool kelScanInt(KelScanner* s, int64_t* value)
{
    TextCursor in{s};
    return in.number(value);
}

void kelSetBaseFloatsForTesting(bool base)
{
    wideFloats = WIDE_SUPPORTED && !base;
}
