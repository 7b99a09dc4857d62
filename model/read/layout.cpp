// Between the two passes and after them: the counting pass's notes replayed
// in file order, which create the groups, read the material libraries and
// place each chunk's elements, triangles and group-list entries by prefix
// sums; every array of the model allocated once at its final size; and,
// after the filling pass, each group given its count and its material.
#include "read_obj.h"

#include "messages.h"

#include <algorithm>

namespace kelread {
namespace {

// The largest count of any kind of element.
constexpr uint32_t MAX_ELEMENTS = UINT32_MAX - 1;

// Whether the model's arrays are filled in huge pages: on as many threads
// as make them pay (kelcore::HUGE_PAGE_THREADS).
bool useHugePages(const Read& read)
{
    return read.chunked && read.threads >= kelcore::HUGE_PAGE_THREADS;
}

KelResult unknownToken(Read* read, const Chunk& chunk)
{
    KelReadContext* context = read->context;
    char* word = kelCopyForMessage(chunk.fatalWord, false);
    if (!word)
        return kelFailMemory(context, &read->log);
    const uint32_t line = chunk.lineBase + chunk.fatalLine;
    const KelResult result = context->exits
                                 ? kelFail(context, &read->log, KEL_ERROR_SYNTAX, kelmsg::firstPassUnknownToken, word)
                                 : kelFail(context, &read->log, KEL_ERROR_SYNTAX, kelmsg::loadUnknownToken,
                                           context->label, line, word);
    std::free(word);
    return result;
}

// A library name that can name no file: one that holds a NUL byte (a path
// cut short there would name another file), or one without a file part
// (blank, or ending in '/'), which the model could never be saved under.
// Such a line is skipped with a warning, as if it were not there.
KelResult skipLibrary(Read* read, KelSpan rest, const char* reason, uint32_t line)
{
    KelReadContext* context = read->context;
    char* name = kelCopyForMessage(rest, true);
    const bool logged = name && (context->exits ? kelLogf(&read->log, KEL_LOG_STDOUT, line,
                                                          kelmsg::readObjLibrarySkipped, line, name, reason)
                                                : kelLogf(&read->log, KEL_LOG_WARNING, line, kelmsg::loadLibrarySkipped,
                                                          context->label, line, name, reason));
    std::free(name);
    return logged ? KEL_OK : kelFailMemory(context, &read->log);
}

KelResult readLibrary(Read* read, KelSpan rest, uint32_t line)
{
    KelModel* model = read->model;
    if (std::memchr(rest.text, '\0', rest.length))
        return skipLibrary(read, rest, kelmsg::libraryHoldsNul, line);
    char* name = kelCopyLine(rest, true);
    if (!name)
        return kelFailMemory(read->context, &read->log);
    const size_t length = std::strlen(name);
    if (length == 0 || name[length - 1] == '/') {
        std::free(name);
        return skipLibrary(read, rest, kelmsg::libraryNamesNoFile, line);
    }
    std::free(model->mtllib);
    model->mtllib = name;
    if (!read->context->folder)
        return KEL_OK;
    return kelReadLibraries(model, read->context, &read->log, name, line);
}

// The most elements of any one kind a text of `size` bytes can hold: every
// vertex, normal or texture coordinate takes a line of at least two bytes
// ("v" and its line feed), every face at least two ("f" and its line
// feed) for its first triangle and two more (" 4") for each further one;
// and one more for a last line without a line feed.
uint64_t mostElements(uint64_t size)
{
    return size / 2 + 1;
}

// Room for `count` elements of `size` bytes that the system may refuse
// without failing the read: it is asked for far more than is filled, and
// memory never written costs nothing. A request a test makes fail is still
// a failure of memory.
enum Reservation { RESERVED, REFUSED, NO_MEMORY };

Reservation reserve(size_t count, size_t size, void** block)
{
    *block = nullptr;
    if (!kelAllocationAllowed())
        return NO_MEMORY;
    if (size != 0 && count > SIZE_MAX / size)
        return REFUSED;
    *block = std::malloc(count * size);
    return *block ? RESERVED : REFUSED;
}

// A 1-based vector array reserved as kelTryVectors makes one: element 0
// zero-filled.
Reservation reserveVectors(size_t count, size_t width, float** vectors)
{
    void* block;
    const Reservation reservation = reserve(count + 1, width * sizeof(float), &block);
    *vectors = static_cast<float*>(block);
    if (reservation == RESERVED)
        std::memset(block, 0, width * sizeof(float));
    return reservation;
}

// Cuts a reserved array to `bytes` (at least one, as kelTryAlloc gives for
// none). Shrinking in place never fails; the old block is kept if it does.
template <typename T>
void cut(T** array, size_t bytes)
{
    if (void* smaller = std::realloc(*array, std::max<size_t>(bytes, 1)))
        *array = static_cast<T*>(smaller);
}

}  // namespace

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
    Chunk elements;
    for (size_t k = 0; k < read->chunkCount; k++) {
        Chunk& chunk = read->chunks[k];
        placeElements(&chunk, &elements);
        chunk.vertexBase = vertices;
        chunk.normalBase = normals;
        chunk.texcoordBase = texcoords;
        chunk.triangleBase = triangles;
        chunk.lineBase = uint32_t(std::min<uint64_t>(lines, UINT32_MAX));
        chunk.startGroup = group;
        chunk.startsWithMaterial = usesMaterial;
        chunk.startMaterial = material;

        for (size_t i = 0; i < chunk.libraries.count; i++) {
            const LibraryEvent& library = chunk.libraries.items[i];
            const KelResult result = readLibrary(read, library.rest, chunk.lineBase + library.line);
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
            return kelFail(context, &read->log, KEL_ERROR_LIMIT, kelmsg::loadCountLimit, context->label, MAX_ELEMENTS,
                           "groups");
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
    if (result == KEL_OK)
        result = sizeElements(read, elements);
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
    const bool huge = useHugePages(*read);
    if (huge) {
        kelcore::kelAdviseHugePages(model->vertices, sizeof(float) * 3 * (size_t(model->vertexcount) + 1));
        kelcore::kelAdviseHugePages(model->triangles, sizeof(KelTriangle) * size_t(model->trianglecount));
        kelcore::kelAdviseHugePages(model->normals, sizeof(float) * 3 * (size_t(model->normalcount) + 1));
        kelcore::kelAdviseHugePages(model->texcoords, sizeof(float) * 2 * (size_t(model->texcoordcount) + 1));
    }
    for (size_t i = 0; i < read->groups.infos.count; i++) {
        const GroupInfo& info = read->groups.infos.items[i];
        info.group->triangles = static_cast<uint32_t*>(kelTryAlloc(info.capacity, sizeof(uint32_t)));
        if (!info.group->triangles)
            return kelFailMemory(read->context, &read->log);
        if (huge)
            kelcore::kelAdviseHugePages(info.group->triangles, sizeof(uint32_t) * info.capacity);
    }
    if (!indexMaterials(model, &read->materials))
        return kelFailMemory(read->context, &read->log);
    return allocateElements(read);
}

KelResult reserveArrays(Read* read)
{
    KelModel* model = read->model;
    uint32_t number;
    if (!addGroup(model, &read->groups, kelTryCopy("default", 7), &number) || !indexMaterials(model, &read->materials))
        return kelFailMemory(read->context, &read->log);
    const uint64_t most = mostElements(read->textBytes);
    if (most > MAX_ELEMENTS) {
        read->needsTwoPasses = true;
        return KEL_OK;
    }
    read->reserved = uint32_t(most);
    void* triangles = nullptr;
    const Reservation reservations[] = {reserveVectors(most, 3, &model->vertices),
                                        reserveVectors(most, 3, &model->normals),
                                        reserveVectors(most, 2, &model->texcoords),
                                        reserve(most, sizeof(KelTriangle), &triangles)};
    model->triangles = static_cast<KelTriangle*>(triangles);
    for (const Reservation reservation : reservations)
        if (reservation == NO_MEMORY)
            return kelFailMemory(read->context, &read->log);
    for (const Reservation reservation : reservations)
        if (reservation == REFUSED)
            read->needsTwoPasses = true;
    return KEL_OK;
}

KelResult readLibraryNow(Read* read, KelSpan rest, uint32_t line)
{
    const KelResult result = readLibrary(read, rest, line);
    if (result != KEL_OK)
        return result;
    std::free(read->materials.sorted);
    read->materials = MaterialIndex{};
    return indexMaterials(read->model, &read->materials) ? KEL_OK : kelFailMemory(read->context, &read->log);
}

// A group's list starts at this many entries and doubles as it fills.
constexpr uint64_t FIRST_GROUP_LIST_ENTRIES = 256;

bool growGroupList(Read* read, uint32_t group)
{
    GroupInfo& info = read->groups.infos.items[group];
    const uint64_t larger = std::min<uint64_t>(std::max(FIRST_GROUP_LIST_ENTRIES, 2 * info.capacity), read->reserved);
    if (larger <= info.capacity)
        return false;
    void* grown = kelTryRealloc(info.group->triangles, size_t(larger), sizeof(uint32_t));
    if (!grown)
        return false;
    info.group->triangles = static_cast<uint32_t*>(grown);
    info.capacity = larger;
    return true;
}

KelResult trimArrays(Read* read)
{
    KelModel* model = read->model;
    cut(&model->vertices, sizeof(float) * 3 * (size_t(model->vertexcount) + 1));
    auto cutOrRelease = [](float** array, uint32_t count, size_t width) {
        if (count > 0) {
            cut(array, sizeof(float) * width * (size_t(count) + 1));
        } else {
            std::free(*array);
            *array = nullptr;
        }
    };
    cutOrRelease(&model->normals, model->normalcount, 3);
    cutOrRelease(&model->texcoords, model->texcoordcount, 2);
    if (model->trianglecount == 0)
        cut(&model->triangles, 0);
    // A group that never got a triangle has the list of none that the two
    // passes give it.
    for (size_t i = 0; i < read->groups.infos.count; i++) {
        KelGroup* group = read->groups.infos.items[i].group;
        if (!group->triangles && !(group->triangles = static_cast<uint32_t*>(kelTryAlloc(0, sizeof(uint32_t)))))
            return kelFailMemory(read->context, &read->log);
    }
    return KEL_OK;
}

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
            read->groups.infos.items[chunk.assignments.items[i].group].group->material = chunk.assignments.items[i]
                                                                                             .material;
    }
    if (!read->chunked && model->trianglecount > 0)
        if (void* smaller = std::realloc(model->triangles, sizeof(KelTriangle) * model->trianglecount))
            model->triangles = static_cast<KelTriangle*>(smaller);
}

}  // namespace kelread
