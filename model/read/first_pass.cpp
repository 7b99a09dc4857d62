// The counting pass over a chunk: counts its vertices, normals, texture
// coordinates and triangles, and notes its group, "mtllib" and "usemtl"
// lines for the replay in file order (layout.cpp). It stops at a word of
// "v" that is none of v, vn, vt and vp, which ends the read.
#include "read_obj.h"

#include <cstdlib>
#include <cstring>

namespace kelread {
namespace {

// A face counts one triangle for its first three references, whether they
// read or not, and one more for each further reference that reads. For
// kelLoadOBJ (`skipsShort`) a face of fewer than three readable references
// counts none: the filling pass skips it.
uint64_t countFace(KelScanner* scanner, bool skipsShort)
{
    KelFaceForm form = KEL_FORM_V;
    if (const size_t corners = kelCountSimpleFace(scanner, &form))
        return corners > 2 ? corners - 2 : skipsShort ? 0 : 1;
    KelSpan first;
    int readable = 0;
    if (kelScanWord(scanner, &first)) {
        form = kelFaceForm(first);
        int64_t scratch[3] = {0, 0, 0};
        readable += skipsShort && kelParseReference(first, form, scratch) > 0;
    }
    readable += kelSkipReference(scanner, form);
    readable += kelSkipReference(scanner, form);
    uint64_t triangles = 1;
    while (kelSkipReference(scanner, form))
        triangles++;
    if (skipsShort && readable + int(triangles - 1) < 3)
        return 0;
    return triangles;
}

// In windows: the last "usemtl" line's rest as a copy of the chunk's own,
// in place of the one before, which the replay reads after the window
// moved on. False when memory runs out.
bool keepMaterial(Chunk* chunk)
{
    char* copy = static_cast<char*>(kelTryAlloc(chunk->lastMaterial.length + 1, 1));
    if (!copy)
        return false;
    std::memcpy(copy, chunk->lastMaterial.text, chunk->lastMaterial.length);
    copy[chunk->lastMaterial.length] = '\n';
    std::free(chunk->materialCopy);
    chunk->materialCopy = copy;
    chunk->lastMaterial.text = copy;
    return true;
}

}  // namespace

void kelFirstPass(Read* read, Chunk* chunk, bool callingThread)
{
    Walk walk = startWalk(read, *chunk, 1, callingThread);
    KelScanner* scanner = &walk.scanner;
    uint64_t* stretch = &chunk->leadTriangles;
    bool consistent = false;
    for (;;) {
        if (!nextWordStarts(*chunk, scanner, &consistent)) {
            // A file read in windows: the pass goes on in the next one.
            if (chunk->window && consistent && slideWindow(read, chunk, &walk))
                continue;
            break;
        }
        if (!walk.step())
            return;
        KelSpan word;
        kelScanKeyword(scanner, &word);
        switch (classify(word)) {
        case WORD_V:
            chunk->vertices++;
            kelScanSkipLine(scanner);
            break;
        case WORD_VN:
            chunk->normals++;
            kelScanSkipLine(scanner);
            break;
        case WORD_VT:
            chunk->texcoords++;
            kelScanSkipLine(scanner);
            break;
        case WORD_V_UNKNOWN:
            chunk->fatal = true;
            chunk->fatalWord = word;
            if (!keepSpan(chunk, &chunk->fatalWord)) {
                chunk->outOfMemory = true;
                return;
            }
            chunk->fatalLine = scanner->line;
            chunk->consistent = true;
            chunk->lines = scanner->line - 1;
            walk.finish(chunk->end);
            return;
        case WORD_F: {
            const uint64_t triangles = countFace(scanner, !read->context->exits);
            chunk->triangles += triangles;
            *stretch += triangles;
            break;
        }
        case WORD_G: {
            const uint64_t at = placeOf(*read, *chunk, word.text);
            KelSpan name = kelScanRestOfLine(scanner);
            if (!keepSpan(chunk, &name) || !chunk->groups.push(GroupEvent{at, name, 0, 0, 0})) {
                chunk->outOfMemory = true;
                return;
            }
            stretch = &chunk->groups.items[chunk->groups.count - 1].triangles;
            break;
        }
        case WORD_MTLLIB: {
            const uint32_t line = scanner->line;
            KelSpan rest = kelScanRestOfLine(scanner);
            if (!keepSpan(chunk, &rest) || !chunk->libraries.push(LibraryEvent{rest, line})) {
                chunk->outOfMemory = true;
                return;
            }
            break;
        }
        case WORD_L:
        case WORD_P: countElement(chunk, scanner, classify(word)); break;
        case WORD_USEMTL:
            chunk->usesMaterial = true;
            chunk->lastMaterial = kelScanRestOfLine(scanner);
            chunk->lastMaterialAt = placeOf(*read, *chunk, chunk->lastMaterial.text);
            if (chunk->window && !keepMaterial(chunk)) {
                chunk->outOfMemory = true;
                return;
            }
            break;
        default:  // "#", "vp" and every other word
            kelScanSkipLine(scanner);
            break;
        }
    }
    chunk->consistent = consistent;
    chunk->lines = scanner->line - 1;
    walk.finish(chunk->end);
}

}  // namespace kelread
