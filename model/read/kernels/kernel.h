// The table of the tokenizer's kernels: the paths that read a whole face
// line or a vector line's floats at once, one kernel per instruction set,
// each in its file of this folder (base.cpp, avx2.cpp, avx512.cpp). The
// kernel is chosen once, at the first line a reader reads at once
// (choose.cpp): the widest the processor runs, or the one the environment
// variable KEL_KERNEL names.
//
// The base kernel reads every line: it is the scalar x86-64 (or portable)
// code, and what every other kernel must give, bit for bit. A wider kernel
// decides the lines it can at once and leaves (LEAVE) every other line to
// the base kernel, which then reads it; it never decides a line otherwise
// than the base kernel would.
//
// The counting pass's count of a face line (kelCountSimpleFace, in base.cpp)
// is the base kernel's on every processor: it classifies sixteen bytes at
// a time with SSE2, which every x86-64 processor has.
#pragma once

#include "scan_inline.h"

#include <cstdio>

struct KelTriangle;

namespace kelscan {

// The form a simple reference word has: its numbers and slashes.
enum Shape { SHAPE_NONE, SHAPE_V, SHAPE_VT, SHAPE_VTN, SHAPE_VN };

// What a kernel decides of a line: read whole (SIMPLE), no line of the
// kind asked for (NOT_SIMPLE), or left to the base kernel (LEAVE).
enum Verdict { SIMPLE, NOT_SIMPLE, LEAVE };

struct Kernel {
    const char* name;  // as KEL_KERNEL names it: "base", "avx2", "avx512"
    // Whether this processor (and its system) runs the kernel.
    bool (*runs)();
    // kelScanSimpleFace's reading from p up to the line's end: the count of
    // references, the shape of the first, their numbers (at most `capacity`
    // references, three slots each) and where they end.
    Verdict (*face)(const char* p, const char* end, Shape* first, size_t* count, int64_t* numbers, size_t capacity,
                    const char** after);
    // kelScanSimpleTriangle and kelScanSimpleQuad: SIMPLE when the records
    // of the face's fan are stored and the scanner moved past the face.
    Verdict (*triangle)(KelScanner* scanner, const uint32_t limit[3], uint32_t material, KelTriangle* triangle);
    Verdict (*quad)(KelScanner* scanner, const uint32_t limit[3], uint32_t material, KelTriangle triangles[2]);
    // kelScanFloats's `most` (2 to 4) numbers of a line at once: true when
    // it read them all; false, reading nothing, when they are to be read
    // number by number (numbers.cpp). Null: the kernel reads none at once.
    bool (*floats)(KelScanner* scanner, float* values, int most);
};

extern const Kernel BASE_KERNEL;
extern const Kernel AVX2_KERNEL;
extern const Kernel AVX512_KERNEL;

// Every kernel, the base one first and the widest last.
inline constexpr const Kernel* KERNELS[] = {&BASE_KERNEL, &AVX2_KERNEL, &AVX512_KERNEL};

// The kernel in use, chosen at the first call (choose.cpp).
const Kernel& kernel();

// The kernel KEL_KERNEL's value `name` chooses (none or empty: the widest
// this processor runs), with the warning on `warnings` when it names no
// kernel or one the processor cannot run: then the base kernel.
const Kernel* chooseKernel(const char* name, FILE* warnings);

// The end shared by every reading of a simple face: a face of `count`
// references of the shape `first` that end at p is simple when the next
// word begins with no number, so that the face ends there. Then the scanner
// moves to p; returns the count, and the face's form in *form.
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
    *form = first == SHAPE_VN    ? KEL_FORM_VN
            : first == SHAPE_VTN ? KEL_FORM_VTN
            : first == SHAPE_VT  ? KEL_FORM_VT
                                 : KEL_FORM_V;
    s->cur = p;
    return count;
}

}  // namespace kelscan
