// The grammar of a face line and of a vector line's floats on the masks of
// their bytes, shared by the wide kernels (avx2.cpp, avx512.cpp): each
// classifies a load of the line's bytes into one mask per kind in its own
// instructions, and this decides on the masks at once what the base
// kernel's loops would find, refusing a line they refuse and leaving every
// line it cannot decide as exactly. Each kernel
// includes it once, with KEL_TARGET its instruction set (the grammar needs
// BMI1, BMI2 and POPCNT), so that each compiles its own copy.
#pragma once

#ifndef KEL_TARGET
#error "a kernel defines KEL_TARGET before it includes grammar.h"
#endif

#include "kernel.h"

#include <immintrin.h>

namespace kelscan {
namespace {

constexpr unsigned WIDE_FACE_BYTES = 64;
// Digits of a number that a wide kernel converts; a line with a longer one
// is left to the base kernel.
constexpr int WIDE_NUMBER_DIGITS = 8;
// References and numbers that a wide kernel places for kelScanSimpleFace;
// a line with more is left to the base kernel.
constexpr size_t WIDE_REFERENCES = 16;
constexpr unsigned WIDE_NUMBERS = 16;

// What the masks of one face line say.
struct WideLine {
    unsigned length;    // bytes before the line end
    unsigned numbers;   // numbers on the line
    uint64_t digit;     // the line's digits, one bit per byte
    uint64_t minus;     // its '-' signs
    uint64_t beginsWord;// bit j: number j begins a reference
    Shape first;
    size_t count;       // references
};

// Bits of a run of at least `length` set bits of `bits`: bit i when bits
// i .. i + length - 1 are all set.
template <int length>
KEL_HOT KEL_TARGET uint64_t runsOf(uint64_t bits)
{
    uint64_t run = bits;
    int have = 1;
    while (have * 2 <= length) {
        run &= run >> have;
        have *= 2;
    }
    // Two runs of `have` that overlap cover the rest.
    return have < length ? run & (run >> (length - have)) : run;
}

// The bytes of one load of a face line by kind, one bit per byte: digits,
// '/', signs ('+' and '-'), '-' alone, blanks (' ' and '\t'), and line ends
// ('\n' and '\r'). A byte of any other kind is in none of them.
struct FaceMasks {
    uint64_t digit, slash, sign, minus, blank, feed;
};

// The grammar of simple references on the first `length` bytes of a load's
// masks, as if the line ended there: the whole line up to its end, or the
// references of a part of it that ends before a reference's first byte.
// SIMPLE, with what the masks say in *line (the references counted, the
// shape of the first and the line's end), or NOT_SIMPLE; LEAVE when the
// line needs the base kernel (a byte of another kind, a number of more than
// WIDE_NUMBER_DIGITS digits).
KEL_HOT KEL_TARGET Verdict faceWords(const FaceMasks& masks, unsigned length, WideLine* line)
{
    const uint64_t within = _bzhi_u64(~uint64_t(0), length);
    const uint64_t digit = within & masks.digit;
    const uint64_t slash = within & masks.slash;
    const uint64_t sign = within & masks.sign;
    const uint64_t blank = within & masks.blank;
    // Nothing but those on the line, no number of more digits than the
    // lanes hold, and a sign only after a blank, '/' or the line's start
    // and before a digit.
    if ((within & ~(digit | slash | sign | blank)) != 0 || runsOf<WIDE_NUMBER_DIGITS + 1>(digit) != 0)
        return LEAVE;
    if ((sign & ~((digit >> 1) & ((blank | slash) << 1 | 1))) != 0)
        return NOT_SIMPLE;
    const uint64_t token = digit | sign;
    const uint64_t starts = token & ~(token << 1);
    const unsigned numbers = unsigned(_mm_popcnt_u64(starts));
    line->length = length;
    line->numbers = numbers;
    line->digit = digit;
    line->minus = within & masks.minus;
    if (slash == 0) {
        // Lone vertex indices.
        line->beginsWord = _bzhi_u64(~uint64_t(0), numbers);
        line->first = numbers ? SHAPE_V : SHAPE_NONE;
        line->count = numbers;
        return SIMPLE;
    }
    // A '/' after a digit or after the first '/' of two, and before a
    // digit, a sign or a second '/'; no three '/'.
    const uint64_t doubled = slash & (slash << 1);
    if ((((slash & ~doubled) & ~(digit << 1)) | (slash & ~((token | slash) >> 1)) | (doubled & (slash << 2))) != 0)
        return NOT_SIMPLE;
    // The numbers, in order: bit j of each mask below says something of
    // number j. Each word is numbers joined by "/" or "//"; which ones it
    // has give its shape.
    const uint64_t all = _bzhi_u64(~uint64_t(0), numbers);
    const uint64_t word = _pext_u64(starts & ~(slash << 1), starts);
    const uint64_t wordOrEnd = word | (uint64_t(1) << numbers);
    const uint64_t afterDouble = _pext_u64(starts & (doubled << 1), starts);
    const uint64_t afterSingle = all & ~word & ~afterDouble;
    const uint64_t second = afterSingle & (word << 1);   // "%d/%d"'s second
    const uint64_t third = afterSingle & ~(word << 1);   // "%d/%d/%d"'s third
    if (((third & ~(second << 1)) | ((third << 1) & ~wordOrEnd) | (afterDouble & ~(word << 1)) |
         ((afterDouble << 1) & ~wordOrEnd)) != 0)
        return NOT_SIMPLE;
    // Every word in the first one's shape or a lone vertex index.
    Shape first;
    bool agree;
    if (word & 2) {
        first = SHAPE_V;
        agree = false;  // a word with '/' follows a lone index
    } else if (afterDouble & 2) {
        first = SHAPE_VN;
        agree = second == 0;
    } else if (third & 4) {
        first = SHAPE_VTN;
        agree = afterDouble == 0 && ((second << 1) & ~third) == 0;
    } else {
        first = SHAPE_VT;
        agree = (third | afterDouble) == 0;
    }
    if (!agree)
        return NOT_SIMPLE;
    line->beginsWord = word;
    line->first = first;
    line->count = size_t(_mm_popcnt_u64(word));
    return SIMPLE;
}

// The indices of a fan triangle's three references as the record holds
// them (vertex, normal, texture coordinate, three each), per shape: which
// number of the line each one is, and which the shape gives. A triangle's
// one is the first of a quad's fan, (p1 p2 p3); the second is (p1 p3 p4).
struct alignas(64) TriangleOrder {
    uint32_t number[16];
    uint16_t given;
};
constexpr TriangleOrder FAN_ORDER[2][4] = {
    {
        {{0, 1, 2}, 0x007},                    // "%d"
        {{0, 2, 4, 0, 0, 0, 1, 3, 5}, 0x1c7},  // "%d/%d"
        {{0, 3, 6, 2, 5, 8, 1, 4, 7}, 0x1ff},  // "%d/%d/%d"
        {{0, 2, 4, 1, 3, 5}, 0x03f},           // "%d//%d"
    },
    {
        {{0, 2, 3}, 0x007},
        {{0, 4, 6, 0, 0, 0, 1, 5, 7}, 0x1c7},
        {{0, 6, 9, 2, 8, 11, 1, 7, 10}, 0x1ff},
        {{0, 4, 6, 1, 5, 7}, 0x03f},
    },
};

// The row of FAN_ORDER of a shape.
KEL_HOT int shapeNumber(Shape shape)
{
    return shape == SHAPE_VT ? 1 : shape == SHAPE_VTN ? 2 : shape == SHAPE_VN ? 3 : 0;
}

// ---- a vector line's floats ----------------------------------------------
//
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
    unsigned stop;     // the byte after the last number
    uint64_t starts;   // each number's first byte (its sign or digit)
    uint64_t ends;     // the byte after each number
    uint64_t firsts;   // each number's first digit
    uint64_t points;   // each number's point
    uint64_t negative; // the minus signs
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

}  // namespace
}  // namespace kelscan
