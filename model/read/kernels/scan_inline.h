// The tokenizer's innermost helpers, inlined into every caller in the
// scanner's files (scanner.cpp, numbers.cpp, references.cpp) and its
// kernels (kernels/): a file of millions of numbers spends its time here.
// Only those files include this.
#pragma once

#include "../scanner.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>

#define KEL_HOT [[gnu::always_inline]] inline

// The wide kernels (kernels/avx2.cpp, kernels/avx512.cpp) are built for
// x86-64 with GCC or Clang, their functions compiled for their instruction
// sets beside the base ones; elsewhere only the base kernel is.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEL_WIDE_INSTRUCTIONS 1
#else
#define KEL_WIDE_INSTRUCTIONS 0
#endif

namespace kelscan {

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
        while (p < end &&
               (lineEnds ? isSpace(static_cast<unsigned char>(*p)) : isBlank(static_cast<unsigned char>(*p)))) {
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

// kelScanSkipSpace, inlined into the scanner's own readers.
KEL_HOT bool skipSpace(KelScanner* s)
{
    s->cur = skipSpaceFrom(s->cur, s->end, &s->line);
    return s->cur < s->end;
}

inline const char* skipBlanksFrom(const char* p, const char* end, uint32_t* line)
{
    return skipFrom<false>(p, end, line);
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

}  // namespace kelscan
