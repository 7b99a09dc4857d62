// The tokenizer of the OBJ and MTL readers: one reused buffer, words, rests
// of lines, numbers and face references. Floats are converted with
// std::from_chars (correctly rounded); integers of up to 18 digits, which
// are exact in an int64_t, in the loop that measures them, longer ones with
// std::from_chars (saturating).
#include "scanner.h"
#include "internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// The tokenizer's innermost helpers are inlined into every caller: a file
// of millions of numbers spends its time here.
#define KEL_HOT [[gnu::always_inline]] inline

namespace {

inline bool isSpace(unsigned char c)
{
    // blank, \t \n \v \f \r
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool isBlank(unsigned char c)
{
    return c != '\n' && isSpace(c);
}

inline bool isDigit(unsigned char c)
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

// The byte kept after the last byte read: white space, so that loops over a
// word or over digits stop at the end of the buffer without a bounds check.
constexpr char kSentinel = ' ';

// Moves the unread bytes (from cur on) to the front of the buffer, growing it
// when they fill it, and reads more behind them. False when the file gave
// nothing more.
bool refill(KelScanner* s)
{
    if (s->drained)
        return false;
    const size_t kept = size_t(s->end - s->cur);
    if (kept == s->capacity) {
        char* larger = static_cast<char*>(kelAllocArray(2 * s->capacity + 1, 1));
        std::memcpy(larger, s->cur, kept);
        std::free(s->buffer);
        s->buffer = larger;
        s->capacity *= 2;
    } else if (s->cur != s->buffer) {
        std::memmove(s->buffer, s->cur, kept);
    }
    s->cur = s->buffer;
    s->end = s->buffer + kept;
    const size_t got = std::fread(s->end, 1, s->capacity - kept, s->file);
    s->end += got;
    *s->end = kSentinel;
    if (got == 0) {
        s->drained = true;
        return false;
    }
    return true;
}

// Skips white space, counting line feeds. False at the end of the file.
KEL_HOT bool skipSpace(KelScanner* s)
{
    for (;;) {
        char* p = s->cur;
        while (p < s->end && isSpace(static_cast<unsigned char>(*p))) {
            s->line += (*p == '\n');
            p++;
        }
        s->cur = p;
        if (p < s->end)
            return true;
        if (!refill(s))
            return false;
    }
}

// Reads the bytes of [p, end) one at a time and notes whether a look went
// past the end, so that the caller can refill and measure again.
struct Lookahead {
    const char* p;
    const char* end;
    bool open = false;

    int at(size_t i)
    {
        if (size_t(end - p) > i)
            return static_cast<unsigned char>(p[i]);
        open = true;
        return -1;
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

size_t floatLength(Lookahead& look)
{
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

// The length of the integer at [p, end), 0 for none. *open tells that the
// measure ran into `end`, so that more bytes could lengthen it.
KEL_HOT size_t intSpan(const char* p, const char* end, bool* open)
{
    const char* q = p;
    if (*q == '+' || *q == '-')
        q++;
    const char* digits = q;
    while (isDigit(static_cast<unsigned char>(*q)))  // stops at the sentinel
        q++;
    *open = q >= end;
    return q > digits ? size_t(std::min(q, end) - p) : 0;
}

// The same for a float. Digits, point and exponent are measured here; the
// rare words "inf" and "nan" by floatLength.
size_t floatSpan(const char* p, const char* end, bool* open)
{
    const char* q = p;
    if (q < end && (*q == '+' || *q == '-'))
        q++;
    if (q < end && (lower(static_cast<unsigned char>(*q)) == 'i' || lower(static_cast<unsigned char>(*q)) == 'n')) {
        Lookahead look{p, end};
        const size_t n = floatLength(look);
        *open = look.open;
        return n;
    }
    size_t digits = 0;
    while (q < end && isDigit(static_cast<unsigned char>(*q)))
        q++, digits++;
    if (q < end && *q == '.') {
        q++;
        while (q < end && isDigit(static_cast<unsigned char>(*q)))
            q++, digits++;
    }
    *open = q == end;
    if (digits == 0)
        return 0;
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char* r = q + 1;
        if (r < end && (*r == '+' || *r == '-'))
            r++;
        if (r < end && isDigit(static_cast<unsigned char>(*r))) {
            while (r < end && isDigit(static_cast<unsigned char>(*r)))
                r++;
            q = r;
        }
        *open = r == end;
    }
    return size_t(q - p);
}

// Measures the number at cur with `span`, refilling while the number runs
// into the end of the buffer. Returns its length, 0 for none.
size_t measureAtCursor(KelScanner* s, size_t (*span)(const char*, const char*, bool*))
{
    for (;;) {
        bool open = false;
        const size_t n = span(s->cur, s->end, &open);
        if (open && refill(s))
            continue;
        return n;
    }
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

}  // namespace

void kelScanOpen(KelScanner* s, std::FILE* file, size_t capacity)
{
    s->file = file;
    s->capacity = capacity > 0 ? capacity : 1;
    s->buffer = static_cast<char*>(kelAllocArray(s->capacity + 1, 1));
    s->cur = s->end = s->buffer;
    *s->end = kSentinel;
    s->drained = false;
    s->line = 1;
}

void kelScanRewind(KelScanner* s)
{
    std::rewind(s->file);
    s->cur = s->end = s->buffer;
    *s->end = kSentinel;
    s->drained = false;
    s->line = 1;
}

void kelScanClose(KelScanner* s)
{
    std::free(s->buffer);
    s->buffer = s->cur = s->end = nullptr;
}

bool kelScanWord(KelScanner* s, KelSpan* word)
{
    if (!skipSpace(s))
        return false;
    size_t n = 0;
    for (;;) {
        const char* p = s->cur + n;
        while (!isSpace(static_cast<unsigned char>(*p)))  // stops at the sentinel
            p++;
        n = size_t(p - s->cur);
        if (p < s->end || !refill(s))
            break;
    }
    word->text = s->cur;
    word->length = n;
    s->cur += n;
    return true;
}

void kelScanSkipLine(KelScanner* s)
{
    for (;;) {
        char* feed = static_cast<char*>(std::memchr(s->cur, '\n', size_t(s->end - s->cur)));
        if (feed) {
            s->cur = feed + 1;
            s->line++;
            return;
        }
        s->cur = s->end;
        if (!refill(s))
            return;
    }
}

KelSpan kelScanRestOfLine(KelScanner* s)
{
    size_t n = 0;
    bool feed = false;
    for (;;) {
        const char* found = static_cast<const char*>(std::memchr(s->cur + n, '\n', size_t(s->end - s->cur) - n));
        if (found) {
            n = size_t(found - s->cur);
            feed = true;
            break;
        }
        n = size_t(s->end - s->cur);
        if (!refill(s))
            break;
    }
    KelSpan line{s->cur, n};
    while (line.length > 0 && line.text[line.length - 1] == '\r')
        line.length--;
    s->cur += n + (feed ? 1 : 0);
    s->line += feed ? 1 : 0;
    return line;
}

// Bytes a float's text may need beyond where std::from_chars stopped to be
// sure it is complete: an exponent's "e+" and digit, or "inity" of "inf".
constexpr ptrdiff_t kFloatLookahead = 8;

namespace {

// Plain decimals of few digits ("0.998784", "-12.5", "3"), the common case
// of OBJ files, are converted here: their significant digits form an
// integer below 2^24 and their power of ten is a float too, so the one
// float division rounds the exact decimal value correctly, as
// std::from_chars does. Anything else (more digits, an exponent, "inf",
// "nan", a number that may go on behind the buffer) is left to the caller.
constexpr int kFastSignificantDigits = 7;  // 9999999 < 2^24
constexpr float kFastPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int kFastFractionDigits = 10;    // 10^10 = 2^10 * 5^10, exact in a float

KEL_HOT const char* fastDecimal(const char* p, const char* end, bool drained, float* value)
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
    while (isDigit(static_cast<unsigned char>(*p)))  // stops at the sentinel
        take(static_cast<unsigned char>(*p++));
    if (*p == '.') {
        p++;
        while (isDigit(static_cast<unsigned char>(*p)))
            take(static_cast<unsigned char>(*p++)), fraction++;
    }
    if (digits == 0 || significant > kFastSignificantDigits || fraction > kFastFractionDigits ||
        *p == 'e' || *p == 'E' || (p >= end && !drained))
        return nullptr;
    const float magnitude = float(mantissa) / kFastPowersOfTen[fraction];
    *value = negative ? -magnitude : magnitude;
    return p;
}

}  // namespace

bool kelScanFloat(KelScanner* s, float* value)
{
    if (!skipSpace(s))
        return false;
    if (s->end - s->cur < 4 * kFloatLookahead)
        refill(s);

    // Fast path: std::from_chars measures and converts in one go, where the
    // text is plain (no "nan(...)") and ends well inside the buffer.
    const char* first = s->cur;
    if (*first == '+') {
        first++;
        if (*first == '+' || *first == '-')
            return false;
    }
    if (const char* stop = fastDecimal(first, s->end, s->drained, value)) {
        s->cur = const_cast<char*>(stop);
        return true;
    }
    {
        const unsigned char lead = static_cast<unsigned char>(*first == '-' ? first[1] : first[0]);
        if (lower(lead) != 'n') {
            float converted = 0.0f;
            const auto result = std::from_chars(first, s->end, converted);
            if (result.ec == std::errc::invalid_argument)
                return false;
            if (s->drained || s->end - result.ptr > kFloatLookahead) {
                const size_t n = size_t(result.ptr - s->cur);
                *value = result.ec == std::errc() ? converted : convertFloat(s->cur, n);
                s->cur += n;
                return true;
            }
        }
    }

    const size_t n = measureAtCursor(s, floatSpan);
    if (n == 0)
        return false;
    *value = convertFloat(s->cur, n);
    s->cur += n;
    return true;
}

// Digits that always fit an int64_t exactly.
constexpr ptrdiff_t kShortIntLength = 18;

// Reads the integer at q in one loop, as most are short: 1 when read (q
// moves past it), 0 when there is none. -1 leaves the decision to the
// general path: more than kShortIntLength digits, or the text ran to
// `limit`, the end of the bytes read so far. The digits stop at white
// space, so at the latest at the buffer's sentinel.
KEL_HOT int shortInt(const char*& q, const char* limit, int64_t* value)
{
    const char* p = q;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    const char* digits = p;
    uint64_t magnitude = 0;
    while (isDigit(static_cast<unsigned char>(*p)) && p - digits < kShortIntLength)
        magnitude = magnitude * 10 + uint64_t(*p++ - '0');
    if (p >= limit || isDigit(static_cast<unsigned char>(*p)))
        return -1;
    if (p == digits)
        return 0;
    if (value)
        *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    q = p;
    return 1;
}

// An integer from the stream; with a null `value` it is only measured.
KEL_HOT static bool scanInt(KelScanner* s, int64_t* value)
{
    if (!skipSpace(s))
        return false;
    const char* q = s->cur;
    const int quick = shortInt(q, s->end, value);
    if (quick >= 0) {
        s->cur = const_cast<char*>(q);
        return quick == 1;
    }
    bool open;
    size_t n = intSpan(s->cur, s->end, &open);
    if (open)
        n = measureAtCursor(s, intSpan);
    if (n == 0)
        return false;
    if (value)
        *value = convertInt(s->cur, n);
    s->cur += n;
    return true;
}

bool kelScanInt(KelScanner* s, int64_t* value)
{
    return scanInt(s, value);
}

bool kelScanChar(KelScanner* s, char c)
{
    if (s->cur == s->end && !refill(s))
        return false;
    if (*s->cur != c)
        return false;
    s->cur++;
    return true;
}

namespace {

// A word read as sscanf reads it: numbers and literal characters in turn.
// Over the unread bytes of the buffer instead of a word (`inBuffer`), a
// look at the buffer's end marks the reading `cut`: more bytes might have
// read differently.
struct WordCursor {
    const char* p;
    const char* end;
    bool inBuffer = false;
    bool cut = false;

    KEL_HOT bool number(int64_t* value)
    {
        // A word ends before white space, so its digits never run past it.
        const int quick = shortInt(p, inBuffer ? end : end + 1, value);
        if (quick >= 0)
            return quick == 1;
        bool open;
        const size_t n = intSpan(p, end, &open);
        if (inBuffer && open) {
            cut = true;
            return false;
        }
        if (n == 0)
            return false;
        if (value)
            *value = convertInt(p, n);
        p += n;
        return true;
    }
    bool literal(char c)
    {
        if (p == end) {
            cut = inBuffer;
            return false;
        }
        if (*p != c)
            return false;
        p++;
        return true;
    }
};

// The stream read the same way.
struct StreamCursor {
    KelScanner* s;

    bool number(int64_t* value) { return scanInt(s, value); }
    bool literal(char c) { return kelScanChar(s, c); }
};

// Reads one reference in the form's pattern ("%d", "%d/%d", "%d/%d/%d",
// "%d//%d") and returns the count of numbers converted. A null `index`
// measures without converting.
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

namespace {

// kelScanReference, inlined twice: with a null `index` (counting) the
// compiler drops the conversions.
template <typename Index>
KEL_HOT int scanReference(KelScanner* s, KelFaceForm form, Index index)
{
    if (!skipSpace(s))
        return 0;
    // Fast path: the reference read in place as a word. That reads the same
    // unless it ran into the end of the buffer, or stopped at white space
    // after a slash, which a number of the stream would skip.
    WordCursor word{s->cur, s->end, true};
    const int converted = readReference(word, form, index);
    const bool blankAfterSlash = word.p > s->cur && word.p[-1] == '/' && isSpace(static_cast<unsigned char>(*word.p));
    if (!word.cut && !blankAfterSlash) {
        s->cur = const_cast<char*>(word.p);
        return converted;
    }
    StreamCursor stream{s};
    return readReference(stream, form, index);
}

}  // namespace

int kelScanReference(KelScanner* s, KelFaceForm form, int64_t index[3])
{
    return index ? scanReference(s, form, index) : scanReference(s, form, nullptr);
}

KelSpan kelTrimBlanks(KelSpan text)
{
    while (text.length > 0 && isBlank(static_cast<unsigned char>(text.text[0])))
        text.text++, text.length--;
    while (text.length > 0 && isBlank(static_cast<unsigned char>(text.text[text.length - 1])))
        text.length--;
    return text;
}
