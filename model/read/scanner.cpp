// The tokenizer of the OBJ and MTL readers over a text in memory: words,
// rests of lines, numbers and face references. Floats are converted with
// std::from_chars (correctly rounded, and in the C form whatever the
// locale), short plain decimals by a loop that rounds as it does; integers
// of up to 18 digits, which are exact in an int64_t, in the loop that reads
// them, longer ones with std::from_chars (saturating).
#include "scanner.h"
#include "internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The tokenizer's innermost helpers are inlined into every caller: a file
// of millions of numbers spends its time here.
#define KEL_HOT [[gnu::always_inline]] inline

namespace {

KEL_HOT bool isSpace(unsigned char c)
{
    // blank, \t \n \v \f \r
    return c == ' ' || (c >= '\t' && c <= '\r');
}

KEL_HOT bool isBlank(unsigned char c)
{
    return c != '\n' && isSpace(c);
}

KEL_HOT bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

inline unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The characters that may stand between the parentheses of "nan(...)".
inline bool isNanChar(unsigned char c)
{
    return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_';
}

// The length of a joined line end at p (a backslash before "\n" or
// "\r\n"), 0 when there is none. The byte at `end` may be the text's own
// last line feed, so it takes part.
KEL_HOT size_t joinLength(const char* p, const char* end)
{
    if (*p != '\\' || p >= end)
        return 0;
    if (p[1] == '\n')
        return 2;
    if (p[1] == '\r' && p + 1 < end && p[2] == '\n')
        return 3;
    return 0;
}

// Skips white space (but line ends unless `lineEnds`) and joined line ends
// from p, counting line feeds.
template <bool lineEnds>
KEL_HOT const char* skipFrom(const char* p, const char* end, uint32_t* line)
{
    for (;;) {
        while (p < end && (lineEnds ? isSpace(static_cast<unsigned char>(*p)) : isBlank(static_cast<unsigned char>(*p)))) {
            *line += (*p == '\n');
            p++;
        }
        if (p >= end)
            return end;
        const size_t join = joinLength(p, end);
        if (join == 0)
            return p;
        *line += 1;
        p = std::min(p + join, end);
    }
}

KEL_HOT const char* skipSpaceFrom(const char* p, const char* end, uint32_t* line)
{
    return skipFrom<true>(p, end, line);
}

const char* skipBlanksFrom(const char* p, const char* end, uint32_t* line)
{
    return skipFrom<false>(p, end, line);
}

// Whether the line feed at `feed` is joined to the next line by a
// backslash before it (and a carriage return between them).
bool isJoined(const char* feed, const char* begin)
{
    const char* p = feed;
    if (p > begin && p[-1] == '\r')
        p--;
    return p > begin && p[-1] == '\\';
}

// The first line feed from p that no backslash joins, or `end`.
const char* lineEnd(const char* p, const char* end, uint32_t* line)
{
    const char* begin = p;
    for (;;) {
        const char* feed = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!feed)
            return end;
        if (!isJoined(feed, begin))
            return feed;
        *line += 1;
        p = feed + 1;
    }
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

KEL_HOT int64_t convertInt(const char* text, size_t length)
{
    const char* first = text;
    if (*first == '+')
        first++;
    int64_t value = 0;
    const auto result = std::from_chars(first, text + length, value);
    if (result.ec == std::errc::result_out_of_range)
        value = *first == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return value;
}

// Digits that always fit an int64_t exactly.
constexpr ptrdiff_t SHORT_INT_DIGITS = 18;

// Reads the integer at p, which may end no later than `limit`: the end of a
// word or of the text. Returns the position after it, or null when there
// is none. With a null `value` the integer is only stepped over.
KEL_HOT const char* intAt(const char* p, const char* limit, int64_t* value)
{
    const char* start = p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    const char* digits = p;
    uint64_t magnitude = 0;
    while (p < limit && isDigit(static_cast<unsigned char>(*p)) && p - digits < SHORT_INT_DIGITS)
        magnitude = magnitude * 10 + uint64_t(*p++ - '0');
    if (p == digits)
        return nullptr;
    if (p < limit && isDigit(static_cast<unsigned char>(*p))) {
        while (p < limit && isDigit(static_cast<unsigned char>(*p)))
            p++;
        if (value)
            *value = convertInt(start, size_t(p - start));
        return p;
    }
    if (value)
        *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return p;
}

// A reference read inside one word, as sscanf reads the word: numbers and
// literal characters in turn, none past the word's end.
struct WordCursor {
    const char* p;
    const char* end;

    KEL_HOT bool number(int64_t* value)
    {
        const char* after = intAt(p, end, value);
        if (!after)
            return false;
        p = after;
        return true;
    }
    KEL_HOT bool literal(char c)
    {
        if (p == end || *p != c)
            return false;
        p++;
        return true;
    }
};

// A reference read from the text: each number skips the white space before
// it, line ends included; literals skip nothing.
struct TextCursor {
    KelScanner* s;

    KEL_HOT bool number(int64_t* value)
    {
        const char* p = s->cur;
        if (isSpace(static_cast<unsigned char>(*p)) || *p == '\\') {
            p = skipSpaceFrom(p, s->end, &s->line);
            s->cur = p;
        }
        if (p >= s->end)
            return false;
        const char* after = intAt(p, s->end, value);
        if (!after)
            return false;
        s->cur = after;
        return true;
    }
    KEL_HOT bool literal(char c)
    {
        if (s->cur >= s->end || *s->cur != c)
            return false;
        s->cur++;
        return true;
    }
};

// Reads one reference in the form's pattern ("%d", "%d/%d", "%d/%d/%d",
// "%d//%d") and returns the count of numbers converted. A null `index`
// steps over the numbers without converting them.
template <typename Cursor>
KEL_HOT int readReference(Cursor& in, KelFaceForm form, int64_t* index)
{
    int64_t* vertex = index ? &index[KEL_REF_VERTEX] : nullptr;
    int64_t* texcoord = index ? &index[KEL_REF_TEXCOORD] : nullptr;
    int64_t* normal = index ? &index[KEL_REF_NORMAL] : nullptr;
    if (!in.number(vertex))
        return 0;
    if (form == KEL_FORM_V || !in.literal('/'))
        return 1;
    if (form == KEL_FORM_VN)
        return in.literal('/') && in.number(normal) ? 2 : 1;
    if (!in.number(texcoord))
        return 1;
    if (form == KEL_FORM_VT || !in.literal('/'))
        return 2;
    return in.number(normal) ? 3 : 2;
}

}  // namespace

void kelScanStart(KelScanner* s, const char* begin, const char* end, uint32_t line)
{
    s->cur = begin;
    s->end = end;
    s->line = line;
}

namespace {

// kelScanSkipSpace, inlined into the scanner's own readers.
KEL_HOT bool skipSpace(KelScanner* s)
{
    s->cur = skipSpaceFrom(s->cur, s->end, &s->line);
    return s->cur < s->end;
}

}  // namespace

bool kelScanSkipSpace(KelScanner* s)
{
    return skipSpace(s);
}

bool kelScanWord(KelScanner* s, KelSpan* word)
{
    if (!skipSpace(s))
        return false;
    const char* p = s->cur;
    for (;;) {
        while (!isSpace(static_cast<unsigned char>(*p)) && *p != '\\')  // stops at the blank after the text
            p++;
        if (*p != '\\' || joinLength(p, s->end) > 0 || p >= s->end)
            break;
        p++;
    }
    p = std::min(p, s->end);
    word->text = s->cur;
    word->length = size_t(p - s->cur);
    s->cur = p;
    return true;
}

void kelScanSkipLine(KelScanner* s)
{
    const char* feed = lineEnd(s->cur, s->end, &s->line);
    if (feed < s->end) {
        s->cur = feed + 1;
        s->line++;
    } else {
        s->cur = s->end;
    }
}

KelSpan kelScanRestOfLine(KelScanner* s)
{
    const char* feed = lineEnd(s->cur, s->end, &s->line);
    KelSpan line{s->cur, size_t(feed - s->cur)};
    if (feed == s->end && *s->end == '\n') {
        // The text's own last line feed stands after its end: a backslash
        // before it joins nothing, and is left out as a join would be.
        size_t n = line.length;
        if (n > 0 && line.text[n - 1] == '\r')
            n--;
        if (n > 0 && line.text[n - 1] == '\\')
            line.length = n - 1;
    }
    while (line.length > 0 && line.text[line.length - 1] == '\r')
        line.length--;
    if (feed < s->end) {
        s->cur = feed + 1;
        s->line++;
    } else {
        s->cur = s->end;
    }
    return line;
}

bool kelScanFloat(KelScanner* s, float* value)
{
    if (!skipSpace(s))
        return false;
    return floatAt(s, value);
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

bool kelScanChar(KelScanner* s, char c)
{
    TextCursor in{s};
    return in.literal(c);
}

KelFaceForm kelFaceForm(KelSpan word)
{
    const char* end = word.text + word.length;
    const char* slash = static_cast<const char*>(std::memchr(word.text, '/', word.length));
    if (!slash)
        return KEL_FORM_V;
    for (const char* p = slash; p + 1 < end; p++)
        if (p[0] == '/' && p[1] == '/')
            return KEL_FORM_VN;
    // "%d/%d" reads two numbers exactly when "%d/%d/%d" reads two or three.
    WordCursor in{word.text, end};
    const int converted = readReference(in, KEL_FORM_VTN, nullptr);
    return converted == 3 ? KEL_FORM_VTN : converted == 2 ? KEL_FORM_VT : KEL_FORM_V;
}

int kelParseReference(KelSpan word, KelFaceForm form, int64_t index[3])
{
    WordCursor in{word.text, word.text + word.length};
    return readReference(in, form, index);
}

int kelScanReference(KelScanner* s, KelFaceForm form, int64_t index[3])
{
    if (!skipSpace(s))
        return 0;
    TextCursor in{s};
    return readReference(in, form, index);
}

bool kelSkipReference(KelScanner* s, KelFaceForm form)
{
    if (!skipSpace(s))
        return false;
    TextCursor in{s};
    return readReference(in, form, nullptr) > 0;
}

namespace {

// The form a simple reference word has: its numbers and slashes.
enum Shape { SHAPE_NONE, SHAPE_V, SHAPE_VT, SHAPE_VTN, SHAPE_VN };

// The number of a simple reference word at p, converted into *value when
// `convert` is set; counting without converting accepts exactly the same
// texts, since what is accepted depends only on the characters and on how
// many digits there are.
template <bool convert>
KEL_HOT const char* simpleNumber(const char* p, int64_t* value)
{
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    const char* digits = p;
    uint64_t magnitude = 0;
    while (isDigit(static_cast<unsigned char>(*p))) {
        if (convert)
            magnitude = magnitude * 10 + uint64_t(*p - '0');
        p++;
    }
    if (p == digits || p - digits > SHORT_INT_DIGITS)
        return nullptr;
    if (convert)
        *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return p;
}

// One simple reference word at p: its end (white space must follow), its
// shape and, when `convert` is set, its numbers in slots; null when the
// word is not that simple.
template <bool convert>
KEL_HOT const char* simpleReference(const char* p, Shape* shape, int64_t slots[3])
{
    int64_t value[3] = {0, 0, 0};
    int groups = 0;
    bool doubled = false;
    for (;;) {
        p = simpleNumber<convert>(p, &value[groups]);
        if (!p)
            return nullptr;
        groups++;
        if (*p != '/')
            break;
        if (groups == 3)
            return nullptr;
        p++;
        if (*p == '/') {
            if (groups != 1)
                return nullptr;
            doubled = true;
            p++;
        }
    }
    if (!isSpace(static_cast<unsigned char>(*p)))
        return nullptr;
    if (!convert) {
        *shape = doubled ? (groups == 2 ? SHAPE_VN : SHAPE_NONE) : groups == 1 ? SHAPE_V : groups == 2 ? SHAPE_VT : SHAPE_VTN;
        return *shape == SHAPE_NONE ? nullptr : p;
    }
    slots[KEL_REF_VERTEX] = value[0];
    slots[KEL_REF_TEXCOORD] = KEL_NOT_READ;
    slots[KEL_REF_NORMAL] = KEL_NOT_READ;
    if (doubled) {
        if (groups != 2)
            return nullptr;
        *shape = SHAPE_VN;
        slots[KEL_REF_NORMAL] = value[1];
    } else if (groups == 1) {
        *shape = SHAPE_V;
    } else {
        *shape = groups == 2 ? SHAPE_VT : SHAPE_VTN;
        slots[KEL_REF_TEXCOORD] = value[1];
        if (groups == 3)
            slots[KEL_REF_NORMAL] = value[2];
    }
    return p;
}

}  // namespace

namespace {

#ifdef __SSE2__
// The references of a face counted from masks of its line's bytes, sixteen
// bytes classified at a time. It decides only lines that end in a line
// feed within QUICK_FACE_BYTES of p, hold nothing but digits, '/', '-',
// blanks and tabs, and no run of sixteen digits; for those it finds the
// words, and with them the count, form and end, that the loop of
// simpleReference finds:
//  - the loop's words are the runs between blanks, as the line holds no
//    other white space (a carriage return, which ends no line, is left to
//    the loop, as is any other byte);
//  - a word is one simpleReference reads whole exactly when it is numbers
//    ('-' and 1 to 18 digits) joined by "/" or "//": every '-' stands after
//    a blank or '/' and before a digit, the first '/' of a run after a
//    digit, and every '/' before a digit, '-' or '/'; then its shape follows from how many '/' it holds (none: "%d",
//    one: "%d/%d", two: "%d/%d/%d", or "%d//%d" when they touch), and more
//    than two is no simple reference;
//  - shapes agree as the loop requires: each the first one or "%d".
// True with the result when it decides; false, reading nothing, otherwise,
// and the loop reads the line.
constexpr ptrdiff_t QUICK_FACE_BYTES = 64;

KEL_HOT bool quickCount(const char* p, const char* end, Shape* first, size_t* count, const char** after)
{
    if (end - p < QUICK_FACE_BYTES)
        return false;
    uint64_t digit = 0, slash = 0, minus = 0, blank = 0, feed = 0;
    for (int k = 0; k < QUICK_FACE_BYTES / 16; k++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i isDigitByte = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                                  _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        const __m128i isBlankByte = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        const int shift = 16 * k;
        digit |= uint64_t(uint32_t(_mm_movemask_epi8(isDigitByte))) << shift;
        slash |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('/'))))) << shift;
        minus |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('-'))))) << shift;
        blank |= uint64_t(uint32_t(_mm_movemask_epi8(isBlankByte))) << shift;
        feed |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))) << shift;
    }
    if (feed == 0)
        return false;
    const int length = __builtin_ctzll(feed);
    const uint64_t line = (uint64_t(1) << length) - 1;
    digit &= line, slash &= line, minus &= line, blank &= line;
    if ((line & ~(digit | slash | minus | blank)) != 0)
        return false;
    uint64_t run = digit & (digit >> 1);
    run &= run >> 2;
    run &= run >> 4;
    run &= run >> 8;
    const uint64_t doubled = slash & (slash << 1);  // a '/' right after a '/'
    const uint64_t single = slash & ~doubled;
    if (run != 0 || (minus & ~(digit >> 1)) != 0 || (minus & ~((blank | slash) << 1)) != 0 ||
        (single & ~(digit << 1)) != 0 ||
        (slash & ~((digit | minus | slash) >> 1)) != 0)
        return false;

    const uint64_t word = digit | slash | minus;
    uint64_t starts = word & ~(word << 1);
    if (starts == 0)
        return false;
    const uint64_t stops = blank | ~line;
    size_t words = 0;
    Shape shapeOfFirst = SHAPE_NONE;
    while (starts) {
        const int start = __builtin_ctzll(starts);
        starts &= starts - 1;
        const int stop = __builtin_ctzll(stops & (~uint64_t(0) << start));
        const uint64_t within = (uint64_t(1) << stop) - (uint64_t(1) << start);
        const uint64_t slashes = slash & within;
        const uint64_t rest = slashes & (slashes - 1);
        Shape shape;
        if (slashes == 0)
            shape = SHAPE_V;
        else if (rest == 0)
            shape = SHAPE_VT;
        else if ((rest & (rest - 1)) != 0)
            return false;
        else
            shape = (doubled & within) ? SHAPE_VN : SHAPE_VTN;
        if (words == 0)
            shapeOfFirst = shape;
        else if (shape != shapeOfFirst && shape != SHAPE_V)
            return false;
        words++;
    }
    *first = shapeOfFirst;
    *count = words;
    *after = p + length;
    return true;
}
#else
KEL_HOT bool quickCount(const char*, const char*, Shape*, size_t*, const char**)
{
    return false;
}
#endif

// kelScanSimpleFace, converting the numbers into `numbers` or, without
// `convert`, only counting the references.
template <bool convert>
KEL_HOT size_t scanSimpleFace(KelScanner* s, KelFaceForm* form, int64_t* numbers, size_t capacity)
{
    const char* p = s->cur;
    const char* end = s->end;
    Shape first = SHAPE_NONE;
    size_t count = 0;
    if (!convert && quickCount(p, end, &first, &count, &p)) {
    } else for (;;) {
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        if (p >= end || *p == '\n' || *p == '\r')
            break;
        if (convert && count >= capacity)
            return 0;
        Shape shape;
        const char* after = simpleReference<convert>(p, &shape, convert ? numbers + 3 * count : nullptr);
        if (!after)
            return 0;
        if (count == 0)
            first = shape;
        else if (shape != first && shape != SHAPE_V)
            return 0;
        count++;
        p = after;
    }
    if (count == 0)
        return 0;
    // The face would go on at a next word that begins with a number.
    uint32_t lines = 0;
    const char* next = skipSpaceFrom(p, end, &lines);
    if (next < end) {
        const char* q = (*next == '+' || *next == '-') ? next + 1 : next;
        if (isDigit(static_cast<unsigned char>(*q)))
            return 0;
    }
    *form = first == SHAPE_VN ? KEL_FORM_VN : first == SHAPE_VTN ? KEL_FORM_VTN : first == SHAPE_VT ? KEL_FORM_VT : KEL_FORM_V;
    s->cur = p;
    return count;
}

}  // namespace

size_t kelScanSimpleFace(KelScanner* s, KelFaceForm* form, int64_t* numbers, size_t capacity)
{
    return numbers ? scanSimpleFace<true>(s, form, numbers, capacity) : scanSimpleFace<false>(s, form, nullptr, 0);
}

KelSpan kelTrimBlanks(KelSpan text)
{
    while (text.length > 0 && isBlank(static_cast<unsigned char>(text.text[0])))
        text.text++, text.length--;
    while (text.length > 0 && isBlank(static_cast<unsigned char>(text.text[text.length - 1])))
        text.length--;
    return text;
}

char* kelCopyLine(KelSpan line, bool trim)
{
    char* copy = static_cast<char*>(kelTryAlloc(line.length + 1, 1));
    if (!copy)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < line.length;) {
        const char c = line.text[i];
        if (c == '\\' && i + 1 < line.length && line.text[i + 1] == '\n') {
            i += 2;
        } else if (c == '\\' && i + 2 < line.length && line.text[i + 1] == '\r' && line.text[i + 2] == '\n') {
            i += 3;
        } else {
            copy[n++] = c;
            i++;
        }
    }
    KelSpan text{copy, n};
    if (trim)
        text = kelTrimBlanks(text);
    std::memmove(copy, text.text, text.length);
    copy[text.length] = '\0';
    return copy;
}
