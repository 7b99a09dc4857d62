// The tokenizer of the OBJ and MTL readers: one reused buffer, words, rests
// of lines, numbers (converted with std::from_chars) and face references.
#include "scanner.h"
#include "internal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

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

// Moves the unread bytes (from cur on) to the front of the buffer, growing it
// when they fill it, and reads more behind them. False when the file gave
// nothing more.
bool refill(KelScanner* s)
{
    if (s->drained)
        return false;
    const size_t kept = size_t(s->end - s->cur);
    if (kept == s->capacity) {
        char* larger = static_cast<char*>(kelAllocArray(s->capacity, 2));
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
    if (got == 0) {
        s->drained = true;
        return false;
    }
    return true;
}

// Skips white space, counting line feeds. False at the end of the file.
bool skipSpace(KelScanner* s)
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

size_t intLength(Lookahead& look)
{
    size_t i = 0;
    const int c = look.at(0);
    if (c == '+' || c == '-')
        i++;
    const size_t digits = i;
    while (look.digit(i))
        i++;
    return i > digits ? i : 0;
}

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

// Measures the number at cur with `length`, refilling while the number runs
// into the end of the buffer. Returns its length, 0 for none.
template <typename Measure>
size_t measureAtCursor(KelScanner* s, Measure length)
{
    for (;;) {
        Lookahead look{s->cur, s->end};
        const size_t n = length(look);
        if (look.open && refill(s))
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

int64_t convertInt(const char* text, size_t length)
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

void kelScanOpen(KelScanner* s, std::FILE* file)
{
    s->file = file;
    s->capacity = KEL_SCAN_BUFFER_BYTES;
    s->buffer = static_cast<char*>(kelAllocArray(s->capacity, 1));
    s->cur = s->end = s->buffer;
    s->drained = false;
    s->line = 1;
}

void kelScanRewind(KelScanner* s)
{
    std::rewind(s->file);
    s->cur = s->end = s->buffer;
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
        while (p < s->end && !isSpace(static_cast<unsigned char>(*p)))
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

bool kelScanFloat(KelScanner* s, float* value)
{
    if (!skipSpace(s))
        return false;
    const size_t n = measureAtCursor(s, floatLength);
    if (n == 0)
        return false;
    *value = convertFloat(s->cur, n);
    s->cur += n;
    return true;
}

bool kelScanInt(KelScanner* s, int64_t* value)
{
    if (!skipSpace(s))
        return false;
    const size_t n = measureAtCursor(s, intLength);
    if (n == 0)
        return false;
    *value = convertInt(s->cur, n);
    s->cur += n;
    return true;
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

// The patterns of the four forms: 'd' a number into the next slot of
// `slots`, '/' that literal character.
struct Pattern {
    const char* steps;
    int slots[3];
};

const Pattern& patternOf(KelFaceForm form)
{
    static const Pattern patterns[] = {
        {"d", {KEL_REF_VERTEX, 0, 0}},
        {"d/d", {KEL_REF_VERTEX, KEL_REF_TEXCOORD, 0}},
        {"d/d/d", {KEL_REF_VERTEX, KEL_REF_TEXCOORD, KEL_REF_NORMAL}},
        {"d//d", {KEL_REF_VERTEX, KEL_REF_NORMAL, 0}},
    };
    return patterns[form];
}

// Reads [p, end) in the pattern as sscanf would from a word (which holds no
// white space), returning the count of numbers converted.
int parsePattern(const char* p, const char* end, const Pattern& pattern, int64_t index[3])
{
    int converted = 0;
    for (const char* step = pattern.steps; *step; step++) {
        if (*step == '/') {
            if (p == end || *p != '/')
                break;
            p++;
            continue;
        }
        Lookahead look{p, end};
        const size_t n = intLength(look);
        if (n == 0)
            break;
        index[pattern.slots[converted++]] = convertInt(p, n);
        p += n;
    }
    return converted;
}

}  // namespace

KelFaceForm kelFaceForm(KelSpan word)
{
    const char* end = word.text + word.length;
    for (const char* p = word.text; p + 1 < end; p++)
        if (p[0] == '/' && p[1] == '/')
            return KEL_FORM_VN;
    int64_t scratch[3];
    if (parsePattern(word.text, end, patternOf(KEL_FORM_VTN), scratch) == 3)
        return KEL_FORM_VTN;
    if (parsePattern(word.text, end, patternOf(KEL_FORM_VT), scratch) == 2)
        return KEL_FORM_VT;
    return KEL_FORM_V;
}

int kelParseReference(KelSpan word, KelFaceForm form, int64_t index[3])
{
    return parsePattern(word.text, word.text + word.length, patternOf(form), index);
}

int kelScanReference(KelScanner* s, KelFaceForm form, int64_t index[3])
{
    const Pattern& pattern = patternOf(form);
    int converted = 0;
    for (const char* step = pattern.steps; *step; step++) {
        if (*step == '/') {
            if (!kelScanChar(s, '/'))
                break;
            continue;
        }
        int64_t value;
        if (!kelScanInt(s, &value))
            break;
        index[pattern.slots[converted++]] = value;
    }
    return converted;
}

KelSpan kelTrimBlanks(KelSpan text)
{
    while (text.length > 0 && isBlank(static_cast<unsigned char>(text.text[0])))
        text.text++, text.length--;
    while (text.length > 0 && isBlank(static_cast<unsigned char>(text.text[text.length - 1])))
        text.length--;
    return text;
}
