// Objects, smoothing groups, lines and points: the "o", "s", "l" and "p"
// lines of both passes. The counting pass counts each chunk's "l" and "p"
// statements and their words, the replay places them, and the filling pass
// stores them in the chunk's slice as faces are stored, noting its "o" and
// "s" lines at the elements stored before them. After the filling pass the
// notes of every chunk, in file order, become the model's objects and
// smoothing changes. A statement skipped in a chunk leaves its slice short,
// so the chunk disagrees with its counting pass and the text is read again
// whole, which gives the reading's result by definition.
#include "read_obj.h"

#include "messages.h"

#include <algorithm>
#include <cstring>

namespace kelread {
namespace {

// The object of the elements before the first "o" line of a file that has one.
constexpr char LEADING_OBJECT[] = "default";

// The words of a statement's rest of line, read as a text of its own.
KelScanner wordsOf(KelSpan rest, uint32_t line)
{
    KelScanner words;
    kelScanStart(&words, rest.text, rest.text + rest.length, line);
    return words;
}

// The words of an "l" or "p" statement: its rest of line up to a "#",
// which starts a comment there as it ends a face, blank before it or not.
KelScanner statementWords(KelScanner* scanner)
{
    const uint32_t line = scanner->line;
    KelSpan rest = kelScanRestOfLine(scanner);
    if (const void* comment = std::memchr(rest.text, '#', rest.length))
        rest.length = size_t(static_cast<const char*>(comment) - rest.text);
    return wordsOf(rest, line);
}

// A whole word of an optional sign and decimal digits.
bool wholeIndex(KelScanner* scanner, const char* end, int64_t* value)
{
    return kelScanInt(scanner, value) && (scanner->cur == end || *scanner->cur == '/');
}

// Resolves a read index against the `met` elements before the statement
// (negative ones count back from the last) and checks it against `count`.
bool resolve(int64_t read, uint64_t met, uint32_t count, uint32_t* stored)
{
    const int64_t index = read < 0 ? int64_t(met) + 1 + read : read;
    if (index < 1 || index > int64_t(count))
        return false;
    *stored = uint32_t(index);
    return true;
}

// One corner "v" or "v/vt" of a line, or one point "v". A texture index in
// a file without vt lines could name nothing: as a face's, it is left out
// (0) whatever its number, and *dropped is set.
bool readCorner(KelScanner* words, KelSpan word, bool texture, const KelModel* model, uint64_t vertices,
                uint64_t texcoords, uint32_t* vertex, uint32_t* texcoord, bool* dropped)
{
    KelScanner in;
    const char* end = word.text + word.length;
    kelScanStart(&in, word.text, end, words->line);
    int64_t v = 0, t = 0;
    if (!wholeIndex(&in, end, &v) || !resolve(v, vertices, model->vertexcount, vertex))
        return false;
    *texcoord = 0;
    if (in.cur == end)
        return true;
    if (!texture || !kelScanChar(&in, '/') || !wholeIndex(&in, end, &t) || in.cur != end)
        return false;
    if (!model->texcoords) {
        *dropped = true;
        return true;
    }
    return resolve(t, texcoords, model->texcoordcount, texcoord);
}

void warn(Read* read, Chunk* chunk, const char* readObj, const char* load, uint32_t line)
{
    const KelReadContext* context = read->context;
    const bool logged = context->exits ? kelLogf(&chunk->log, KEL_LOG_STDOUT, line, readObj, line)
                                       : kelLogf(&chunk->log, KEL_LOG_WARNING, line, load, context->label, line);
    if (!logged)
        read->outOfMemory = true;
}

void storeLine(Read* read, Chunk* chunk, KelScanner* scanner, uint64_t vertices, uint64_t texcoords, uint32_t material)
{
    KelModel* model = read->model;
    ElementCursor& at = chunk->elements;
    const uint32_t line = scanner->line;
    KelScanner words = statementWords(scanner);
    const uint32_t first = at.corner;
    uint32_t count = 0;
    bool valid = true, dropped = false;
    KelSpan word;
    while (kelScanWord(&words, &word)) {
        uint32_t vertex, texcoord;
        if (!readCorner(&words, word, true, model, vertices, texcoords, &vertex, &texcoord, &dropped)) {
            valid = false;
            continue;
        }
        if (valid && at.corner < at.cornerLimit) {
            model->linevertexidx[at.corner] = vertex;
            model->linetexcoordidx[at.corner] = texcoord;
            at.corner++;
        }
        count++;
    }
    if (!valid || count < 2) {
        warn(read, chunk, valid ? kelmsg::readObjShortLine : kelmsg::readObjBadLine,
             valid ? kelmsg::loadShortLine : kelmsg::loadBadLine, line);
        at.corner = first;
        return;
    }
    if (at.corner - first != count || at.line >= at.lineLimit) {
        chunk->disagrees = true;  // more than the counting pass counted
        at.corner = first;
        return;
    }
    model->lines[at.line++] = KelElement{first, count, material};
    if (dropped)
        warn(read, chunk, kelmsg::readObjLineTexcoordsDropped, kelmsg::loadLineTexcoordsDropped, line);
}

void storePoints(Read* read, Chunk* chunk, KelScanner* scanner, uint64_t vertices, uint32_t material)
{
    KelModel* model = read->model;
    ElementCursor& at = chunk->elements;
    const uint32_t line = scanner->line;
    KelScanner words = statementWords(scanner);
    const uint32_t first = at.point;
    uint32_t given = 0;
    bool bad = false;
    KelSpan word;
    while (kelScanWord(&words, &word)) {
        given++;
        uint32_t vertex, texcoord;
        bool dropped = false;  // points have no texture indices: "v/vt" is a bad point
        if (!readCorner(&words, word, false, model, vertices, 0, &vertex, &texcoord, &dropped)) {
            bad = true;
            continue;
        }
        if (at.point >= at.pointLimit) {
            chunk->disagrees = true;
            continue;
        }
        model->pointvertexidx[at.point++] = vertex;
    }
    if (bad)
        warn(read, chunk, kelmsg::readObjBadPoint, kelmsg::loadBadPoint, line);
    if (given == 0)
        warn(read, chunk, kelmsg::readObjEmptyPoints, kelmsg::loadEmptyPoints, line);
    if (at.point == first)
        return;
    if (at.pointset >= at.pointsetLimit) {
        chunk->disagrees = true;
        at.point = first;
        return;
    }
    model->pointsets[at.pointset++] = KelElement{first, at.point - first, material};
}

// The smoothing changes of every chunk in order, without those that cover
// no triangle or repeat the group in force.
bool buildSmoothing(Read* read)
{
    KelModel* model = read->model;
    size_t events = 0;
    for (size_t k = 0; k < read->chunkCount; k++)
        events += read->chunks[k].smoothing.count;
    if (events == 0)
        return true;
    KelSmoothing* runs = static_cast<KelSmoothing*>(kelTryAlloc(events, sizeof(KelSmoothing)));
    if (!runs)
        return false;
    uint32_t count = 0;
    for (size_t k = 0; k < read->chunkCount; k++)
        for (size_t i = 0; i < read->chunks[k].smoothing.count; i++) {
            const SmoothingEvent& event = read->chunks[k].smoothing.items[i];
            while (count > 0 && runs[count - 1].firsttriangle >= event.triangle)
                count--;
            const uint32_t inForce = count > 0 ? runs[count - 1].group : 0;
            if (event.group != inForce)
                runs[count++] = KelSmoothing{event.triangle, event.group};
        }
    while (count > 0 && runs[count - 1].firsttriangle >= model->trianglecount)
        count--;
    if (count == 0) {
        std::free(runs);
        return true;
    }
    model->smoothing = runs;
    model->smoothingcount = count;
    return true;
}

// The objects of every chunk's "o" lines in order, with "default" before
// the first when elements come before it; objects that hold nothing are
// left out.
bool buildObjects(Read* read)
{
    KelModel* model = read->model;
    size_t events = 0;
    for (size_t k = 0; k < read->chunkCount; k++)
        events += read->chunks[k].objects.count;
    if (events == 0)
        return true;
    KelObject* objects = static_cast<KelObject*>(kelTryAlloc(events + 1, sizeof(KelObject)));
    if (!objects)
        return false;
    model->objects = objects;
    model->objectcount = 0;
    // Each object ends where the next begins; the last at the ends of the arrays.
    auto add = [&](KelSpan name, bool copy, const ObjectEvent& from, const ObjectEvent& to) {
        if (from.triangle == to.triangle && from.line == to.line && from.pointset == to.pointset)
            return true;
        char* text = copy ? kelCopyLine(name, true) : kelTryCopy(LEADING_OBJECT, sizeof LEADING_OBJECT - 1);
        if (!text)
            return false;
        objects[model->objectcount++] = KelObject{text,
                                                  from.triangle,
                                                  to.triangle - from.triangle,
                                                  from.line,
                                                  to.line - from.line,
                                                  from.pointset,
                                                  to.pointset - from.pointset};
        return true;
    };
    const ObjectEvent end{{}, model->trianglecount, model->linecount, model->pointsetcount};
    ObjectEvent previous{{}, 0, 0, 0};
    bool named = false;
    for (size_t k = 0; k < read->chunkCount; k++)
        for (size_t i = 0; i < read->chunks[k].objects.count; i++) {
            const ObjectEvent& event = read->chunks[k].objects.items[i];
            if (!add(previous.name, named, previous, event))
                return false;
            previous = event;
            named = true;
        }
    if (!add(previous.name, named, previous, end))
        return false;
    if (model->objectcount == 0) {
        std::free(model->objects);
        model->objects = nullptr;
    }
    return true;
}

template <typename T>
void shrink(T** array, uint32_t count)
{
    if (*array && count > 0)
        if (void* smaller = std::realloc(*array, sizeof(T) * count))
            *array = static_cast<T*>(smaller);
    if (count == 0) {
        std::free(*array);
        *array = nullptr;
    }
}

}  // namespace

void countElement(Chunk* chunk, KelScanner* scanner, Keyword keyword)
{
    KelScanner words = statementWords(scanner);
    uint64_t count = 0;
    KelSpan word;
    while (kelScanWord(&words, &word))
        count++;
    if (keyword == WORD_L) {
        chunk->polylines++;
        chunk->polylineCorners += count;
    } else {
        chunk->pointsets++;
        chunk->points += count;
    }
}

void placeElements(Chunk* chunk, Chunk* totals)
{
    chunk->polylineBase = totals->polylines;
    chunk->polylineCornerBase = totals->polylineCorners;
    chunk->pointsetBase = totals->pointsets;
    chunk->pointBase = totals->points;
    totals->polylines += chunk->polylines;
    totals->polylineCorners += chunk->polylineCorners;
    totals->pointsets += chunk->pointsets;
    totals->points += chunk->points;
}

KelResult sizeElements(Read* read, const Chunk& totals)
{
    KelModel* model = read->model;
    KelResult result = checkCount(read, totals.polylines, "lines", &model->linecount);
    if (result == KEL_OK)
        result = checkCount(read, totals.polylineCorners, "line corners", &model->linecornercount);
    if (result == KEL_OK)
        result = checkCount(read, totals.pointsets, "point statements", &model->pointsetcount);
    if (result == KEL_OK)
        result = checkCount(read, totals.points, "points", &model->pointcount);
    return result;
}

KelResult allocateElements(Read* read)
{
    KelModel* model = read->model;
    bool allocated = true;
    if (model->linecount > 0) {
        model->lines = static_cast<KelElement*>(kelTryAlloc(model->linecount, sizeof(KelElement)));
        model->linevertexidx = static_cast<uint32_t*>(kelTryAlloc(model->linecornercount, sizeof(uint32_t)));
        model->linetexcoordidx = static_cast<uint32_t*>(kelTryAlloc(model->linecornercount, sizeof(uint32_t)));
        allocated = model->lines && model->linevertexidx && model->linetexcoordidx;
    }
    if (model->pointsetcount > 0 && allocated) {
        model->pointsets = static_cast<KelElement*>(kelTryAlloc(model->pointsetcount, sizeof(KelElement)));
        model->pointvertexidx = static_cast<uint32_t*>(kelTryAlloc(model->pointcount, sizeof(uint32_t)));
        allocated = model->pointsets && model->pointvertexidx;
    }
    return allocated ? KEL_OK : kelFailMemory(read->context, &read->log);
}

void startElements(const Read& read, Chunk* chunk)
{
    const KelModel* model = read.model;
    ElementCursor& at = chunk->elements;
    auto clamp = [](uint64_t value, uint32_t count) { return uint32_t(std::min<uint64_t>(value, count)); };
    at.line = clamp(chunk->polylineBase, model->linecount);
    at.corner = clamp(chunk->polylineCornerBase, model->linecornercount);
    at.pointset = clamp(chunk->pointsetBase, model->pointsetcount);
    at.point = clamp(chunk->pointBase, model->pointcount);
    if (read.chunked) {
        at.lineLimit = clamp(chunk->polylineBase + chunk->polylines, model->linecount);
        at.cornerLimit = clamp(chunk->polylineCornerBase + chunk->polylineCorners, model->linecornercount);
        at.pointsetLimit = clamp(chunk->pointsetBase + chunk->pointsets, model->pointsetcount);
        at.pointLimit = clamp(chunk->pointBase + chunk->points, model->pointcount);
    } else {
        at.lineLimit = model->linecount;
        at.cornerLimit = model->linecornercount;
        at.pointsetLimit = model->pointsetcount;
        at.pointLimit = model->pointcount;
    }
}

void readObject(Chunk* chunk, KelScanner* scanner, uint32_t triangle)
{
    KelSpan name = kelScanRestOfLine(scanner);
    if (chunk->window) {
        // The window moves on before the objects are made.
        char* copy = kelTryCopy(name.text, name.length);
        if (!copy || !chunk->names.push(copy)) {
            std::free(copy);
            chunk->outOfMemory = true;
            return;
        }
        name.text = copy;
    }
    const ElementCursor& at = chunk->elements;
    if (!chunk->objects.push(ObjectEvent{name, triangle, at.line, at.pointset}))
        chunk->outOfMemory = true;
}

void readSmoothing(Read* read, Chunk* chunk, KelScanner* scanner, uint32_t triangle)
{
    const uint32_t line = scanner->line;
    KelScanner words = wordsOf(kelScanRestOfLine(scanner), line);
    KelSpan word{"", 0};
    kelScanWord(&words, &word);
    uint64_t group = 0;
    bool valid = word.length > 0 && word.length <= 10;
    if (isWord(word, "off", 3)) {
        group = 0;
    } else {
        for (size_t i = 0; i < word.length && valid; i++) {
            valid = word.text[i] >= '0' && word.text[i] <= '9';
            group = group * 10 + uint64_t(word.text[i] - '0');
        }
        valid = valid && group <= UINT32_MAX;
    }
    if (!valid) {
        char* text = kelCopyForMessage(word, false);
        const KelReadContext* context = read->context;
        const bool logged = text && (context->exits ? kelLogf(&chunk->log, KEL_LOG_STDOUT, line,
                                                              kelmsg::readObjBadSmoothing, line, text)
                                                    : kelLogf(&chunk->log, KEL_LOG_WARNING, line,
                                                              kelmsg::loadBadSmoothing, context->label, line, text));
        std::free(text);
        if (!logged)
            read->outOfMemory = true;
        return;
    }
    if (!chunk->smoothing.push(SmoothingEvent{triangle, uint32_t(group)}))
        read->outOfMemory = true;
}

void readElement(Read* read, Chunk* chunk, KelScanner* scanner, Keyword keyword, uint64_t vertices, uint64_t texcoords,
                 uint32_t material)
{
    if (keyword == WORD_L)
        storeLine(read, chunk, scanner, vertices, texcoords, material);
    else
        storePoints(read, chunk, scanner, vertices, material);
}

bool elementsAgree(const Chunk& chunk)
{
    const ElementCursor& at = chunk.elements;
    return at.line == chunk.polylineBase + chunk.polylines &&
           at.corner == chunk.polylineCornerBase + chunk.polylineCorners &&
           at.pointset == chunk.pointsetBase + chunk.pointsets && at.point == chunk.pointBase + chunk.points;
}

KelResult finishElements(Read* read)
{
    KelModel* model = read->model;
    for (size_t k = 0; k < read->chunkCount; k++)
        if (read->chunks[k].outOfMemory)
            return KEL_ERROR_MEMORY;
    if (!read->chunked && read->chunkCount == 1) {
        const ElementCursor& at = read->chunks[0].elements;
        model->linecount = at.line;
        model->linecornercount = at.corner;
        model->pointsetcount = at.pointset;
        model->pointcount = at.point;
    }
    shrink(&model->lines, model->linecount);
    shrink(&model->linevertexidx, model->linecornercount);
    shrink(&model->linetexcoordidx, model->linecornercount);
    shrink(&model->pointsets, model->pointsetcount);
    shrink(&model->pointvertexidx, model->pointcount);
    // Texture indices are kept only where some corner has one.
    bool textured = false;
    for (uint32_t i = 0; i < model->linecornercount && !textured; i++)
        textured = model->linetexcoordidx[i] != 0;
    if (!textured) {
        std::free(model->linetexcoordidx);
        model->linetexcoordidx = nullptr;
    }
    return buildObjects(read) && buildSmoothing(read) ? KEL_OK : KEL_ERROR_MEMORY;
}

}  // namespace kelread
