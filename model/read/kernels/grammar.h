// The grammar of a face line on the masks of its bytes, shared by the wide
// kernels (avx2.cpp, avx512.cpp): each classifies a load of the line's
// bytes into one mask per kind in its own instructions, and this decides on
// the masks at once what the base kernel's loop would find, refusing a line
// it refuses and leaving every line it cannot decide as exactly. Each kernel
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
    unsigned length;      // bytes before the line end
    unsigned numbers;     // numbers on the line
    uint64_t digit;       // the line's digits, one bit per byte
    uint64_t minus;       // its '-' signs
    uint64_t beginsWord;  // bit j: number j begins a reference
    Shape first;
    size_t count;  // references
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

// Where the third word of a load of a face line begins (words begin after a
// blank; the load holds no line end): the cut between the two halves of a
// long quad. 0 where the load holds fewer than three words, since no third
// word begins at the line's first byte.
KEL_HOT KEL_TARGET unsigned thirdWordStart(const FaceMasks& masks)
{
    const uint64_t word = ~masks.blank;
    uint64_t starts = word & ~(word << 1);
    starts &= starts - 1;
    starts &= starts - 1;
    return starts == 0 ? 0 : unsigned(_tzcnt_u64(starts));
}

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
    const uint64_t second = afterSingle & (word << 1);  // "%d/%d"'s second
    const uint64_t third = afterSingle & ~(word << 1);  // "%d/%d/%d"'s third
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

}  // namespace
}  // namespace kelscan
