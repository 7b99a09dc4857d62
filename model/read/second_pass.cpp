// The filling pass over a chunk: reads its vertices, normals, texture
// coordinates, faces, groups and materials into the slices of the model's
// arrays that the replay gave it (layout.cpp). Read whole, as one chunk, it
// is the reading itself; in a chunk it notes where it disagrees with what
// the counting pass counted, and the recipe then reads the text again whole.
// Alone, as one pass (Read::onePass), it also makes the groups and reads
// the libraries as it meets their lines, checks each index against the
// elements met so far, and gives way to the two passes wherever it could
// read otherwise than they do. The two are modes of one loop (FillMode),
// chosen once per pass.
#include "read_obj.h"

#include "messages.h"

#include <algorithm>

namespace kelread {
namespace {

// Faces of up to this many corners on one line are read at once.
constexpr size_t SIMPLE_FACE_CORNERS = 32;

// How the pass fills, decided once for the whole pass (Read::onePass) and
// given to the steps that differ as a template argument, so that the loop
// over the lines asks it of no line: into the slices the counting pass
// sized (`SLICES`), or alone, as the one pass (`ONE_PASS`).
enum class FillMode { SLICES, ONE_PASS };

// The filling pass's position in what it fills. Elements are counted as they
// are met, stored or not; what a chunk may store ends at its limits.
struct Filling {
    uint64_t vertices, normals, texcoords;
    uint64_t vertexLimit, normalLimit, texcoordLimit;
    uint32_t triangle;  // next triangle record
    uint32_t triangleLimit;
    size_t nextGroup = 0;  // the chunk's next group event
    uint32_t group =
        UINT32_MAX;  // the current group's number; none when a "g" line the counting pass never met selected it
    uint32_t* list = nullptr;  // its list, filled at [at, limit)
    uint32_t at = 0, limit = 0;
    uint32_t material = 0;
};

// One pass fills arrays reserved far larger than what it stores, a page at
// a time as it goes, each page a fault of its own. At every MiB of text
// each array is given ahead of where it stands, in one call
// (kelcore::kelPrefaultPages), the pages it filled over the last MiB, twice over:
// that costs the system about a sixth less than the faults. What is made
// and never filled goes back when the arrays are cut.
struct Ahead {
    char* ready = nullptr;  // the array's pages are made up to here
    char* last = nullptr;   // where it stood at the last step
};

enum { AHEAD_VERTICES, AHEAD_NORMALS, AHEAD_TEXCOORDS, AHEAD_TRIANGLES, AHEAD_ARRAYS };

void keepAhead(Ahead* ahead, char* at, char* limit)
{
    if (!ahead->last) {
        ahead->last = ahead->ready = at;
        return;
    }
    const size_t step = size_t(at - ahead->last);
    ahead->last = at;
    char* wanted = std::min(limit, at + 2 * step);
    char* from = std::max(ahead->ready, at);
    if (wanted > from) {
        kelcore::kelPrefaultPages(from, size_t(wanted - from));
        ahead->ready = wanted;
    }
}

struct Pass {
    Read* read;
    Chunk* chunk;
    Walk walk;
    Filling fill;
    float* colors = nullptr;  // the model's, once this pass has needed them
    Ahead ahead[AHEAD_ARRAYS] = {};
    // The last face had more than three corners: in a file of quads the
    // next will too, and the triangle's fast path is not tried for it.
    bool afterPolygon = false;
};

// A step of one pass: every reserved array made ready ahead of where it
// stands (see Ahead).
void stepAhead(Pass* pass)
{
    KelModel* model = pass->read->model;
    const Filling& at = pass->fill;
    const size_t room = size_t(pass->read->reserved) + 1;
    auto vectors = [](float* array, uint64_t element, int width) {
        return reinterpret_cast<char*>(array + size_t(element) * size_t(width));
    };
    keepAhead(&pass->ahead[AHEAD_VERTICES], vectors(model->vertices, at.vertices + 1, 3),
              vectors(model->vertices, room, 3));
    keepAhead(&pass->ahead[AHEAD_NORMALS], vectors(model->normals, at.normals + 1, 3),
              vectors(model->normals, room, 3));
    keepAhead(&pass->ahead[AHEAD_TEXCOORDS], vectors(model->texcoords, at.texcoords + 1, 2),
              vectors(model->texcoords, room, 2));
    keepAhead(&pass->ahead[AHEAD_TRIANGLES], reinterpret_cast<char*>(model->triangles + at.triangle),
              reinterpret_cast<char*>(model->triangles + room - 1));
}

void noteMemory(Pass* pass)
{
    pass->read->outOfMemory = true;
}

// One pass meets what it cannot read as the two passes do: what the first
// pass would have noted later in the text (an index of an element further
// on, a library after a "usemtl" line), or what needs its counts (lines,
// points, vertex colours) or ends the read (an unknown keyword). The text
// is read again in two passes, and this pass stops.
void giveWay(Pass* pass)
{
    pass->read->needsTwoPasses = true;
}

// Leaves the current stretch of a group's list, keeping how far the
// sequential pass filled it; a chunk must have filled it exactly.
void leaveStretch(Pass* pass)
{
    Filling& at = pass->fill;
    if (at.group == UINT32_MAX)
        return;
    if (pass->read->chunked) {
        if (at.at != at.limit)
            pass->chunk->disagrees = true;
    } else {
        pass->read->groups.infos.items[at.group].filled = at.at;
    }
}

void enterStretch(Pass* pass, uint32_t group, uint32_t offset, uint64_t triangles)
{
    Filling& at = pass->fill;
    at.group = group;
    const GroupInfo& info = pass->read->groups.infos.items[group];
    at.list = info.group->triangles;
    if (pass->read->chunked) {
        at.at = offset;
        at.limit = uint32_t(std::min<uint64_t>(offset + triangles, info.capacity));
    } else {
        at.at = info.filled;
        at.limit = uint32_t(info.capacity);
    }
}

bool assign(Pass* pass)
{
    if (pass->fill.group == UINT32_MAX)
        return true;
    if (pass->chunk->assignments.push(Assignment{pass->fill.group, pass->fill.material}))
        return true;
    noteMemory(pass);
    return false;
}

// A "g" line: the group the counting pass noted at this place. A "g" line it
// never met (only when the passes disagree) selects the group of that name
// if there is one, and none otherwise.
template <FillMode MODE>
void selectGroup(Pass* pass, KelSpan word)
{
    const KelSpan rest = kelScanRestOfLine(&pass->walk.scanner);
    Chunk* chunk = pass->chunk;
    leaveStretch(pass);
    if (pass->fill.nextGroup < chunk->groups.count &&
        chunk->groups.items[pass->fill.nextGroup].at == placeOf(*pass->read, *pass->chunk, word.text)) {
        const GroupEvent& event = chunk->groups.items[pass->fill.nextGroup++];
        enterStretch(pass, event.group, event.offset, event.triangles);
        assign(pass);
        return;
    }
    if constexpr (MODE == FillMode::ONE_PASS) {
        uint32_t group;
        if (!addGroup(pass->read->model, &pass->read->groups, kelCopyLine(rest, false), &group)) {
            noteMemory(pass);
            return;
        }
        enterStretch(pass, group, 0, 0);
        assign(pass);
        return;
    }
    chunk->disagrees = true;
    pass->fill.group = UINT32_MAX;
    if (pass->read->chunked)
        return;
    char* name = kelCopyLine(rest, false);
    if (!name) {
        noteMemory(pass);
        return;
    }
    const uint32_t slot = *slotOf(pass->read->groups, name);
    std::free(name);
    if (slot) {
        enterStretch(pass, slot - 1, 0, 0);
        assign(pass);
    }
}

// The material a "usemtl" line's rest names, into *material (0 when none
// has the name). A name that holds a NUL byte is no material's, whatever
// comes before it. False when none has it; *failed is set when memory runs
// out.
bool lookUpMaterial(const Read& read, KelSpan rest, uint32_t* material, bool* failed)
{
    *material = 0;
    if (std::memchr(rest.text, '\0', rest.length))
        return false;
    char* name = kelCopyLine(rest, true);
    if (!name) {
        *failed = true;
        return false;
    }
    const bool found = findMaterial(read.model, read.materials, name, material);
    std::free(name);
    return found;
}

template <FillMode MODE>
void useMaterial(Pass* pass)
{
    KelScanner* scanner = &pass->walk.scanner;
    const uint32_t line = scanner->line;
    const KelSpan rest = kelScanRestOfLine(scanner);
    pass->chunk->fillUsesMaterial = true;
    pass->chunk->fillMaterial = placeOf(*pass->read, *pass->chunk, rest.text);
    Read* read = pass->read;
    if constexpr (MODE == FillMode::ONE_PASS)
        read->usedMaterial = true;
    bool failed = false;
    if (!lookUpMaterial(*read, rest, &pass->fill.material, &failed)) {
        if (failed) {
            noteMemory(pass);
            return;
        }
        const KelReadContext* context = read->context;
        char* shown = kelCopyForMessage(rest, true);
        const bool logged = shown &&
                            (context->exits
                                 ? kelLogf(&pass->chunk->log, KEL_LOG_STDOUT, line, kelmsg::findMaterialMissing, shown)
                                 : kelLogf(&pass->chunk->log, KEL_LOG_WARNING, line, kelmsg::loadMissingMaterial,
                                           context->label, line, shown));
        std::free(shown);
        if (!logged)
            noteMemory(pass);
    }
    assign(pass);
}

// After the numbers of a "v", "vn" or "vt" line the filling pass reads on
// at the next word, where the counting pass went on at the next line: a
// statement that stands between (after too many numbers) is one the two
// passes read otherwise than one pass, unless it is one the filling pass
// alone reads.
bool statementAfterTheNumbers(const KelScanner& scanner)
{
    const char* p = scanner.cur;
    if (p >= scanner.end || *p == '\n' || (*p == '\r' && p + 1 < scanner.end && p[1] == '\n'))
        return false;
    KelScanner nextLine = scanner;
    kelScanSkipLine(&nextLine);
    KelScanner next = scanner;
    if (!kelScanToWord(&next) || next.cur >= nextLine.cur)
        return false;
    KelSpan word;
    kelScanKeyword(&next, &word);
    switch (classify(word)) {
    case WORD_OTHER:
    case WORD_VP:
    case WORD_USEMTL:
    case WORD_O:
    case WORD_S: return false;
    default: return true;
    }
}

// Two passes, after a "v", "vn" or "vt" line that did not end at its
// numbers: a statement after them is one the counting pass did not count, and
// the passes disagree (a chunk is read again whole; a text read whole keeps
// what the counting pass's counts hold).
void checkAfterTheNumbers(Pass* pass)
{
    const KelScanner& scanner = pass->walk.scanner;
    if (scanner.cur[-1] != '\n' && statementAfterTheNumbers(scanner))
        pass->chunk->disagrees = true;
}

// One pass, after a "v", "vn" or "vt" line: the model's count of that kind
// follows the elements met, which every later index is checked against;
// and a statement after the numbers gives way.
void metVector(Pass* pass, uint32_t* count, uint64_t met)
{
    *count = uint32_t(met);
    if (statementAfterTheNumbers(pass->walk.scanner))
        giveWay(pass);
}

// An "mtllib" line: read by the counting pass, or by one pass now. A library
// after a "usemtl" line would have been read before it.
template <FillMode MODE>
void libraryLine(Pass* pass)
{
    KelScanner* scanner = &pass->walk.scanner;
    Read* read = pass->read;
    if constexpr (MODE == FillMode::SLICES) {
        kelScanSkipLine(scanner);
        return;
    }
    if (read->usedMaterial) {
        giveWay(pass);
        return;
    }
    const uint32_t line = scanner->line;
    const KelResult result = readLibraryNow(read, kelScanRestOfLine(scanner), line);
    if (result != KEL_OK)
        read->passResult = result;
}

// The colour array, made at the first vertex with a colour: white for every
// vertex, slot 0 zero.
float* colors(Read* read)
{
    std::lock_guard<std::mutex> hold(read->colorLock);
    KelModel* model = read->model;
    if (!model->colors) {
        float* array = kelTryVectors(model->vertexcount, 3);
        if (!array)
            return nullptr;
        std::fill(array + 3, array + 3 * (size_t(model->vertexcount) + 1), 1.0f);
        model->colors = array;
    }
    return model->colors;
}

// Reads up to `width` floats into the next element of `array` while there is
// room for it, and returns how many it read. Numbers the line lacks are 0.
int fillVector(KelScanner* scanner, float* array, uint64_t limit, uint64_t* met, int width)
{
    float scratch[3];
    ++*met;
    float* value = *met <= limit ? array + size_t(*met) * size_t(width) : scratch;
    const int numbers = kelScanFloats(scanner, value, width);
    for (int read = numbers; read < width; read++)
        value[read] = 0.0f;
    return numbers;
}

// Skips the rest of the line up to its line feed, where the pass's loop
// goes on as after a line read whole.
void skipToLineFeed(KelScanner* scanner)
{
    kelScanSkipLine(scanner);
    if (scanner->cur[-1] == '\n') {
        scanner->cur--;
        scanner->line--;
    }
}

// After a "v", "vn" or "vt" line that gave fewer numbers than its element
// has, for kelLoadOBJ, a word on the line where the next number should
// stand is one that does not convert. It and the numbers after it read as
// 0, as they always have; the warning names it, and the rest of the line
// is skipped as it would be when read as the next word: the scanner stops
// at the line's feed, where a line read whole stops. Out of the pass's
// loop: a sound line never comes here.
[[gnu::noinline, gnu::cold]] void checkNumbers(Pass* pass)
{
    KelScanner* scanner = &pass->walk.scanner;
    KelSpan word;
    const uint32_t line = scanner->line;
    if (pass->read->context->exits || !wordLeftOnLine(*scanner, line, &word))
        return;
    skipToLineFeed(scanner);
    if (!logUnread(pass->read, pass->chunk, kelmsg::loadBadNumber, line, &word))
        noteMemory(pass);
}

// A vertex, and its colour when three more numbers stand on the line of its
// last coordinate; the rest of that line is then skipped, as a line whose
// fourth number is read as a word is.
template <FillMode MODE>
void fillVertex(Pass* pass)
{
    KelScanner* scanner = &pass->walk.scanner;
    Filling& at = pass->fill;
    const int numbers = fillVector(scanner, pass->read->model->vertices, at.vertexLimit, &at.vertices, 3);
    if (*scanner->cur == '\n')  // the common line, ended after its three numbers
        return;
    if (numbers < 3) {
        checkNumbers(pass);
        return;
    }
    const KelScanner before = *scanner;
    float colour[3];
    for (int i = 0; i < 3; i++)
        if (!kelScanFloatOnLine(scanner, &colour[i])) {
            *scanner = before;
            return;
        }
    kelScanSkipLine(scanner);
    if constexpr (MODE == FillMode::ONE_PASS) {
        giveWay(pass);
        return;
    }
    if (at.vertices > at.vertexLimit)
        return;
    if (!pass->colors)
        pass->colors = colors(pass->read);
    if (!pass->colors) {
        noteMemory(pass);
        return;
    }
    std::memcpy(pass->colors + 3 * size_t(at.vertices), colour, sizeof colour);
}

// One corner of a face, its indices resolved and checked.
struct Corner {
    uint32_t index[3];  // KEL_REF_* slots
};

// Resolves a read index against its array: relative ones count back from the
// last element met before the face. An index into an array that exists must
// land in 1..count; one of a kind the file has no array of is left out (0),
// and the face is kept without it (see warnDroppedIndices).
bool resolveIndex(int64_t read, uint64_t met, uint32_t count, bool present, uint32_t* stored)
{
    if (!present) {
        *stored = 0;
        return true;
    }
    int64_t index = read;
    if (index < 0)
        index = (index < -int64_t(met)) ? 0 : int64_t(met) + 1 + index;
    if (index < 1 || index > int64_t(count))
        return false;
    *stored = static_cast<uint32_t>(index);
    return true;
}

bool resolveCorner(const KelModel* model, const Filling& at, KelFaceForm form, const int64_t scratch[3], Corner* corner)
{
    const bool texcoord = form == KEL_FORM_VT || form == KEL_FORM_VTN;
    const bool normal = form == KEL_FORM_VN || form == KEL_FORM_VTN;
    corner->index[KEL_REF_VERTEX] = 0;
    corner->index[KEL_REF_TEXCOORD] = 0;
    corner->index[KEL_REF_NORMAL] = 0;
    bool valid = resolveIndex(scratch[KEL_REF_VERTEX], at.vertices, model->vertexcount, true,
                              &corner->index[KEL_REF_VERTEX]);
    if (texcoord)
        valid &= resolveIndex(scratch[KEL_REF_TEXCOORD], at.texcoords, model->texcoordcount,
                              model->texcoords != nullptr, &corner->index[KEL_REF_TEXCOORD]);
    if (normal)
        valid &= resolveIndex(scratch[KEL_REF_NORMAL], at.normals, model->normalcount, model->normals != nullptr,
                              &corner->index[KEL_REF_NORMAL]);
    return valid;
}

// A face kept whose form gives texture coordinate or normal indices in a
// file without vt or vn lines: those indices, which could name nothing,
// were left out, and one warning says so.
void warnDroppedIndices(Pass* pass, KelFaceForm form, uint32_t line)
{
    const KelModel* model = pass->read->model;
    const bool texcoord = (form == KEL_FORM_VT || form == KEL_FORM_VTN) && !model->texcoords;
    const bool normal = (form == KEL_FORM_VN || form == KEL_FORM_VTN) && !model->normals;
    if (!texcoord && !normal)
        return;
    const char* kinds = texcoord && normal ? kelmsg::droppedBoth
                        : texcoord         ? kelmsg::droppedTexcoords
                                           : kelmsg::droppedNormals;
    const char* lines = texcoord && normal ? kelmsg::droppedBothLines
                        : texcoord         ? kelmsg::droppedTexcoordLines
                                           : kelmsg::droppedNormalLines;
    const KelReadContext* context = pass->read->context;
    const bool logged = context->exits ? kelLogf(&pass->chunk->log, KEL_LOG_STDOUT, line, kelmsg::readObjIndicesDropped,
                                                 line, kinds, lines)
                                       : kelLogf(&pass->chunk->log, KEL_LOG_WARNING, line, kelmsg::loadIndicesDropped,
                                                 context->label, line, kinds, lines);
    if (!logged)
        noteMemory(pass);
}

// The triangles of one face while it is read: stored as they come, taken
// back when a later corner turns out invalid.
struct FaceBuild {
    uint32_t firstTriangle;  // model position of the face's first triangle
    uint32_t firstInList;    // the group list's position before the face
    uint32_t triangles = 0;  // triangles of the face so far
    uint32_t stored = 0;     // of them stored
    bool valid = true;
};

template <FillMode MODE>
void storeTriangle(Pass* pass, FaceBuild* face, const Corner& a, const Corner& b, const Corner& c)
{
    Filling& at = pass->fill;
    face->triangles++;
    if (!face->valid || at.group == UINT32_MAX)
        return;
    if (at.triangle >= at.triangleLimit || at.at >= at.limit) {
        if (MODE == FillMode::ONE_PASS && at.triangle < at.triangleLimit) {
            if (!growGroupList(pass->read, at.group)) {
                noteMemory(pass);
                return;
            }
            const GroupInfo& info = pass->read->groups.infos.items[at.group];
            at.list = info.group->triangles;
            at.limit = uint32_t(info.capacity);
        } else {
            // More than the counting pass counted: in a chunk, its passes disagree.
            pass->chunk->disagrees = true;
            return;
        }
    }
    KelTriangle* triangle = &pass->read->model->triangles[at.triangle];
    const Corner* corners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; k++) {
        triangle->vertexidx[k] = corners[k]->index[KEL_REF_VERTEX];
        triangle->texcoordidx[k] = corners[k]->index[KEL_REF_TEXCOORD];
        triangle->normalidx[k] = corners[k]->index[KEL_REF_NORMAL];
    }
    triangle->facetidx = 0;
    triangle->material = at.material;
    at.list[at.at++] = at.triangle++;
    face->stored++;
}

void rejectFace(Filling* at, FaceBuild* face)
{
    if (!face->valid)
        return;
    face->valid = false;
    at->triangle = face->firstTriangle;
    at->at = face->firstInList;
    face->stored = 0;
}

// The common face: one triangle whose every index of its form is written
// out, positive and within its array. Then each corner resolves to its
// index as read and the face stores exactly what the general path below
// stores (one triangle, no warning, no polygon to cut); any other face
// returns false, having stored nothing, and takes the general path.
template <FillMode MODE>
bool storeSimpleTriangle(Pass* pass, FaceBuild* face, KelFaceForm form, const int64_t simple[9])
{
    const KelModel* model = pass->read->model;
    const bool texcoord = form == KEL_FORM_VT || form == KEL_FORM_VTN;
    const bool normal = form == KEL_FORM_VN || form == KEL_FORM_VTN;
    if ((texcoord && !model->texcoords) || (normal && !model->normals))
        return false;
    // An index i lies in 1..count exactly when i - 1, taken unsigned, is
    // below count: zero, negative indices and KEL_NOT_READ all wrap above.
    auto inRange = [](int64_t read, uint32_t count) { return uint64_t(read) - 1 < uint64_t(count); };
    Corner corners[3];
    bool valid = true;
    for (int k = 0; k < 3; k++) {
        const int64_t* read = simple + 3 * k;
        valid &= inRange(read[KEL_REF_VERTEX], model->vertexcount);
        corners[k].index[KEL_REF_VERTEX] = static_cast<uint32_t>(read[KEL_REF_VERTEX]);
        corners[k].index[KEL_REF_TEXCOORD] = 0;
        corners[k].index[KEL_REF_NORMAL] = 0;
        if (texcoord) {
            valid &= inRange(read[KEL_REF_TEXCOORD], model->texcoordcount);
            corners[k].index[KEL_REF_TEXCOORD] = static_cast<uint32_t>(read[KEL_REF_TEXCOORD]);
        }
        if (normal) {
            valid &= inRange(read[KEL_REF_NORMAL], model->normalcount);
            corners[k].index[KEL_REF_NORMAL] = static_cast<uint32_t>(read[KEL_REF_NORMAL]);
        }
    }
    if (!valid)
        return false;
    storeTriangle<MODE>(pass, face, corners[0], corners[1], corners[2]);
    return true;
}

// A face of fewer than three readable references, for kelLoadOBJ: skipped,
// and a word that ended it on its line with it, under one warning.
void skipShortFace(Pass* pass, FaceBuild* face, uint32_t line)
{
    rejectFace(&pass->fill, face);
    KelScanner* scanner = &pass->walk.scanner;
    KelSpan word;
    if (wordLeftOnLine(*scanner, line, &word))
        skipToLineFeed(scanner);
    if (!logUnread(pass->read, pass->chunk, kelmsg::loadShortFace, line, nullptr))
        noteMemory(pass);
}

// The common faces, stored straight into their records: a triangle, or
// after a face of more than three corners a quad, whose every index of its
// form is written out, positive and within its array, with room for its
// triangles. True when it was one: then it stored what fillFace's general
// path stores for it (its triangles, and a quad in the chunk's polygons),
// having changed nothing but the filling and that list; false, having read
// and stored nothing, for any other face. Inlined into the loop of each
// mode: it reads most faces.
[[gnu::always_inline]] inline bool fillCommonFace(Pass* pass)
{
    KelScanner* scanner = &pass->walk.scanner;
    Filling& at = pass->fill;
    const KelModel* model = pass->read->model;
    if (at.group == UINT32_MAX)
        return false;
    const uint32_t limit[3] = {model->vertexcount, model->texcoords ? model->texcoordcount : 0,
                               model->normals ? model->normalcount : 0};
    KelTriangle* triangles = pass->read->model->triangles;
    if (!pass->afterPolygon) {
        if (at.triangle >= at.triangleLimit || at.at >= at.limit ||
            !kelScanSimpleTriangle(scanner, limit, at.material, &triangles[at.triangle]))
            return false;
        at.list[at.at++] = at.triangle++;
        return true;
    }
    if (uint64_t(at.triangle) + 2 > at.triangleLimit || uint64_t(at.at) + 2 > at.limit ||
        !kelScanSimpleQuad(scanner, limit, at.material, &triangles[at.triangle]))
        return false;
    if (!pass->chunk->polygons.push(Polygon{at.triangle, 2}))
        noteMemory(pass);
    at.list[at.at++] = at.triangle++;
    at.list[at.at++] = at.triangle++;
    return true;
}

// Reads one face and stores its fan (p1 p2 p3), (p1 p3 p4), ... unless one
// of its indices lies outside its array; then the whole face is skipped
// with one warning naming its line. True when it was a common face (see
// fillCommonFace), which changes nothing but the filling and the chunk's
// polygons.
template <FillMode MODE>
bool fillFace(Pass* pass)
{
    if (fillCommonFace(pass))
        return true;
    KelScanner* scanner = &pass->walk.scanner;
    Filling& at = pass->fill;
    const KelModel* model = pass->read->model;
    const uint32_t line = scanner->line;
    FaceBuild face{at.triangle, at.at};
    int64_t scratch[3] = {0, 0, 0};

    // Most faces stand whole on their line and are read at once; any other
    // is read reference by reference. Either way a reference leaves the
    // slots it does not give as the one before left them.
    int64_t simple[3 * SIMPLE_FACE_CORNERS];
    KelFaceForm form = KEL_FORM_V;
    const size_t corners = kelScanSimpleFace(scanner, &form, simple, SIMPLE_FACE_CORNERS);
    pass->afterPolygon = corners > 3;
    if (corners == 3 && storeSimpleTriangle<MODE>(pass, &face, form, simple))
        return false;
    size_t next = 0;
    // References whose vertex index converts; the others repeat the corner
    // before them.
    int readable = 0;
    auto readReference = [&]() -> int {
        int converted = 0;
        if (corners == 0) {
            converted = kelScanReference(scanner, form, scratch);
        } else if (next < corners) {
            for (int slot = 0; slot < 3; slot++)
                if (simple[3 * next + slot] != KEL_NOT_READ) {
                    scratch[slot] = simple[3 * next + slot];
                    converted++;
                }
            next++;
        }
        readable += converted > 0;
        return converted;
    };
    if (corners > 0) {
        readReference();
    } else {
        KelSpan first;
        if (kelScanWord(scanner, &first)) {
            form = kelFaceForm(first);
            readable += kelParseReference(first, form, scratch) > 0;
        }
    }
    Corner fan[3];
    for (int k = 0; k < 3; k++) {
        if (k > 0)
            readReference();  // a failed read repeats the last corner
        if (!resolveCorner(model, at, form, scratch, &fan[k]))
            rejectFace(&at, &face);
    }
    storeTriangle<MODE>(pass, &face, fan[0], fan[1], fan[2]);

    Corner previous = fan[2];
    while (readReference() > 0) {
        Corner corner;
        if (!resolveCorner(model, at, form, scratch, &corner))
            rejectFace(&at, &face);
        storeTriangle<MODE>(pass, &face, fan[0], previous, corner);
        previous = corner;
    }
    if (readable < 3 && !pass->read->context->exits) {
        // kelLoadOBJ keeps no triangle the file did not describe: its
        // corners would repeat one another.
        skipShortFace(pass, &face, line);
        return false;
    }
    if (MODE == FillMode::ONE_PASS && !face.valid) {
        // Checked against the elements met so far: the index may name one
        // further on, which the two passes count.
        giveWay(pass);
        return false;
    }
    if (!face.valid) {
        const KelReadContext* context = pass->read->context;
        const bool logged = context->exits
                                ? kelLogf(&pass->chunk->log, KEL_LOG_STDOUT, line, kelmsg::readObjBadFace, line)
                                : kelLogf(&pass->chunk->log, KEL_LOG_WARNING, line, kelmsg::loadBadFace, context->label,
                                          line);
        if (!logged)
            noteMemory(pass);
        return false;
    }
    if (face.triangles > 1 && face.stored == face.triangles &&
        !pass->chunk->polygons.push(Polygon{face.firstTriangle, face.triangles}))
        noteMemory(pass);
    warnDroppedIndices(pass, form, line);
    return false;
}

// After a face, the next line when it is another one ("f " right after the
// line feed) that the chunk reads before its next progress step: the
// scanner then stands after its "f", as the loop would leave it.
bool nextFace(const Chunk& chunk, Walk* walk)
{
    KelScanner* scanner = &walk->scanner;
    const char* p = scanner->cur;
    if (p + 2 >= scanner->end || p + 1 >= chunk.end || p + 1 >= walk->nextReport || p[0] != '\n' || p[1] != 'f' ||
        p[2] != ' ')
        return false;
    scanner->cur = p + 2;
    scanner->line++;
    return true;
}

// The next window of a text read in windows, once the pass has read the
// window to its cut: the chunk is the new window up to its cut. False at the
// text's end, and when the file cannot be read on (the window tells why).
template <FillMode MODE>
bool nextWindow(Pass* pass)
{
    Read* read = pass->read;
    const Walk& walk = pass->walk;
    if (MODE == FillMode::ONE_PASS &&
        read->scanned + uint64_t(pass->chunk->end - walk.reported) >= read->nextWindowReport)
        stepAhead(pass);
    return slideWindow(read, pass->chunk, &pass->walk);
}

Filling startFilling(const Read& read, const Chunk& chunk)
{
    const KelModel* model = read.model;
    Filling at;
    at.vertices = chunk.vertexBase;
    at.normals = chunk.normalBase;
    at.texcoords = chunk.texcoordBase;
    at.triangle = uint32_t(std::min<uint64_t>(chunk.triangleBase, model->trianglecount));
    if (read.chunked) {
        at.vertexLimit = std::min<uint64_t>(chunk.vertexBase + chunk.vertices, model->vertexcount);
        at.normalLimit = std::min<uint64_t>(chunk.normalBase + chunk.normals, model->normalcount);
        at.texcoordLimit = std::min<uint64_t>(chunk.texcoordBase + chunk.texcoords, model->texcoordcount);
        at.triangleLimit = uint32_t(std::min<uint64_t>(chunk.triangleBase + chunk.triangles, model->trianglecount));
    } else if (read.onePass) {
        at.vertexLimit = at.normalLimit = at.texcoordLimit = read.reserved;
        at.triangleLimit = read.reserved;
    } else {
        at.vertexLimit = model->vertexcount;
        at.normalLimit = model->normalcount;
        at.texcoordLimit = model->texcoordcount;
        at.triangleLimit = model->trianglecount;
    }
    return at;
}

// The pass over the chunk in one mode. The progress steps, the window's
// sliding (nextWindow) and the steps that differ by mode are its own calls;
// the loop over the lines tests no mode.
template <FillMode MODE>
[[gnu::noinline]] void fillChunk(Read* read, Chunk* chunk, bool callingThread)
{
    constexpr bool onePass = MODE == FillMode::ONE_PASS;
    Pass pass{read, chunk, startWalk(read, *chunk, chunk->lineBase + 1, callingThread), startFilling(*read, *chunk)};
    KelModel* model = read->model;
    KelScanner* scanner = &pass.walk.scanner;
    Filling& at = pass.fill;
    enterStretch(&pass, chunk->startGroup, chunk->leadOffset, chunk->leadTriangles);
    startElements(*read, chunk);
    bool failed = false;
    if (chunk->startsWithMaterial && !lookUpMaterial(*read, chunk->startMaterial, &at.material, &failed) && failed) {
        noteMemory(&pass);
        return;
    }

    bool consistent = false;
    for (;;) {
        if (!nextWordStarts(*chunk, scanner, &consistent)) {
            if (chunk->window && consistent && nextWindow<MODE>(&pass))
                continue;
            break;
        }
        if (onePass && scanner->cur >= pass.walk.nextReport)
            stepAhead(&pass);
        if (!pass.walk.step() || read->outOfMemory || read->needsTwoPasses || read->passResult != KEL_OK)
            return;
        KelSpan word;
        kelScanKeyword(scanner, &word);
        switch (classify(word)) {
        case WORD_V:
            fillVertex<MODE>(&pass);
            if (onePass)
                metVector(&pass, &model->vertexcount, at.vertices);
            else if (*scanner->cur != '\n')
                checkAfterTheNumbers(&pass);
            break;
        case WORD_VN:
            if (fillVector(scanner, model->normals, at.normalLimit, &at.normals, 3) < 3) [[unlikely]]
                checkNumbers(&pass);
            if (onePass)
                metVector(&pass, &model->normalcount, at.normals);
            else if (*scanner->cur != '\n')
                checkAfterTheNumbers(&pass);
            break;
        case WORD_VT:
            if (fillVector(scanner, model->texcoords, at.texcoordLimit, &at.texcoords, 2) < 2) [[unlikely]]
                checkNumbers(&pass);
            if (onePass)
                metVector(&pass, &model->texcoordcount, at.texcoords);
            else if (*scanner->cur != '\n')
                checkAfterTheNumbers(&pass);
            break;
        case WORD_F:
            // A run of common faces, each on the next line, is read in
            // this loop up to the chunk's end or the next progress step.
            while (fillFace<MODE>(&pass) && nextFace(*chunk, &pass.walk)) {
            }
            break;
        case WORD_G: selectGroup<MODE>(&pass, word); break;
        case WORD_USEMTL: useMaterial<MODE>(&pass); break;
        case WORD_MTLLIB: libraryLine<MODE>(&pass); break;
        case WORD_O: readObject(chunk, scanner, at.triangle); break;
        case WORD_S: readSmoothing(read, chunk, scanner, at.triangle); break;
        case WORD_L:
        case WORD_P:
            if (onePass) {
                giveWay(&pass);
                break;
            }
            readElement(read, chunk, scanner, classify(word), at.vertices, at.texcoords, at.material);
            break;
        case WORD_V_UNKNOWN:  // ends the read, which the counting pass tells; else the passes disagree
            if (onePass) {
                giveWay(&pass);
                break;
            }
            chunk->disagrees = true;
            kelScanSkipLine(scanner);
            break;
        default:  // "#", "vp" and every other word
            skipUnread(read, chunk, scanner, word);
            break;
        }
    }
    // A window whose last statement read on past its cut (a face whose
    // first reference is the next line's word) does not end where the next
    // window begins: one pass gives way to two, and two passes over the
    // windows to the file read whole.
    if (chunk->window && !consistent) {
        if (onePass)
            giveWay(&pass);
        else
            read->overran = true;
    }
    leaveStretch(&pass);
    if (!consistent || at.nextGroup != chunk->groups.count || at.vertices != chunk->vertexBase + chunk->vertices ||
        at.normals != chunk->normalBase + chunk->normals || at.texcoords != chunk->texcoordBase + chunk->texcoords ||
        at.triangle != chunk->triangleBase + chunk->triangles || !elementsAgree(*chunk) ||
        chunk->fillUsesMaterial != chunk->usesMaterial ||
        (chunk->usesMaterial && chunk->fillMaterial != chunk->lastMaterialAt))
        chunk->disagrees = true;
    if (!read->chunked) {
        // Elements the pass did not reach (only in files whose passes
        // disagree) read as zeros rather than as whatever the heap held.
        auto zeroUnfilled = [](float* array, uint32_t count, uint64_t met, int width) {
            if (array && met < count)
                std::memset(array + size_t(met + 1) * size_t(width), 0,
                            sizeof(float) * size_t(width) * size_t(count - met));
        };
        zeroUnfilled(model->vertices, model->vertexcount, at.vertices, 3);
        zeroUnfilled(model->normals, model->normalcount, at.normals, 3);
        zeroUnfilled(model->texcoords, model->texcoordcount, at.texcoords, 2);
        model->trianglecount = at.triangle;
    }
    pass.walk.finish(chunk->end);
}

}  // namespace

void kelSecondPass(Read* read, Chunk* chunk, bool callingThread)
{
    if (read->onePass)
        fillChunk<FillMode::ONE_PASS>(read, chunk, callingThread);
    else
        fillChunk<FillMode::SLICES>(read, chunk, callingThread);
}

}  // namespace kelread
