// The vertex references of faces: one at a time in the four forms ("%d",
// "%d/%d", "%d/%d/%d", "%d//%d"), as sscanf reads them from a word or from
// the text, and the references of a simple face all at once, converted,
// or stored as the records of a triangle or of a quad's fan, through the
// kernel in use (kernels/; the count of a simple face is the base kernel's,
// in kernels/base.cpp).
#include "kernels/kernel.h"

#include "kel.h"

#include <atomic>
#include <cstring>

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

KelFaceForm kelscan::kelFaceForm(KelSpan word)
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

int kelscan::kelParseReference(KelSpan word, KelFaceForm form, int64_t index[3])
{
    WordCursor in{word.text, word.text + word.length};
    return readReference(in, form, index);
}

int kelscan::kelScanReference(KelScanner* s, KelFaceForm form, int64_t index[3])
{
    if (!skipSpace(s))
        return 0;
    TextCursor in{s};
    return readReference(in, form, index);
}

bool kelscan::kelSkipReference(KelScanner* s, KelFaceForm form)
{
    if (!skipSpace(s))
        return false;
    TextCursor in{s};
    return readReference(in, form, nullptr) > 0;
}

namespace {

// Whether kelScanSimpleQuad takes quads (always, but in tests that read
// them through the general path).
std::atomic<bool> quadsTaken{true};

}  // namespace

size_t kelscan::kelScanSimpleFace(KelScanner* s, KelFaceForm* form, int64_t* numbers, size_t capacity)
{
    Shape first = SHAPE_NONE;
    size_t count = 0;
    const char* p = s->cur;
    Verdict verdict = kernel().face(s->cur, s->end, &first, &count, numbers, capacity, &p);
    if (verdict == LEAVE)
        verdict = BASE_KERNEL.face(s->cur, s->end, &first, &count, numbers, capacity, &p);
    return verdict == SIMPLE ? finishSimpleFace(s, p, first, count, form) : 0;
}

bool kelscan::kelScanSimpleTriangle(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle* triangle)
{
    Verdict verdict = kernel().triangle(s, limit, material, triangle);
    if (verdict == LEAVE)
        verdict = BASE_KERNEL.triangle(s, limit, material, triangle);
    return verdict == SIMPLE;
}

bool kelscan::kelScanSimpleQuad(KelScanner* s, const uint32_t limit[3], uint32_t material, KelTriangle triangles[2])
{
    if (!quadsTaken.load(std::memory_order_relaxed))
        return false;
    Verdict verdict = kernel().quad(s, limit, material, triangles);
    if (verdict == LEAVE)
        verdict = BASE_KERNEL.quad(s, limit, material, triangles);
    return verdict == SIMPLE;
}

bool kelscan::kelSetQuadFacesForTesting(bool take)
{
    return quadsTaken.exchange(take);
}
