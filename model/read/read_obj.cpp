// kelReadOBJ, and the reading core that it shares with kelLoadOBJ and
// kelLoadOBJMemory: an OBJ text in memory read in two passes.
//
// The text is cut into chunks at line starts. The first pass (kelFirstPass)
// counts each chunk's elements and notes its group, "mtllib" and "usemtl"
// lines; the notes are then replayed in file order, which creates the
// groups, reads the material libraries and places each chunk's elements,
// triangles and group-list entries by prefix sums; every array is allocated
// once at its final size; the second pass (kelSecondPass) fills each
// chunk's slice. A chunk reads as the sequential reading would exactly when
// the next word it would read begins at the next chunk's start: each chunk
// begins at a word at a line start, so by induction every chunk then reads
// as the whole text read at once. When a chunk fails that check, or its two
// passes disagree, the whole text is read again as one chunk, whose result
// is the reading's by definition. After the second pass, faces that are not
// convex are cut again. Messages are collected per chunk and shown in line
// order at the end.
#include "chunks.h"
#include "messages.h"
#include "reader.h"
#include "source.h"
#include "triangulate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The largest count of any kind of element.
constexpr uint32_t MAX_ELEMENTS = UINT32_MAX - 1;

// The progress callback is called about every this many bytes read.
constexpr size_t PROGRESS_STEP_BYTES = size_t(1) << 20;

// Texts shorter than this are read on one thread: threads would cost more
// than they give.
constexpr size_t SMALL_TEXT_BYTES = size_t(1) << 20;
// Chunks are at least this long, and about four per thread otherwise, so
// that threads that finish early find more.
constexpr size_t CHUNK_MIN_BYTES = size_t(256) << 10;
constexpr size_t CHUNKS_PER_THREAD = 4;

// Faces of up to this many corners on one line are read at once.
constexpr size_t SIMPLE_FACE_CORNERS = 32;

// ---- growable lists that report running out of memory ----------------------

template <typename T>
struct List {
    T* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    bool push(const T& item)
    {
        if (count == capacity) {
            const size_t larger = capacity ? 2 * capacity : 16;
            T* grown = static_cast<T*>(kelTryRealloc(items, larger, sizeof(T)));
            if (!grown)
                return false;
            items = grown;
            capacity = larger;
        }
        items[count++] = item;
        return true;
    }
    void release()
    {
        std::free(items);
        *this = List{};
    }
};

// ---- keywords ---------------------------------------------------------------

enum Keyword { WORD_OTHER, WORD_V, WORD_VN, WORD_VT, WORD_VP, WORD_V_UNKNOWN, WORD_F, WORD_G, WORD_MTLLIB, WORD_USEMTL };

bool isWord(KelSpan word, const char* keyword, size_t length)
{
    return word.length == length && std::memcmp(word.text, keyword, length) == 0;
}

// Keywords are whole words. Of the words beginning with "v", those that are
// none of v, vn, vt and vp are unknown tokens; every other word is a line
// the reader does not use.
Keyword classify(KelSpan word)
{
    switch (word.text[0]) {
    case 'v':
        if (word.length == 1)
            return WORD_V;
        if (word.length == 2 && word.text[1] == 'n')
            return WORD_VN;
        if (word.length == 2 && word.text[1] == 't')
            return WORD_VT;
        if (word.length == 2 && word.text[1] == 'p')
            return WORD_VP;
        return WORD_V_UNKNOWN;
    case 'f':
        return word.length == 1 || isWord(word, "fo", 2) ? WORD_F : WORD_OTHER;
    case 'g':
        return word.length == 1 ? WORD_G : WORD_OTHER;
    case 'm':
        return isWord(word, "mtllib", 6) ? WORD_MTLLIB : WORD_OTHER;
    case 'u':
        return isWord(word, "usemtl", 6) ? WORD_USEMTL : WORD_OTHER;
    default:
        return WORD_OTHER;
    }
}

// ---- what the passes note per chunk -------------------------------------------

// A "g" line the first pass met, and the triangles it counted after it, up
// to the next "g" line of its chunk.
struct GroupEvent {
    const char* at;      // the word "g" in the text
    KelSpan name;        // the rest of the line, joins included
    uint64_t triangles;
    uint32_t group;      // the group's number in creation order, set by the replay
    uint32_t offset;     // its first entry in the group's list, set by the replay
};

struct LibraryEvent {
    KelSpan rest;
    uint32_t line;       // within the chunk, from 1
};

// A group's material as a "g" or "usemtl" line set it, replayed in order.
struct Assignment {
    uint32_t group;
    uint32_t material;
};

// A face of more than three corners that was stored whole: its fan is the
// triangles first .. first + count - 1.
struct Polygon {
    uint32_t first;
    uint32_t count;
};

struct Chunk {
    const char* begin;
    const char* end;

    // First pass.
    uint64_t vertices = 0, normals = 0, texcoords = 0, triangles = 0;
    uint64_t leadTriangles = 0;    // before the chunk's first "g" line
    uint32_t lines = 0;            // line feeds read
    List<GroupEvent> groups;
    List<LibraryEvent> libraries;
    bool usesMaterial = false;     // a "usemtl" line, the last one in lastMaterial
    KelSpan lastMaterial{};
    bool fatal = false;            // an unknown token ended the pass
    KelSpan fatalWord{};
    uint32_t fatalLine = 0;
    bool consistent = false;       // ended right at the next chunk's start
    bool outOfMemory = false;

    // Placement, from the replay.
    uint64_t vertexBase = 0, normalBase = 0, texcoordBase = 0, triangleBase = 0;
    uint32_t lineBase = 0;
    uint32_t startGroup = 0;
    uint32_t leadOffset = 0;
    KelSpan startMaterial{};
    bool startsWithMaterial = false;

    // Second pass.
    const char* secondPassMaterial = nullptr;  // the rest of its last "usemtl" line
    KelMessageLog log;
    List<Assignment> assignments;
    List<Polygon> polygons;
    bool disagrees = false;
};

void releaseChunk(Chunk* chunk)
{
    chunk->groups.release();
    chunk->libraries.release();
    chunk->assignments.release();
    chunk->polygons.release();
    kelLogFree(&chunk->log);
}

// ---- the groups of the file ------------------------------------------------------

// A group in the order the file made them, with the room of its list and
// how far the sequential second pass has filled it.
struct GroupInfo {
    KelGroup* group;
    uint64_t capacity;
    uint32_t filled;
};

// The groups by name, while the file is read: an open-addressing table that
// finds a group in constant time, so that files naming many thousands of
// groups read in linear time.
struct GroupIndex {
    uint32_t* slots = nullptr;   // group numbers + 1; 0: a free slot
    size_t mask = 0;
    List<GroupInfo> infos;
};

constexpr size_t GROUP_INDEX_FIRST_SLOTS = 64;

uint64_t hashName(const char* name)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
        hash = (hash ^ *p) * 1099511628211ull;
    return hash;
}

// The slot that holds `name`, or the free slot where it would go.
uint32_t* slotOf(const GroupIndex& index, const char* name)
{
    size_t at = size_t(hashName(name)) & index.mask;
    while (index.slots[at] && std::strcmp(index.infos.items[index.slots[at] - 1].group->name, name) != 0)
        at = (at + 1) & index.mask;
    return &index.slots[at];
}

bool growGroupIndex(GroupIndex* index)
{
    const size_t size = index->slots ? 2 * (index->mask + 1) : GROUP_INDEX_FIRST_SLOTS;
    uint32_t* slots = static_cast<uint32_t*>(kelTryAlloc(size, sizeof(uint32_t)));
    if (!slots)
        return false;
    std::memset(slots, 0, size * sizeof(uint32_t));
    std::free(index->slots);
    index->slots = slots;
    index->mask = size - 1;
    for (size_t i = 0; i < index->infos.count; i++)
        *slotOf(*index, index->infos.items[i].group->name) = uint32_t(i + 1);
    return true;
}

// The number of the group `name` (a string the index takes over), made at
// the head of the model's list when the file has not named it before.
// False when memory runs out; `name` is released then.
bool addGroup(KelModel* model, GroupIndex* index, char* name, uint32_t* number)
{
    if (!name)
        return false;
    if (2 * (index->infos.count + 1) > index->mask + 1 && !growGroupIndex(index)) {
        std::free(name);
        return false;
    }
    uint32_t* slot = slotOf(*index, name);
    if (*slot) {
        std::free(name);
        *number = *slot - 1;
        return true;
    }
    KelGroup* group = static_cast<KelGroup*>(kelTryAlloc(1, sizeof(KelGroup)));
    if (!group || !index->infos.push(GroupInfo{group, 0, 0})) {
        std::free(group);
        std::free(name);
        return false;
    }
    *group = KelGroup{name, 0, nullptr, 0, model->groups};
    model->groups = group;
    model->groupcount++;
    *number = uint32_t(index->infos.count - 1);
    *slot = *number + 1;
    return true;
}

// ---- the materials by name ---------------------------------------------------------

// Material indices sorted by name and, among equal names, by index: a binary
// search finds what kelFindMaterial finds (the lowest index of the name).
struct MaterialIndex {
    uint32_t* sorted = nullptr;
    uint32_t count = 0;
};

bool indexMaterials(const KelModel* model, MaterialIndex* index)
{
    index->count = model->materials ? model->materialcount : 0;
    index->sorted = static_cast<uint32_t*>(kelTryAlloc(index->count, sizeof(uint32_t)));
    if (!index->sorted)
        return false;
    for (uint32_t i = 0; i < index->count; i++)
        index->sorted[i] = i;
    const KelMaterial* materials = model->materials;
    std::sort(index->sorted, index->sorted + index->count, [materials](uint32_t a, uint32_t b) {
        const int order = std::strcmp(materials[a].name, materials[b].name);
        return order < 0 || (order == 0 && a < b);
    });
    return true;
}

// The lowest index of the material `name`, or false when none has it.
bool findMaterial(const KelModel* model, const MaterialIndex& index, const char* name, uint32_t* material)
{
    const uint32_t* begin = index.sorted;
    const uint32_t* end = index.sorted + index.count;
    const uint32_t* at = std::lower_bound(begin, end, name, [model](uint32_t i, const char* wanted) {
        return std::strcmp(model->materials[i].name, wanted) < 0;
    });
    if (at != end && std::strcmp(model->materials[*at].name, name) == 0) {
        *material = *at;
        return true;
    }
    *material = 0;
    return false;
}

// ---- one read ---------------------------------------------------------------------------

struct Read {
    Read(KelReadContext* context, const char* text, size_t size, uint32_t threads)
        : context(context), text(text), textEnd(text + size), threads(threads)
    {
    }

    KelReadContext* context;
    const char* text;
    const char* textEnd;
    uint32_t threads;
    KelModel* model = nullptr;

    Chunk* chunks = nullptr;
    size_t chunkCount = 0;
    bool chunked = false;       // several chunks, each placed by prefix sums

    GroupIndex groups;
    MaterialIndex materials;
    KelMessageLog log;          // messages of the replay, then of every chunk
    std::mutex colorLock;
    std::atomic<uint64_t> scanned{0};   // bytes read by both passes
    std::atomic<bool> outOfMemory{false};
};

// Counts read bytes and, on the calling thread, tells the progress callback.
// False once the read is cancelled.
bool reportProgress(Read* read, size_t bytes, bool callingThread)
{
    const uint64_t scanned = read->scanned += bytes;
    KelReadContext* context = read->context;
    const KelLoadOptions* options = context->options;
    if (callingThread && options && options->progress && !context->cancelled &&
        options->progress(options->user, scanned / 2, context->total) != 0)
        context->cancelled = true;
    return !context->cancelled;
}

// Reads through a chunk's text, with the progress steps.
struct Walk {
    Read* read;
    KelScanner scanner;
    const char* nextReport;
    const char* reported;
    bool callingThread;

    // False when the read was cancelled.
    bool step()
    {
        if (scanner.cur < nextReport)
            return true;
        const bool going = reportProgress(read, size_t(scanner.cur - reported), callingThread);
        reported = scanner.cur;
        nextReport = scanner.cur + PROGRESS_STEP_BYTES;
        return going;
    }
    void finish(const char* end)
    {
        if (end > reported)
            read->scanned += uint64_t(end - reported);
        reported = end;
    }
};

Walk startWalk(Read* read, const Chunk& chunk, uint32_t line, bool callingThread)
{
    Walk walk{read, {}, chunk.begin + PROGRESS_STEP_BYTES, chunk.begin, callingThread};
    kelScanStart(&walk.scanner, chunk.begin, read->textEnd, line);
    return walk;
}

// At the top of a pass's loop: skips to the next word; false when the
// chunk is done, with `consistent` telling whether it ended right at the
// next chunk's start.
bool nextWordStarts(Read* read, const Chunk& chunk, KelScanner* scanner, bool* consistent)
{
    if (!kelScanSkipSpace(scanner)) {
        *consistent = chunk.end == read->textEnd;
        return false;
    }
    if (scanner->cur >= chunk.end) {
        *consistent = scanner->cur == chunk.end;
        return false;
    }
    return true;
}

// ---- first pass -------------------------------------------------------------------------

// A face counts one triangle for its first three references, whether they
// read or not, and one more for each further reference that reads.
uint64_t countFace(KelScanner* scanner)
{
    KelFaceForm form = KEL_FORM_V;
    if (const size_t corners = kelScanSimpleFace(scanner, &form, nullptr, 0))
        return corners > 2 ? corners - 2 : 1;
    KelSpan first;
    if (kelScanWord(scanner, &first))
        form = kelFaceForm(first);
    kelSkipReference(scanner, form);
    kelSkipReference(scanner, form);
    uint64_t triangles = 1;
    while (kelSkipReference(scanner, form))
        triangles++;
    return triangles;
}

void kelFirstPass(Read* read, Chunk* chunk, bool callingThread)
{
    Walk walk = startWalk(read, *chunk, 1, callingThread);
    KelScanner* scanner = &walk.scanner;
    uint64_t* stretch = &chunk->leadTriangles;
    bool consistent = false;
    while (nextWordStarts(read, *chunk, scanner, &consistent)) {
        if (!walk.step())
            return;
        KelSpan word;
        kelScanWord(scanner, &word);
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
            chunk->fatalLine = scanner->line;
            chunk->consistent = true;
            chunk->lines = scanner->line - 1;
            walk.finish(chunk->end);
            return;
        case WORD_F: {
            const uint64_t triangles = countFace(scanner);
            chunk->triangles += triangles;
            *stretch += triangles;
            break;
        }
        case WORD_G: {
            const KelSpan name = kelScanRestOfLine(scanner);
            if (!chunk->groups.push(GroupEvent{word.text, name, 0, 0, 0})) {
                chunk->outOfMemory = true;
                return;
            }
            stretch = &chunk->groups.items[chunk->groups.count - 1].triangles;
            break;
        }
        case WORD_MTLLIB: {
            const uint32_t line = scanner->line;
            if (!chunk->libraries.push(LibraryEvent{kelScanRestOfLine(scanner), line})) {
                chunk->outOfMemory = true;
                return;
            }
            break;
        }
        case WORD_USEMTL:
            chunk->usesMaterial = true;
            chunk->lastMaterial = kelScanRestOfLine(scanner);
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

// ---- between the passes: the notes replayed in file order ---------------------------

KelResult unknownToken(Read* read, const Chunk& chunk)
{
    KelReadContext* context = read->context;
    char* word = kelTryCopy(chunk.fatalWord.text, chunk.fatalWord.length);
    if (!word)
        return kelFailMemory(context, &read->log);
    const uint32_t line = chunk.lineBase + chunk.fatalLine;
    const KelResult result =
        context->exits ? kelFail(context, &read->log, KEL_ERROR_SYNTAX, kelmsg::firstPassUnknownToken, word)
                       : kelFail(context, &read->log, KEL_ERROR_SYNTAX, kelmsg::loadUnknownToken, context->label,
                                 line, word);
    std::free(word);
    return result;
}

KelResult readLibrary(Read* read, const Chunk& chunk, const LibraryEvent& library)
{
    KelModel* model = read->model;
    char* name = kelCopyLine(library.rest, true);
    if (!name)
        return kelFailMemory(read->context, &read->log);
    std::free(model->mtllib);
    model->mtllib = name;
    if (!read->context->folder)
        return KEL_OK;
    return kelReadLibraries(model, read->context, &read->log, name, chunk.lineBase + library.line);
}

// Counts past the records' limits: kelReadOBJ stops counting there,
// kelLoadOBJ fails.
KelResult checkCount(Read* read, uint64_t count, const char* what, uint32_t* stored)
{
    if (count <= MAX_ELEMENTS) {
        *stored = uint32_t(count);
        return KEL_OK;
    }
    if (read->context->exits) {
        *stored = MAX_ELEMENTS;
        return KEL_OK;
    }
    return kelFail(read->context, &read->log, KEL_ERROR_LIMIT, kelmsg::loadCountLimit, read->context->label,
                   MAX_ELEMENTS, what);
}

// Creates the groups, reads the libraries and places every chunk, in file
// order; then sizes the model's counts and the groups' lists.
KelResult replay(Read* read)
{
    KelModel* model = read->model;
    KelReadContext* context = read->context;
    uint32_t number;
    if (!addGroup(model, &read->groups, kelTryCopy("default", 7), &number))
        return kelFailMemory(context, &read->log);

    uint64_t vertices = 0, normals = 0, texcoords = 0, triangles = 0;
    uint64_t lines = 0;
    uint32_t group = 0;
    bool usesMaterial = false;
    KelSpan material{};
    for (size_t k = 0; k < read->chunkCount; k++) {
        Chunk& chunk = read->chunks[k];
        chunk.vertexBase = vertices;
        chunk.normalBase = normals;
        chunk.texcoordBase = texcoords;
        chunk.triangleBase = triangles;
        chunk.lineBase = uint32_t(std::min<uint64_t>(lines, UINT32_MAX));
        chunk.startGroup = group;
        chunk.startsWithMaterial = usesMaterial;
        chunk.startMaterial = material;

        for (size_t i = 0; i < chunk.libraries.count; i++) {
            const KelResult result = readLibrary(read, chunk, chunk.libraries.items[i]);
            if (result != KEL_OK)
                return result;
        }
        if (chunk.fatal)
            return unknownToken(read, chunk);

        GroupInfo* infos = read->groups.infos.items;
        chunk.leadOffset = uint32_t(std::min<uint64_t>(infos[group].capacity, UINT32_MAX));
        infos[group].capacity += chunk.leadTriangles;
        for (size_t i = 0; i < chunk.groups.count; i++) {
            GroupEvent& event = chunk.groups.items[i];
            if (!addGroup(model, &read->groups, kelCopyLine(event.name, false), &event.group))
                return kelFailMemory(context, &read->log);
            GroupInfo& info = read->groups.infos.items[event.group];
            event.offset = uint32_t(std::min<uint64_t>(info.capacity, UINT32_MAX));
            info.capacity += event.triangles;
            group = event.group;
        }
        if (model->groupcount > MAX_ELEMENTS && !context->exits)
            return kelFail(context, &read->log, KEL_ERROR_LIMIT, kelmsg::loadCountLimit, context->label,
                           MAX_ELEMENTS, "groups");
        if (chunk.usesMaterial) {
            usesMaterial = true;
            material = chunk.lastMaterial;
        }
        vertices += chunk.vertices;
        normals += chunk.normals;
        texcoords += chunk.texcoords;
        triangles += chunk.triangles;
        lines += chunk.lines;
    }

    KelResult result = KEL_OK;
    if (result == KEL_OK)
        result = checkCount(read, vertices, "vertices", &model->vertexcount);
    if (result == KEL_OK)
        result = checkCount(read, normals, "normals", &model->normalcount);
    if (result == KEL_OK)
        result = checkCount(read, texcoords, "texture coordinates", &model->texcoordcount);
    if (result == KEL_OK)
        result = checkCount(read, triangles, "triangles", &model->trianglecount);
    for (size_t i = 0; i < read->groups.infos.count && result == KEL_OK; i++) {
        GroupInfo& info = read->groups.infos.items[i];
        uint32_t capacity = 0;
        result = checkCount(read, info.capacity, "triangles in a group", &capacity);
        info.capacity = capacity;
    }
    return result;
}

KelResult allocateArrays(Read* read)
{
    KelModel* model = read->model;
    model->vertices = kelTryVectors(model->vertexcount, 3);
    model->triangles = static_cast<KelTriangle*>(kelTryAlloc(model->trianglecount, sizeof(KelTriangle)));
    if (model->normalcount)
        model->normals = kelTryVectors(model->normalcount, 3);
    if (model->texcoordcount)
        model->texcoords = kelTryVectors(model->texcoordcount, 2);
    if (!model->vertices || !model->triangles || (model->normalcount && !model->normals) ||
        (model->texcoordcount && !model->texcoords))
        return kelFailMemory(read->context, &read->log);
    kelAdviseHugePages(model->vertices, sizeof(float) * 3 * (size_t(model->vertexcount) + 1));
    kelAdviseHugePages(model->triangles, sizeof(KelTriangle) * size_t(model->trianglecount));
    kelAdviseHugePages(model->normals, sizeof(float) * 3 * (size_t(model->normalcount) + 1));
    kelAdviseHugePages(model->texcoords, sizeof(float) * 2 * (size_t(model->texcoordcount) + 1));
    for (size_t i = 0; i < read->groups.infos.count; i++) {
        const GroupInfo& info = read->groups.infos.items[i];
        info.group->triangles = static_cast<uint32_t*>(kelTryAlloc(info.capacity, sizeof(uint32_t)));
        if (!info.group->triangles)
            return kelFailMemory(read->context, &read->log);
        kelAdviseHugePages(info.group->triangles, sizeof(uint32_t) * info.capacity);
    }
    if (!indexMaterials(model, &read->materials))
        return kelFailMemory(read->context, &read->log);
    return KEL_OK;
}

// ---- second pass --------------------------------------------------------------------------

// The second pass's position in what it fills. Elements are counted as they
// are met, stored or not; what a chunk may store ends at its limits.
struct Filling {
    uint64_t vertices, normals, texcoords;
    uint64_t vertexLimit, normalLimit, texcoordLimit;
    uint32_t triangle;            // next triangle record
    uint32_t triangleLimit;
    size_t nextGroup = 0;         // the chunk's next group event
    uint32_t group = UINT32_MAX;  // the current group's number; none when a "g" line the first pass never met selected it
    uint32_t* list = nullptr;     // its list, filled at [at, limit)
    uint32_t at = 0, limit = 0;
    uint32_t material = 0;
};

struct Pass {
    Read* read;
    Chunk* chunk;
    Walk walk;
    Filling fill;
    float* colors = nullptr;   // the model's, once this pass has needed them
};

void noteMemory(Pass* pass)
{
    pass->read->outOfMemory = true;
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

// A "g" line: the group the first pass noted at this place. A "g" line it
// never met (only when the passes disagree) selects the group of that name
// if there is one, and none otherwise.
void selectGroup(Pass* pass, KelSpan word)
{
    const KelSpan rest = kelScanRestOfLine(&pass->walk.scanner);
    Chunk* chunk = pass->chunk;
    leaveStretch(pass);
    if (pass->fill.nextGroup < chunk->groups.count && chunk->groups.items[pass->fill.nextGroup].at == word.text) {
        const GroupEvent& event = chunk->groups.items[pass->fill.nextGroup++];
        enterStretch(pass, event.group, event.offset, event.triangles);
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

void useMaterial(Pass* pass)
{
    KelScanner* scanner = &pass->walk.scanner;
    const uint32_t line = scanner->line;
    const KelSpan rest = kelScanRestOfLine(scanner);
    pass->chunk->secondPassMaterial = rest.text;
    char* name = kelCopyLine(rest, true);
    if (!name) {
        noteMemory(pass);
        return;
    }
    Read* read = pass->read;
    if (!findMaterial(read->model, read->materials, name, &pass->fill.material)) {
        const KelReadContext* context = read->context;
        const bool logged =
            context->exits ? kelLogf(&pass->chunk->log, KEL_LOG_STDOUT, kelmsg::findMaterialMissing, name)
                           : kelLogf(&pass->chunk->log, KEL_LOG_WARNING, kelmsg::loadMissingMaterial, context->label,
                                     line, name);
        if (!logged)
            noteMemory(pass);
    }
    std::free(name);
    assign(pass);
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
// room for it. Numbers the line lacks are 0.
void fillVector(KelScanner* scanner, float* array, uint64_t limit, uint64_t* met, int width)
{
    float value[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < width && kelScanFloat(scanner, &value[i]); i++) {
    }
    ++*met;
    if (*met <= limit)
        std::memcpy(array + size_t(*met) * size_t(width), value, sizeof(float) * size_t(width));
}

// A vertex, and its colour when three more numbers stand on the line of its
// last coordinate; the rest of that line is then skipped, as a line whose
// fourth number is read as a word is.
void fillVertex(Pass* pass)
{
    KelScanner* scanner = &pass->walk.scanner;
    Filling& at = pass->fill;
    fillVector(scanner, pass->read->model->vertices, at.vertexLimit, &at.vertices, 3);
    const KelScanner before = *scanner;
    float colour[3];
    for (int i = 0; i < 3; i++)
        if (!kelScanFloatOnLine(scanner, &colour[i])) {
            *scanner = before;
            return;
        }
    kelScanSkipLine(scanner);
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
// land in 1..count; one of a kind without an array is kept as read.
bool resolveIndex(int64_t read, uint64_t met, uint32_t count, bool present, uint32_t* stored)
{
    if (!present) {
        *stored = static_cast<uint32_t>(read);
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
        valid &= resolveIndex(scratch[KEL_REF_NORMAL], at.normals, model->normalcount,
                              model->normals != nullptr, &corner->index[KEL_REF_NORMAL]);
    return valid;
}

// The triangles of one face while it is read: stored as they come, taken
// back when a later corner turns out invalid.
struct FaceBuild {
    uint32_t firstTriangle;   // model position of the face's first triangle
    uint32_t firstInList;     // the group list's position before the face
    uint32_t triangles = 0;   // triangles of the face so far
    uint32_t stored = 0;      // of them stored
    bool valid = true;
};

void storeTriangle(Pass* pass, FaceBuild* face, const Corner& a, const Corner& b, const Corner& c)
{
    Filling& at = pass->fill;
    face->triangles++;
    if (!face->valid || at.group == UINT32_MAX)
        return;
    if (at.triangle >= at.triangleLimit || at.at >= at.limit) {
        // More than the first pass counted: in a chunk, its passes disagree.
        pass->chunk->disagrees = true;
        return;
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
    storeTriangle(pass, face, corners[0], corners[1], corners[2]);
    return true;
}

// Reads one face and stores its fan (p1 p2 p3), (p1 p3 p4), ... unless one
// of its indices lies outside its array; then the whole face is skipped
// with one warning naming its line.
void fillFace(Pass* pass)
{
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
    if (corners == 3 && storeSimpleTriangle(pass, &face, form, simple))
        return;
    size_t next = 0;
    auto readReference = [&]() -> int {
        if (corners == 0)
            return kelScanReference(scanner, form, scratch);
        if (next == corners)
            return 0;
        int converted = 0;
        for (int slot = 0; slot < 3; slot++)
            if (simple[3 * next + slot] != KEL_NOT_READ) {
                scratch[slot] = simple[3 * next + slot];
                converted++;
            }
        next++;
        return converted;
    };
    if (corners > 0) {
        readReference();
    } else {
        KelSpan first;
        if (kelScanWord(scanner, &first)) {
            form = kelFaceForm(first);
            kelParseReference(first, form, scratch);
        }
    }
    Corner fan[3];
    for (int k = 0; k < 3; k++) {
        if (k > 0)
            readReference();  // a failed read repeats the last corner
        if (!resolveCorner(model, at, form, scratch, &fan[k]))
            rejectFace(&at, &face);
    }
    storeTriangle(pass, &face, fan[0], fan[1], fan[2]);

    Corner previous = fan[2];
    while (readReference() > 0) {
        Corner corner;
        if (!resolveCorner(model, at, form, scratch, &corner))
            rejectFace(&at, &face);
        storeTriangle(pass, &face, fan[0], previous, corner);
        previous = corner;
    }
    if (!face.valid) {
        const KelReadContext* context = pass->read->context;
        const bool logged = context->exits
                                ? kelLogf(&pass->chunk->log, KEL_LOG_STDOUT, kelmsg::readObjBadFace, line)
                                : kelLogf(&pass->chunk->log, KEL_LOG_WARNING, kelmsg::loadBadFace, context->label, line);
        if (!logged)
            noteMemory(pass);
    } else if (face.triangles > 1 && face.stored == face.triangles &&
               !pass->chunk->polygons.push(Polygon{face.firstTriangle, face.triangles})) {
        noteMemory(pass);
    }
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
    } else {
        at.vertexLimit = model->vertexcount;
        at.normalLimit = model->normalcount;
        at.texcoordLimit = model->texcoordcount;
        at.triangleLimit = model->trianglecount;
    }
    return at;
}

void kelSecondPass(Read* read, Chunk* chunk, bool callingThread)
{
    Pass pass{read, chunk, startWalk(read, *chunk, chunk->lineBase + 1, callingThread), startFilling(*read, *chunk)};
    KelModel* model = read->model;
    KelScanner* scanner = &pass.walk.scanner;
    Filling& at = pass.fill;
    enterStretch(&pass, chunk->startGroup, chunk->leadOffset, chunk->leadTriangles);
    if (chunk->startsWithMaterial) {
        char* name = kelCopyLine(chunk->startMaterial, true);
        if (!name) {
            noteMemory(&pass);
            return;
        }
        findMaterial(model, read->materials, name, &at.material);
        std::free(name);
    }

    bool consistent = false;
    while (nextWordStarts(read, *chunk, scanner, &consistent)) {
        if (!pass.walk.step() || read->outOfMemory)
            return;
        KelSpan word;
        kelScanWord(scanner, &word);
        switch (classify(word)) {
        case WORD_V:
            fillVertex(&pass);
            break;
        case WORD_VN:
            fillVector(scanner, model->normals, at.normalLimit, &at.normals, 3);
            break;
        case WORD_VT:
            fillVector(scanner, model->texcoords, at.texcoordLimit, &at.texcoords, 2);
            break;
        case WORD_F:
            fillFace(&pass);
            break;
        case WORD_G:
            selectGroup(&pass, word);
            break;
        case WORD_USEMTL:
            useMaterial(&pass);
            break;
        case WORD_V_UNKNOWN:  // only reachable when the passes disagree
            chunk->disagrees = true;
            kelScanSkipLine(scanner);
            break;
        default:  // "#", "vp", "mtllib" (read by the first pass) and every other word
            kelScanSkipLine(scanner);
            break;
        }
    }
    leaveStretch(&pass);
    if (!consistent || at.nextGroup != chunk->groups.count || at.vertices != chunk->vertexBase + chunk->vertices ||
        at.normals != chunk->normalBase + chunk->normals || at.texcoords != chunk->texcoordBase + chunk->texcoords ||
        at.triangle != chunk->triangleBase + chunk->triangles ||
        chunk->secondPassMaterial != (chunk->usesMaterial ? chunk->lastMaterial.text : nullptr))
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

// ---- after the second pass -----------------------------------------------------------

// Gives every group its count and its material, and back the room of
// skipped faces, so that every list holds exactly its count.
void finishGroups(Read* read)
{
    KelModel* model = read->model;
    for (size_t i = 0; i < read->groups.infos.count; i++) {
        GroupInfo& info = read->groups.infos.items[i];
        KelGroup* group = info.group;
        group->trianglecount = read->chunked ? uint32_t(info.capacity) : info.filled;
        if (group->trianglecount > 0 && group->trianglecount < info.capacity)
            if (void* smaller = std::realloc(group->triangles, sizeof(uint32_t) * group->trianglecount))
                group->triangles = static_cast<uint32_t*>(smaller);
    }
    for (size_t k = 0; k < read->chunkCount; k++) {
        const Chunk& chunk = read->chunks[k];
        for (size_t i = 0; i < chunk.assignments.count; i++)
            read->groups.infos.items[chunk.assignments.items[i].group].group->material =
                chunk.assignments.items[i].material;
    }
    if (!read->chunked && model->trianglecount > 0)
        if (void* smaller = std::realloc(model->triangles, sizeof(KelTriangle) * model->trianglecount))
            model->triangles = static_cast<KelTriangle*>(smaller);
}

// ---- the read as a whole ----------------------------------------------------------------

void releaseRead(Read* read)
{
    for (size_t k = 0; k < read->chunkCount; k++)
        releaseChunk(&read->chunks[k]);
    std::free(read->chunks);
    read->chunks = nullptr;
    read->chunkCount = 0;
    std::free(read->groups.slots);
    read->groups.infos.release();
    read->groups = GroupIndex{};
    std::free(read->materials.sorted);
    read->materials = MaterialIndex{};
    kelLogFree(&read->log);
}

// The chunks of the text: one when it is read whole or on one thread,
// otherwise some per thread.
bool cutChunks(Read* read, bool whole)
{
    const size_t size = size_t(read->textEnd - read->text);
    size_t chunkBytes = 0;
    if (!whole && read->threads > 1 && size >= SMALL_TEXT_BYTES)
        chunkBytes = std::max(CHUNK_MIN_BYTES, size / (CHUNKS_PER_THREAD * read->threads));
    KelChunks starts{nullptr, 1};
    if (!whole) {
        starts = kelChunkStarts(read->text, size, chunkBytes);
        if (!starts.starts)
            return false;
    }
    read->chunks = static_cast<Chunk*>(kelTryAlloc(starts.count, sizeof(Chunk)));
    if (!read->chunks) {
        kelFreeChunks(&starts);
        return false;
    }
    read->chunkCount = starts.count;
    for (size_t k = 0; k < starts.count; k++) {
        new (&read->chunks[k]) Chunk{};
        read->chunks[k].begin = whole ? read->text : read->text + starts.starts[k];
        read->chunks[k].end = whole ? read->textEnd : read->text + starts.starts[k + 1];
    }
    if (!whole)
        kelFreeChunks(&starts);
    read->chunked = read->chunkCount > 1;
    return true;
}

// Runs `work` on every chunk, on the read's threads.
template <typename Work>
void forEachChunk(Read* read, Work work)
{
    struct Job {
        Read* read;
        Work* work;
    } job{read, &work};
    kelParallelFor(read->chunkCount, read->chunked ? read->threads : 1,
                   [](void* context, size_t task, uint32_t worker) {
                       Job* job = static_cast<Job*>(context);
                       (*job->work)(&job->read->chunks[task], worker == 0);
                   },
                   &job);
}

// ---- faces that are not convex ----------------------------------------------------------

// Cuts again the polygons of a chunk whose fan is not the right cut, now
// that every vertex's position is known: their fan triangles are
// consecutive records, so the cut rewrites the corners of those records.
void cutPolygons(Read* read, Chunk* chunk)
{
    KelModel* model = read->model;
    char* scratch = nullptr;
    size_t room = 0;
    for (size_t i = 0; i < chunk->polygons.count; i++) {
        const Polygon& polygon = chunk->polygons.items[i];
        const uint32_t corners = polygon.count + 2;
        // The cut's own scratch, then per corner its vertex, texture and
        // normal index, then three numbers of each of the corners - 2
        // triangles.
        const size_t cutBytes = kelTriangulateScratchBytes(corners);
        const size_t indexBytes = 6 * sizeof(uint32_t);
        if (corners > (SIZE_MAX - cutBytes) / indexBytes) {
            read->outOfMemory = true;
            break;
        }
        const size_t bytes = cutBytes + size_t(corners) * indexBytes;
        if (bytes > room) {
            char* larger = static_cast<char*>(kelTryRealloc(scratch, bytes, 1));
            if (!larger) {
                read->outOfMemory = true;
                break;
            }
            scratch = larger;
            room = bytes;
        }
        uint32_t* vertex = reinterpret_cast<uint32_t*>(scratch + cutBytes);
        uint32_t* texcoord = vertex + corners;
        uint32_t* normal = vertex + 2 * size_t(corners);
        uint32_t(*cut)[3] = reinterpret_cast<uint32_t(*)[3]>(vertex + 3 * size_t(corners));
        KelTriangle* fan = model->triangles + polygon.first;
        auto take = [&](uint32_t k, const KelTriangle& t, int corner) {
            vertex[k] = t.vertexidx[corner];
            texcoord[k] = t.texcoordidx[corner];
            normal[k] = t.normalidx[corner];
        };
        take(0, fan[0], 0);
        take(1, fan[0], 1);
        for (uint32_t t = 0; t < polygon.count; t++)
            take(t + 2, fan[t], 2);
        if (kelTriangulate(model->vertices, vertex, corners, cut, scratch))
            continue;
        for (uint32_t t = 0; t < polygon.count; t++)
            for (int k = 0; k < 3; k++) {
                fan[t].vertexidx[k] = vertex[cut[t][k]];
                fan[t].texcoordidx[k] = texcoord[cut[t][k]];
                fan[t].normalidx[k] = normal[cut[t][k]];
            }
    }
    std::free(scratch);
}

enum Outcome { READ_DONE, READ_AGAIN_WHOLE };

std::atomic<uint64_t> rereads{0};

KelResult cancelled(Read* read)
{
    return kelFail(read->context, &read->log, KEL_ERROR_CANCELLED, kelmsg::loadCancelled, read->context->label);
}

// One attempt at the read, in chunks or whole.
KelResult attempt(Read* read, const char* path, bool whole, Outcome* outcome)
{
    *outcome = READ_DONE;
    KelReadContext* context = read->context;
    KelModel* model = static_cast<KelModel*>(kelTryAlloc(1, sizeof(KelModel)));
    if (!model)
        return kelFailMemory(context, &read->log);
    std::memset(model, 0, sizeof(KelModel));
    read->model = model;
    model->path = kelTryCopy(path, std::strlen(path));
    if (!model->path || !cutChunks(read, whole))
        return kelFailMemory(context, &read->log);

    forEachChunk(read, [read](Chunk* chunk, bool callingThread) { kelFirstPass(read, chunk, callingThread); });
    if (context->cancelled)
        return cancelled(read);
    for (size_t k = 0; k < read->chunkCount; k++) {
        if (read->chunks[k].outOfMemory)
            return kelFailMemory(context, &read->log);
        if (!read->chunks[k].consistent) {
            *outcome = READ_AGAIN_WHOLE;
            return KEL_OK;
        }
        if (read->chunks[k].fatal)
            break;
    }

    KelResult result = replay(read);
    if (result == KEL_OK)
        result = allocateArrays(read);
    if (result != KEL_OK)
        return result;
    if (!reportProgress(read, 0, true))
        return cancelled(read);

    forEachChunk(read, [read](Chunk* chunk, bool callingThread) { kelSecondPass(read, chunk, callingThread); });
    if (context->cancelled)
        return cancelled(read);
    if (read->outOfMemory)
        return kelFailMemory(context, &read->log);
    if (read->chunked)
        for (size_t k = 0; k < read->chunkCount; k++)
            if (read->chunks[k].disagrees) {
                *outcome = READ_AGAIN_WHOLE;
                return KEL_OK;
            }
    forEachChunk(read, [read](Chunk* chunk, bool) { cutPolygons(read, chunk); });
    if (read->outOfMemory)
        return kelFailMemory(context, &read->log);
    finishGroups(read);
    for (size_t k = 0; k < read->chunkCount; k++)
        if (!kelLogAppend(&read->log, read->chunks[k].log))
            return kelFailMemory(context, &read->log);
    return KEL_OK;
}

}  // namespace

KelResult kelParseOBJText(KelReadContext* context, const char* text, size_t size, const char* path, uint32_t threads,
                          KelModel** model)
{
    *model = nullptr;
    Read read(context, text, size, kelChunkThreads(threads ? threads : kelDefaultThreadCount()));
    context->total = size;
    if (!reportProgress(&read, 0, true)) {
        const KelResult result = cancelled(&read);
        kelEmitLog(*context, read.log);
        releaseRead(&read);
        return result;
    }
    Outcome outcome;
    KelResult result = attempt(&read, path, false, &outcome);
    if (result == KEL_OK && outcome == READ_AGAIN_WHOLE) {
        rereads++;
        kelDestroy(read.model);
        read.model = nullptr;
        releaseRead(&read);
        read.scanned = 0;
        result = attempt(&read, path, true, &outcome);
    }
    if (result == KEL_OK && !reportProgress(&read, 0, true))
        result = cancelled(&read);
    kelEmitLog(*context, read.log);
    if (result == KEL_OK) {
        *model = read.model;
    } else if (read.model) {
        kelDestroy(read.model);
    }
    releaseRead(&read);
    return result;
}

uint64_t kelRereadCountForTesting()
{
    return rereads.load();
}

KelModel* kelReadOBJ(const char* filename)
{
    KEL_ASSERT(filename);
    KelSource source;
    const KelSourceStatus status = kelOpenSource(filename, &source);
    if (status == KEL_SOURCE_CANNOT_OPEN) {
        std::fprintf(stderr, kelmsg::readObjOpen, filename);
        std::exit(1);
    }
    auto outOfMemory = [] {
        std::fputs(kelmsg::readObjMemory, stderr);
        std::abort();
    };
    if (status == KEL_SOURCE_NO_MEMORY)
        outOfMemory();
    if (status != KEL_SOURCE_OK) {
        std::fprintf(stderr, kelmsg::readObjOpenCause, filename, kelSourceCause(status, source));
        std::exit(1);
    }
    // The libraries are looked up beside the file.
    const char* slash = std::strrchr(filename, '/');
    char* folder = kelTryCopy(filename, slash ? size_t(slash - filename) + 1 : 0);
    if (!folder)
        outOfMemory();
    KelReadContext context;
    context.exits = true;
    context.options = nullptr;
    context.label = filename;
    context.folder = folder;
    KelModel* model = nullptr;
    kelParseOBJText(&context, source.text, source.size, filename, 0, &model);
    std::free(folder);
    kelCloseSource(&source);
    return model;
}
