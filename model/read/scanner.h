// The tokenizer of the OBJ and MTL readers: words, rests of lines, and the
// numbers and face references that the readers take from a text. Both passes
// of both readers read through it, so that they meet the same elements.
//
// A scanner reads a text in memory, [cur, end), whose byte at `end` is white
// space (a blank after the text, or its own last line feed), so that loops
// over a word or over digits stop there without a bounds check. There is
// one path per kind of token: nothing is ever cut at a buffer's edge.
//
// What counts as what:
//   white space  blank, tab, line feed, carriage return, vertical tab, form
//                feed, and a backslash right before a line end ("\\\n" or
//                "\\\r\n"), which joins the next line to this one
//   word         the characters up to the next white space or the end
//   integer      optional sign and decimal digits
//   float        optional sign, then digits with an optional point and an
//                optional exponent (".5", "+4", "1e-3", "5."), or "inf",
//                "infinity", "nan", "nan(...)" in any case, always in the C
//                form whatever the process's locale
// Numbers skip leading white space, line ends included. A text that is no
// number is not read: the scanner stays where it was.
#pragma once

#include <cstddef>
#include <cstdint>

struct KelTriangle;

namespace kelscan {

// A piece of the text. The byte after a word is white space or the
// backslash of a joined line end.
struct KelSpan {
    const char* text;
    size_t length;
};

struct KelScanner {
    const char* cur;  // the next unread byte
    const char* end;  // one past the last byte; *end is white space
    uint32_t line;    // 1-based number of the line that cur is on
};

// The four forms of a face's vertex references, decided by its first one.
enum KelFaceForm {
    KEL_FORM_V,    // "%d"        vertex
    KEL_FORM_VT,   // "%d/%d"     vertex, texture coordinate
    KEL_FORM_VTN,  // "%d/%d/%d"  vertex, texture coordinate, normal
    KEL_FORM_VN    // "%d//%d"    vertex, normal
};

// Slots of a face reference's numbers.
enum { KEL_REF_VERTEX = 0, KEL_REF_TEXCOORD = 1, KEL_REF_NORMAL = 2 };

// Starts reading [begin, end) on line `line`.
void kelScanStart(KelScanner* scanner, const char* begin, const char* end, uint32_t line = 1);

// Skips white space and reads the word after it. False at the end.
bool kelScanWord(KelScanner* scanner, KelSpan* word);

// Skips white space; false at the end. cur is then at a word.
bool kelScanSkipSpace(KelScanner* scanner);

// kelScanSkipSpace and kelScanWord with their common cases inline, for the
// loops that read a line's first word: the scanner already at a word, or at
// a line feed before one; a word of one or two characters before a blank.
inline bool kelScanToWord(KelScanner* s)
{
    const char* p = s->cur;
    if (p + 1 < s->end) {
        const unsigned char first = static_cast<unsigned char>(p[0]);
        const unsigned char second = static_cast<unsigned char>(p[1]);
        if (first > ' ' && first != '\\')
            return true;
        if (first == '\n' && second > ' ' && second != '\\') {
            s->cur = p + 1;
            s->line++;
            return true;
        }
    }
    return kelScanSkipSpace(s);
}

inline bool kelScanKeyword(KelScanner* s, KelSpan* word)
{
    const char* p = s->cur;
    if (p + 2 < s->end && static_cast<unsigned char>(p[0]) > ' ' && p[0] != '\\') {
        if (p[1] == ' ') {
            *word = KelSpan{p, 1};
            s->cur = p + 1;
            return true;
        }
        if (static_cast<unsigned char>(p[1]) > ' ' && p[1] != '\\' && p[2] == ' ') {
            *word = KelSpan{p, 2};
            s->cur = p + 2;
            return true;
        }
    }
    return kelScanWord(s, word);
}

// Skips up to and including the next line end that no backslash joins, or
// to the end.
void kelScanSkipLine(KelScanner* scanner);

// Reads up to the next line end that no backslash joins, and consumes it.
// The span holds the line's characters without that line end and without
// carriage returns before it; the joins inside it are still there
// (kelCopyLine leaves them out).
KelSpan kelScanRestOfLine(KelScanner* scanner);

// Numbers from the text; false (nothing read) when none is there.
bool kelScanFloat(KelScanner* scanner, float* value);
bool kelScanInt(KelScanner* scanner, int64_t* value);

// Up to `most` floats one after another, as kelScanFloat reads them until
// one is not there; returns how many it read.
int kelScanFloats(KelScanner* scanner, float* values, int most);

// A float that stands on the current line: only blanks and tabs (and joined
// line ends) may come before it.
bool kelScanFloatOnLine(KelScanner* scanner, float* value);

// Consumes the next byte when it is `c`; skips nothing before it.
bool kelScanChar(KelScanner* scanner, char c);

// The form of a face whose first reference is `word`: it contains "//", or
// three numbers read from it as "%d/%d/%d", or two as "%d/%d", or none.
KelFaceForm kelFaceForm(KelSpan word);

// Reads one reference in the form's pattern, from a word or from the text,
// into index[KEL_REF_*] in pattern order, and returns how many numbers it
// converted. Numbers not converted leave their slots as they were.
int kelParseReference(KelSpan word, KelFaceForm form, int64_t index[3]);
int kelScanReference(KelScanner* scanner, KelFaceForm form, int64_t index[3]);

// Steps over one reference as kelScanReference reads it, converting
// nothing; true when it would convert at least its first number.
bool kelSkipReference(KelScanner* scanner, KelFaceForm form);

// The references of a face that stand whole on its line, read at once: every
// one a word of optional signs and decimal digits (at most 18) in the shape
// of the first ("1", "1/2", "1/2/3" or "1//2"), or a lone vertex index, and
// the next word after the line's end beginning with no number, so that the
// face ends there. Returns how many references it read, its form in *form,
// and their indices in `numbers`, three slots (KEL_REF_*) per reference,
// KEL_NOT_READ in the slots a reference does not give; the scanner then
// stands at the line's end. Returns 0, reading nothing, for any other face
// and for more than `capacity` references: then kelScanReference reads it.
inline constexpr int64_t KEL_NOT_READ = INT64_MIN;
size_t kelScanSimpleFace(KelScanner* scanner, KelFaceForm* form, int64_t* numbers, size_t capacity);

// kelScanSimpleFace without converting, faster, and with no bound on the
// references: it comes to the same count, form and end wherever
// kelScanSimpleFace's capacity suffices.
size_t kelCountSimpleFace(KelScanner* scanner, KelFaceForm* form);

// The common face at once: three references of one shape ("1 2 3",
// "1/2 3/4 5/6", "1/2/3 4/5/6 7/8/9" or "1//2 3//4 5//6") that stand whole
// on their line as kelScanSimpleFace reads them, every index without a '-'
// and in 1..limit[KEL_REF_*] of its kind (a limit of 0: none is). Then it
// fills the record (its facet index 0, and `material`) as the face reads,
// moves the scanner as kelScanSimpleFace does and returns true. False,
// reading and writing nothing, for any other face; it may leave any face
// to kelScanSimpleFace.
bool kelScanSimpleTriangle(KelScanner* scanner, const uint32_t limit[3], uint32_t material, KelTriangle* triangle);

// kelScanSimpleTriangle for the common quad: four references of one shape
// ("1 2 3 4", "1/2 3/4 5/6 7/8", ...) taken as it takes three, filling the
// records of its fan (p1 p2 p3), (p1 p3 p4) as the face reads. False,
// reading and writing nothing, for any other face.
bool kelScanSimpleQuad(KelScanner* scanner, const uint32_t limit[3], uint32_t material, KelTriangle triangles[2]);

// The kernels that read a face line (kelScanSimpleFace, kelScanSimpleTriangle,
// kelScanSimpleQuad) or a vector line's floats (kelScanFloats) at once, by
// name: "base" (every processor), "avx2" (AVX2 with BMI1, BMI2 and POPCNT),
// "avx512" (AVX-512 with VBMI2). Every kernel reads every text to the same
// result. One is chosen at the first read: the one the environment variable
// KEL_KERNEL names, else the widest the processor runs; a name that is no
// kernel or one the processor cannot run reads with "base", after a warning
// on standard error.
//
// The name of the kernel in use (choosing it if none is yet).
const char* kelKernelInUse();

// Whether this processor runs the kernel of that name.
bool kelKernelRuns(const char* name);

// For tests and benchmarks: reads with the kernel of that name from now on
// and returns true, or returns false, changing nothing, when the processor
// cannot run it or there is none of that name. Set it between reads, not
// during.
bool kelSetKernelForTesting(const char* name);

// For tests: false makes kelScanSimpleQuad take no face, so that the reader
// reads every quad through kelScanSimpleFace; true takes them again.
// Returns whether it took them. Set it between reads, not during.
bool kelSetQuadFacesForTesting(bool take);

// The span without the blanks, tabs and carriage returns around it.
KelSpan kelTrimBlanks(KelSpan text);

// A private copy (kelTryAlloc) of a span from kelScanRestOfLine without its
// joined line ends, trimmed as kelTrimBlanks trims when `trim` is set.
// Null when memory runs out.
char* kelCopyLine(KelSpan line, bool trim);

// kelCopyLine for a message: every NUL byte of the span is written as the
// two characters \0, so that the message shows what follows it.
char* kelCopyForMessage(KelSpan line, bool trim);

}  // namespace kelscan
