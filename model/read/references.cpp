// The vertex references of faces: one at a time in the four forms ("%d",
// "%d/%d", "%d/%d/%d", "%d//%d"), as sscanf reads them from a word or from
// the text, and the references of a simple face all at once, converted,
// only counted, or stored as the records of a triangle or of a quad's fan;
// with a wide path for the processors that have AVX-512 (VBMI2) beside the
// base x86-64 one.
#include "scan_inline.h"

#include "kel.h"

#include <cstring>

#include <atomic>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if KEL_WIDE_INSTRUCTIONS
#include <immintrin.h>
#endif

using namespace kelscan;

namespace {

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
        (single & ~(digit << 1)) != 0 ||
        (slash & ~((digit | minus | slash) >> 1)) != 0)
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

// ---- the same decisions from one wide load, where the processor has it ----
//
// A face line of up to WIDE_FACE_BYTES bytes is loaded once (no byte past
// the text's end), its bytes classified into one mask per class, and the
// whole grammar of simpleReferences checked on the masks at once; for the
// second pass the numbers are then converted all together, eight digit
// lanes per number. Like quickCount it decides only lines it can decide
// exactly as the loop would, and leaves every other one to the loop.
#if KEL_WIDE_INSTRUCTIONS

constexpr unsigned WIDE_FACE_BYTES = 64;
// Digits of a number converted in the wide path (its lanes); a longer one
// is left to the loop.
constexpr int WIDE_NUMBER_DIGITS = 8;
// References and numbers the wide conversion places; more are left to the
// loop.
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
KEL_HOT KEL_WIDE uint64_t runsOf(uint64_t bits)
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

// What the masks decide of a line: the loop of simpleReferences reads it
// whole and finds what they found, or it refuses it, or only the loop can
// tell.
enum Verdict { SIMPLE, NOT_SIMPLE, LEAVE };

// The kinds of the bytes a face line may hold.
enum : char { DIGIT = 1, SLASH = 2, SIGN = 4, MINUS = 8, BLANK = 16, FEED = 32 };

// The bytes of a kind, one bit per byte.
KEL_HOT KEL_WIDE uint64_t kindBits(__m512i kind, char bit)
{
    return uint64_t(_mm512_test_epi8_mask(kind, _mm512_set1_epi8(bit)));
}

// The up to WIDE_FACE_BYTES bytes at p (none past the text's end, which
// load as 0) in *bytes, and the kind of each.
KEL_HOT KEL_WIDE __m512i wideKinds(const char* p, const char* end, __m512i* bytes)
{
    const size_t room = size_t(end - p);
    const __m512i v = room >= WIDE_FACE_BYTES ? _mm512_loadu_si512(p)
                                              : _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t(0), unsigned(room)), p);
    *bytes = v;
    // Every byte a face line may hold is below 64: one table lookup by the
    // low six bits classifies them, and bytes of 64 and above are none.
    alignas(64) static constexpr char kinds[64] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, BLANK, FEED, 0, 0, FEED, 0, 0,                          // \t \n \r
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                     //
        BLANK, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, SIGN, 0, SIGN | MINUS, 0, SLASH,               // ' ' + - /
        DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, 0, 0, 0, 0, 0, 0};
    return _mm512_maskz_permutexvar_epi8(_mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(64)), v, _mm512_load_si512(kinds));
}

KEL_HOT KEL_WIDE Verdict wideWords(__m512i kind, unsigned length, WideLine* line);

// The line at p (the text ends at `end`), its masks checked against the
// grammar of simple references: SIMPLE, with what they say in *line (the
// references counted, the shape of the first and the line's end), or
// NOT_SIMPLE; LEAVE when the line needs the loop (a byte of another kind,
// no line end within reach, a number of more than WIDE_NUMBER_DIGITS
// digits).
KEL_HOT KEL_WIDE Verdict wideLine(const char* p, const char* end, __m512i* bytes, WideLine* line)
{
    const __m512i kind = wideKinds(p, end, bytes);
    const uint64_t feed = kindBits(kind, FEED);
    if (feed == 0)
        return LEAVE;
    return wideWords(kind, unsigned(_tzcnt_u64(feed)), line);
}

// The grammar of wideLine on the first `length` bytes of a load, as if the
// line ended there: the whole line up to its end, or the references of a
// part of it that ends before a reference's first byte.
KEL_HOT KEL_WIDE Verdict wideWords(__m512i kind, unsigned length, WideLine* line)
{
    const uint64_t within = _bzhi_u64(~uint64_t(0), length);
    const uint64_t digit = within & kindBits(kind, DIGIT);
    const uint64_t slash = within & kindBits(kind, SLASH);
    const uint64_t sign = within & kindBits(kind, SIGN);
    const uint64_t blank = within & kindBits(kind, BLANK);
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
    line->minus = within & kindBits(kind, MINUS);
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

// The numbers of a line that wideLine decided, converted: number j's digits
// go to the eight byte lanes 8j .. 8j + 7 (of the first vector for j < 8,
// else of the second), right-aligned and zero before them, and two
// multiply-adds of neighbours, then one of the halves, give its value in
// 64-bit lane j; a '-' before it negates it.
KEL_HOT KEL_WIDE void wideNumbers(__m512i bytes, const WideLine& line, __m512i number[2])
{
    alignas(64) static constexpr uint8_t lane[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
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
        const __m512i pairs = _mm512_maddubs_epi16(d, _mm512_set1_epi16(0x010a));         // 10, 1
        const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));    // 100, 1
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
KEL_HOT KEL_WIDE void wideConvert(__m512i bytes, const WideLine& line, int64_t* slots)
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
        const uint64_t pattern = line.first == SHAPE_VTN ? 7 : line.first == SHAPE_VT ? 3 : line.first == SHAPE_VN ? 5 : 1;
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
// or NOT_SIMPLE, or LEAVE for the loop.
KEL_WIDE Verdict wideScan(const char* p, const char* end, Shape* first, size_t* count, int64_t* numbers,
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

KEL_HOT size_t finishSimpleFace(KelScanner* s, const char* p, Shape first, size_t count, KelFaceForm* form);

// The row of FAN_ORDER of a shape.
KEL_HOT int shapeNumber(Shape shape)
{
    return shape == SHAPE_VT ? 1 : shape == SHAPE_VTN ? 2 : shape == SHAPE_VN ? 3 : 0;
}

template <unsigned corners>
KEL_HOT KEL_WIDE Verdict wideStoreFan(KelScanner* s, const uint32_t limit[3], uint32_t material, int shape,
                                      __m512i numbers, const char* after, Shape first, KelTriangle* triangles);

// A quad whose line is longer than one load (its indices of six or seven
// digits, as in a mesh of a million vertices), read in two: the load at
// the line's start, `kind` and `bytes`, up to its third reference's first
// byte, which it must hold, then one load from there, which must hold the
// line's end. Each part is a line of two references to wideWords, and the
// two must agree in shape, so that together they are the four references
// the loop reads; what wideFan decides of one load, it decides of them.
KEL_HOT KEL_WIDE Verdict wideLongQuad(KelScanner* s, const uint32_t limit[3], uint32_t material, __m512i kind,
                                      __m512i bytes, KelTriangle* triangles)
{
    if (size_t(s->end - s->cur) < WIDE_FACE_BYTES)
        return LEAVE;
    // Words begin after a blank; the load holds no line end.
    const uint64_t word = ~kindBits(kind, BLANK);
    uint64_t starts = word & ~(word << 1);
    starts &= starts - 1;
    starts &= starts - 1;
    if (starts == 0)
        return LEAVE;
    const unsigned cut = unsigned(_tzcnt_u64(starts));
    WideLine head, tail;
    Verdict verdict = wideWords(kind, cut, &head);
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
// it stores, LEAVE when only the loop can tell.
template <unsigned corners>
KEL_WIDE Verdict wideFan(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle* triangles)
{
    static_assert(corners == 3 || corners == 4, "a fan of one or two triangles");
    __m512i bytes;
    WideLine line;
    const __m512i kind = wideKinds(s->cur, s->end, &bytes);
    const uint64_t feed = kindBits(kind, FEED);
    if constexpr (corners == 4) {
        if (feed == 0)
            return wideLongQuad(s, limit, material, kind, bytes, triangles);
    }
    if (feed == 0)
        return LEAVE;
    const Verdict verdict = wideWords(kind, unsigned(_tzcnt_u64(feed)), &line);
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
KEL_HOT KEL_WIDE Verdict wideStoreFan(KelScanner* s, const uint32_t limit[3], uint32_t material, int shape,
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

#else
enum Verdict { SIMPLE, NOT_SIMPLE, LEAVE };
Verdict wideScan(const char*, const char*, Shape*, size_t*, int64_t*, size_t, const char**)
{
    return LEAVE;
}
template <unsigned corners>
Verdict wideFan(KelScanner*, const uint32_t*, uint32_t, KelTriangle*)
{
    return LEAVE;
}
#endif

// Whether the wide path is in use: unsettled (-1) until the first face
// line, or until a test sets it, then 0 or 1. Constant-initialized, so that
// what a test sets before main stays.
std::atomic<int> wideMode{-1};

// Whether kelScanSimpleQuad takes quads (always, but in tests that read
// them through the general path).
std::atomic<bool> quadsTaken{true};

KEL_HOT bool wideInUse()
{
    const int mode = wideMode.load(std::memory_order_relaxed);
    if (mode >= 0)
        return mode != 0;
    const bool wide = hasWideInstructions();
    wideMode.store(wide ? 1 : 0, std::memory_order_relaxed);
    return wide;
}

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
// with no number, so that the face ends there. Then the scanner moves to p.
KEL_HOT size_t finishSimpleFace(KelScanner* s, const char* p, Shape first, size_t count, KelFaceForm* form)
{
    if (count == 0)
        return 0;
    // The face would go on at a next word that begins with a number.
    uint32_t lines = 0;
    const char* next = skipSpaceFrom(p, s->end, &lines);
    if (next < s->end) {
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
    Shape first = SHAPE_NONE;
    size_t count = 0;
    const char* p = s->cur;
    const Verdict verdict =
        wideInUse() ? wideScan(p, s->end, &first, &count, numbers, capacity, &p) : LEAVE;
    if (verdict == NOT_SIMPLE)
        return 0;
    if (verdict == LEAVE)
        p = simpleReferences<true>(p, s->end, &first, &count, numbers, capacity);
    return p ? finishSimpleFace(s, p, first, count, form) : 0;
}

size_t kelCountSimpleFace(KelScanner* s, KelFaceForm* form)
{
    Shape first = SHAPE_NONE;
    size_t count = 0;
    const char* p = s->cur;
    if (!quickCount(p, s->end, &first, &count, &p))
        p = simpleReferences<false>(p, s->end, &first, &count, nullptr, 0);
    return p ? finishSimpleFace(s, p, first, count, form) : 0;
}

namespace {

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

template <unsigned corners>
KEL_HOT bool scanSimpleFan(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle* triangles)
{
    if (wideInUse()) {
        const Verdict verdict = wideFan<corners>(s, limit, material, triangles);
        if (verdict != LEAVE)
            return verdict == SIMPLE;
    }
    return baseFan<corners>(s, limit, material, triangles);
}

}  // namespace

bool kelScanSimpleTriangle(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle* triangle)
{
    return scanSimpleFan<3>(s, limit, material, triangle);
}

bool kelScanSimpleQuad(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle triangles[2])
{
    if (!quadsTaken.load(std::memory_order_relaxed))
        return false;
    return scanSimpleFan<4>(s, limit, material, triangles);
}

bool kelSetWideFacesForTesting(bool wide)
{
    const bool was = wideInUse();
    wideMode = wide && hasWideInstructions() ? 1 : 0;
    return was;
}

bool kelSetQuadFacesForTesting(bool take)
{
    return quadsTaken.exchange(take);
}
