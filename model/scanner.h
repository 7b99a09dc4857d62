// The tokenizer of the OBJ and MTL readers: words, rests of lines, and the
// numbers and face references that the readers take from a file. Both passes
// of both readers read through it, so that they meet the same elements.
//
// A file is read through one reused buffer. A token that runs into the end
// of the buffer is moved to the front and the buffer refilled behind it;
// only a single token longer than the whole buffer makes it grow, so words
// and lines of any length are read whole.
//
// What counts as what:
//   white space  blank, tab, line feed, carriage return, vertical tab, form feed
//   word         the characters up to the next white space or the end of the file
//   integer      optional sign and decimal digits
//   float        optional sign, then digits with an optional point and an
//                optional exponent (".5", "+4", "1e-3", "5."), or "inf",
//                "infinity", "nan", "nan(...)" in any case
// Numbers skip leading white space, line ends included. A text that is no
// number is not read: the scanner stays where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A piece of the scanner's buffer. It stays valid until the next call on the
// scanner, which may move or refill the buffer. The byte after a word is
// always white space; spans given to kelFaceForm and kelParseReference from
// elsewhere must end before white space or a NUL byte.
struct KelSpan {
    const char* text;
    size_t length;
};

struct KelScanner {
    std::FILE* file;
    char* buffer;
    size_t capacity;   // bytes the buffer holds
    char* cur;         // the next unread byte
    char* end;         // one past the last byte read into the buffer
    bool drained;      // the file has given its last byte
    uint32_t line;     // 1-based number of the line that cur is on
};

// The size the buffer starts with; it grows only for a longer single token.
// A build may set a smaller one (the fuzz target does, so that refills
// happen within every input).
#ifndef KEL_SCAN_BUFFER_SIZE
#define KEL_SCAN_BUFFER_SIZE (1 << 20)
#endif
inline constexpr size_t KEL_SCAN_BUFFER_BYTES = size_t(KEL_SCAN_BUFFER_SIZE);

// The four forms of a face's vertex references, decided by its first one.
enum KelFaceForm {
    KEL_FORM_V,    // "%d"        vertex
    KEL_FORM_VT,   // "%d/%d"     vertex, texture coordinate
    KEL_FORM_VTN,  // "%d/%d/%d"  vertex, texture coordinate, normal
    KEL_FORM_VN    // "%d//%d"    vertex, normal
};

// Slots of a face reference's numbers.
enum { KEL_REF_VERTEX = 0, KEL_REF_TEXCOORD = 1, KEL_REF_NORMAL = 2 };

// Starts at the file's start with a buffer of `capacity` bytes (at least 1).
void kelScanOpen(KelScanner* scanner, std::FILE* file, size_t capacity = KEL_SCAN_BUFFER_BYTES);
void kelScanRewind(KelScanner* scanner);   // back to the start, line 1
void kelScanClose(KelScanner* scanner);    // frees the buffer; the file stays open

// Skips white space and reads the word after it. False at the end of the file.
bool kelScanWord(KelScanner* scanner, KelSpan* word);

// Skips up to and including the next line feed, or to the end of the file.
void kelScanSkipLine(KelScanner* scanner);

// Reads up to the next line feed and consumes it. The span holds the line's
// characters without the line feed and without carriage returns before it.
KelSpan kelScanRestOfLine(KelScanner* scanner);

// Numbers from the stream; false (nothing read) when none is there.
bool kelScanFloat(KelScanner* scanner, float* value);
bool kelScanInt(KelScanner* scanner, int64_t* value);

// Consumes the next byte when it is `c`; skips nothing before it.
bool kelScanChar(KelScanner* scanner, char c);

// The form of a face whose first reference is `word`: it contains "//", or
// three numbers read from it as "%d/%d/%d", or two as "%d/%d", or none.
KelFaceForm kelFaceForm(KelSpan word);

// Reads one reference in the form's pattern, from a word or from the stream,
// into index[KEL_REF_*] in pattern order, and returns how many numbers it
// converted. Numbers not converted leave their slots as they were. With a
// null `index` the numbers are only measured, which is all counting needs.
int kelParseReference(KelSpan word, KelFaceForm form, int64_t index[3]);
int kelScanReference(KelScanner* scanner, KelFaceForm form, int64_t index[3]);

// The span without the blanks, tabs and carriage returns around it.
KelSpan kelTrimBlanks(KelSpan text);
