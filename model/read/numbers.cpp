// The numbers of the OBJ and MTL readers. Floats are converted with
// std::from_chars (correctly rounded, and in the C form whatever the
// locale), short plain decimals by a loop that rounds as it does, and the
// common vector line's numbers all at once by the kernel in use (kernels/),
// rounding as it does too; integers of up to 18 digits, which are
// exact in an int64_t, in the loop that reads them, longer ones with
// std::from_chars (saturating).
#include "kernels/kernel.h"

#include <cstring>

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

    int at(size_t i) { return size_t(end - p) > i ? static_cast<unsigned char>(p[i]) : -1; }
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
constexpr int FAST_FRACTION_DIGITS = 10;  // 10^10 = 2^10 * 5^10, exact in a float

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
              (((digits >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
             32;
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
    if (digits == 0 || significant > FAST_SIGNIFICANT_DIGITS || fraction > FAST_FRACTION_DIGITS || *p == 'e' ||
        *p == 'E')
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

// How far ahead of the reading the text is asked from memory.
constexpr ptrdiff_t PREFETCH_BYTES = 1024;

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

bool kelscan::kelScanFloat(KelScanner* s, float* value)
{
    if (!skipSpace(s))
        return false;
    return floatAt(s, value);
}

int kelscan::kelScanFloats(KelScanner* s, float* values, int most)
{
    // The text comes from memory a few dozen lines ahead of the reading.
    __builtin_prefetch(s->cur + PREFETCH_BYTES);
    const Kernel& k = kernel();
    if (k.floats && k.floats(s, values, most))
        return most;
    return floatsOneByOne(s, values, most);
}

bool kelscan::kelScanFloatOnLine(KelScanner* s, float* value)
{
    const char* p = skipBlanksFrom(s->cur, s->end, &s->line);
    if (p >= s->end || *p == '\n')
        return false;
    s->cur = p;
    return floatAt(s, value);
}

bool kelscan::kelScanInt(KelScanner* s, int64_t* value)
{
    TextCursor in{s};
    return in.number(value);
}
