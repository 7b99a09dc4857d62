// The base kernel: a face line's references and a vector line's floats
// read one after another in scalar code, as every processor runs it, and
// what every wider kernel must give. It reads every line that the others
// leave to it. Its count of a face line for the counting pass classifies the
// line's bytes sixteen at a time with SSE2 (part of every x86-64
// processor), else reads it as converting does.
#include "kernel.h"

#include "kel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kelscan {
namespace {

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
    // Two digits a step, then the odd one.
    while (isDigit(static_cast<unsigned char>(p[0])) && isDigit(static_cast<unsigned char>(p[1]))) {
        if (convert)
            magnitude = magnitude * 100 + uint64_t(p[0] - '0') * 10 + uint64_t(p[1] - '0');
        p += 2;
    }
    if (isDigit(static_cast<unsigned char>(*p))) {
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
        *shape = doubled       ? (groups == 2 ? SHAPE_VN : SHAPE_NONE)
                 : groups == 1 ? SHAPE_V
                 : groups == 2 ? SHAPE_VT
                               : SHAPE_VTN;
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

#ifdef __SSE2__
// The references of a face counted from masks of its line's bytes, sixteen
// bytes classified at a time up to the block that holds the line feed. It
// decides only lines that end in a line feed within QUICK_FACE_BYTES of p,
// hold nothing but digits, '/', '-', blanks and tabs, and no run of sixteen
// digits; for those it finds the words, and with them the count, form and
// end, that the loop of simpleReference finds:
//  - the loop's words are the runs between blanks, as the line holds no
//    other white space (a carriage return, which ends no line, is left to
//    the loop, as is any other byte);
//  - a word is one simpleReference reads whole exactly when it is numbers
//    ('-' and 1 to 18 digits) joined by "/" or "//": every '-' stands after
//    a blank or '/' and before a digit, the first '/' of a run after a
//    digit, and every '/' before a digit, '-' or '/'; then its shape follows
//    from how many '/' it holds (none: "%d", one: "%d/%d", two: "%d/%d/%d",
//    or "%d//%d" when they touch), and more than two is no simple reference;
//    a line without '/' is lone vertex indices, one per word;
//  - shapes agree as the loop requires: each the first one or "%d".
// True with the result when it decides; false, reading nothing, otherwise,
// and the loop reads the line.
constexpr ptrdiff_t QUICK_FACE_BYTES = 64;

KEL_HOT bool quickCount(const char* p, const char* end, Shape* first, size_t* count, const char** after)
{
    if (end - p < QUICK_FACE_BYTES)
        return false;
    uint64_t digit = 0, slash = 0, minus = 0, blank = 0, feed = 0;
    for (int k = 0; k < QUICK_FACE_BYTES / 16 && feed == 0; k++) {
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
        (single & ~(digit << 1)) != 0 || (slash & ~((digit | minus | slash) >> 1)) != 0)
        return false;

    const uint64_t word = digit | slash | minus;
    uint64_t starts = word & ~(word << 1);
    if (starts == 0)
        return false;
    if (slash == 0) {
        *first = SHAPE_V;
        size_t words = 0;
        for (; starts; starts &= starts - 1)  // no popcount instruction in the base x86-64 set
            words++;
        *count = words;
        *after = p + length;
        return true;
    }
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

// The simple references from p to the line's end, one after another: their
// count and the shape of the first, and with `convert` their numbers (at
// most `capacity` references). Returns where they end, or null when the
// line is no simple face.
template <bool convert>
KEL_HOT const char* simpleReferences(const char* p, const char* end, Shape* first, size_t* count, int64_t* numbers,
                                     size_t capacity)
{
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        if (p >= end || *p == '\n' || *p == '\r')
            return p;
        if (convert && *count >= capacity)
            return nullptr;
        Shape shape;
        const char* after = simpleReference<convert>(p, &shape, convert ? numbers + 3 * *count : nullptr);
        if (!after)
            return nullptr;
        if (*count == 0)
            *first = shape;
        else if (shape != *first && shape != SHAPE_V)
            return nullptr;
        ++*count;
        p = after;
    }
}

// The end shared by counting and converting: a face of `count` references
// of the shape `first` that end at p is simple when the next word begins

// The fan records of a face of `corners` references through the loop of
// simpleReferences, as wideFan stores them: true when it stored them.
template <unsigned corners>
KEL_HOT bool baseFan(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle* triangles)
{
    int64_t numbers[3 * corners];
    Shape first = SHAPE_NONE;
    size_t count = 0;
    const char* p = simpleReferences<true>(s->cur, s->end, &first, &count, numbers, corners);
    if (!p || count != corners)
        return false;
    const bool texcoord = first == SHAPE_VT || first == SHAPE_VTN;
    const bool normal = first == SHAPE_VN || first == SHAPE_VTN;
    auto inRange = [](int64_t read, uint32_t most) { return uint64_t(read) - 1 < uint64_t(most); };
    KelTriangle record[corners - 2] = {};
    bool valid = true;
    for (unsigned t = 0; t + 2 < corners; t++)
        for (unsigned k = 0; k < 3; k++) {
            // The fan's corners: p1, then p(t + 2) and p(t + 3).
            const int64_t* read = numbers + 3 * (k == 0 ? 0 : t + k);
            valid &= inRange(read[KEL_REF_VERTEX], limit[KEL_REF_VERTEX]);
            record[t].vertexidx[k] = static_cast<uint32_t>(read[KEL_REF_VERTEX]);
            if (texcoord) {
                valid &= inRange(read[KEL_REF_TEXCOORD], limit[KEL_REF_TEXCOORD]);
                record[t].texcoordidx[k] = static_cast<uint32_t>(read[KEL_REF_TEXCOORD]);
            }
            if (normal) {
                valid &= inRange(read[KEL_REF_NORMAL], limit[KEL_REF_NORMAL]);
                record[t].normalidx[k] = static_cast<uint32_t>(read[KEL_REF_NORMAL]);
            }
        }
    KelFaceForm form;
    if (!valid || !finishSimpleFace(s, p, first, count, &form))
        return false;
    for (unsigned t = 0; t + 2 < corners; t++) {
        record[t].material = material;
        triangles[t] = record[t];
    }
    return true;
}

bool runsEverywhere()
{
    return true;
}

Verdict face(const char* p, const char* end, Shape* first, size_t* count, int64_t* numbers, size_t capacity,
             const char** after)
{
    *after = simpleReferences<true>(p, end, first, count, numbers, capacity);
    return *after ? SIMPLE : NOT_SIMPLE;
}

Verdict triangle(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle* triangle)
{
    return baseFan<3>(s, limit, material, triangle) ? SIMPLE : NOT_SIMPLE;
}

Verdict quad(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle triangles[2])
{
    return baseFan<4>(s, limit, material, triangles) ? SIMPLE : NOT_SIMPLE;
}

}  // namespace

// The base kernel reads a vector line's floats number by number
// (numbers.cpp): it has no entry for them.
const Kernel BASE_KERNEL = {"base", runsEverywhere, face, triangle, quad, nullptr};

}  // namespace kelscan

// The counting pass's count of a face line is the base kernel's on every
// processor.
size_t kelscan::kelCountSimpleFace(KelScanner* s, KelFaceForm* form)
{
    using namespace kelscan;
    Shape first = SHAPE_NONE;
    size_t count = 0;
    const char* p = s->cur;
    if (!quickCount(p, s->end, &first, &count, &p))
        p = simpleReferences<false>(p, s->end, &first, &count, nullptr, 0);
    return p ? finishSimpleFace(s, p, first, count, form) : 0;
}
