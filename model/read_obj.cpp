// kelReadOBJ: reads a Wavefront OBJ file into a new model in two passes.
// The first pass (kelFirstPass) counts the elements, creates the groups and
// reads the material library; every array is then allocated once at its
// final size; the second pass (kelSecondPass) fills them. Both passes read
// the file through the same tokenizer (scanner.h), so they meet the same
// words; where a malformed file still makes them disagree, the second pass
// stores only what the first pass sized room for.
#include "internal.h"
#include "messages.h"
#include "scanner.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The largest count of any kind of element; counting stops there.
constexpr uint32_t maxElements = UINT32_MAX - 1;

// The groups of the file by name, while it is read. The list's own lookup
// is linear, which would make a file that names many thousands of groups
// quadratic to read; this open-addressing table finds a group in constant
// time and remembers in which order the groups were made.
struct GroupIndex {
    struct Slot {
        KelGroup* group;   // null: a free slot
        uint32_t made;     // 0 for the first group made, 1 for the next, ...
    };
    Slot* slots = nullptr;
    size_t mask = 0;
    size_t used = 0;
};

// What the first pass sized, for the second pass to stay within. (The
// room in model->triangles is model->trianglecount until the pass ends.)
struct ObjSizes {
    uint32_t groupcount;       // groups in the list
    uint32_t* groupCapacity;   // room in each group's list, in list order
    GroupIndex groups;
};

// The second pass's position in the arrays it fills.
struct Filling {
    uint64_t vertices = 0;     // elements met so far, stored or not
    uint64_t normals = 0;
    uint64_t texcoords = 0;
    uint32_t triangles = 0;    // triangle records stored
    KelGroup* group = nullptr; // current group; null if the first pass never made it
    uint32_t groupCapacity = 0;
    uint32_t material = 0;
};

void countUp(uint32_t* counter)
{
    if (*counter < maxElements)
        ++*counter;
}

[[noreturn]] void unknownToken(KelSpan word)
{
    char* text = kelCopyString(word.text, word.length);
    std::printf(kelmsg::firstPassUnknownToken, text);
    std::free(text);
    std::fflush(stdout);
    std::exit(1);
}

// The group named by the rest of a "g" line: exactly the characters after
// the word, blanks included.
char* groupName(KelScanner* scanner)
{
    const KelSpan rest = kelScanRestOfLine(scanner);
    return kelCopyString(rest.text, rest.length);
}

// The name on an "mtllib" or "usemtl" line: the rest of it without the
// blanks around it.
char* lineName(KelScanner* scanner)
{
    const KelSpan rest = kelTrimBlanks(kelScanRestOfLine(scanner));
    return kelCopyString(rest.text, rest.length);
}

// Large arrays are filled once from start to end; on Linux, asking for huge
// pages there saves most of the page faults that fresh memory costs.
void adviseHugePages(void* block, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t hugePage = uintptr_t(2) << 20;
    if (bytes < 4 * hugePage)
        return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + hugePage - 1) & ~(hugePage - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(hugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// ---- the group index ----------------------------------------------------------

// The initial number of slots of the group index, a power of 2.
constexpr size_t groupIndexSlots = 64;

uint64_t hashName(const char* name)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
        hash = (hash ^ *p) * 1099511628211ull;
    return hash;
}

// The slot that holds `name`, or the free slot where it would go.
GroupIndex::Slot* slotOf(const GroupIndex& index, const char* name)
{
    size_t at = size_t(hashName(name)) & index.mask;
    while (index.slots[at].group && std::strcmp(index.slots[at].group->name, name) != 0)
        at = (at + 1) & index.mask;
    return &index.slots[at];
}

void growGroupIndex(GroupIndex* index)
{
    const GroupIndex old = *index;
    const size_t size = old.slots ? 2 * (old.mask + 1) : groupIndexSlots;
    index->slots = static_cast<GroupIndex::Slot*>(kelAllocArray(size, sizeof(GroupIndex::Slot)));
    std::memset(index->slots, 0, size * sizeof(GroupIndex::Slot));
    index->mask = size - 1;
    for (size_t i = 0; old.slots && i <= old.mask; i++)
        if (old.slots[i].group)
            *slotOf(*index, old.slots[i].group->name) = old.slots[i];
    std::free(old.slots);
}

// The group named `name`, made first (as kelAddGroup would) when the file
// has not named it before.
KelGroup* addGroup(KelModel* model, GroupIndex* index, const char* name)
{
    if (2 * (index->used + 1) > index->mask + 1)
        growGroupIndex(index);
    GroupIndex::Slot* slot = slotOf(*index, name);
    if (!slot->group) {
        *slot = GroupIndex::Slot{kelPrependGroup(model, name), uint32_t(index->used)};
        index->used++;
    }
    return slot->group;
}

// ---- the material index -------------------------------------------------------

// The materials by name, for the "usemtl" lines of the second pass: their
// indices sorted by name and, among equal names, by index. A binary search
// then finds what kelFindMaterial finds (the lowest index of the name)
// without a linear scan for every line.
struct MaterialIndex {
    uint32_t* sorted = nullptr;
    uint32_t count = 0;
};

MaterialIndex indexMaterials(const KelModel* model)
{
    MaterialIndex index;
    index.count = model->materials ? model->materialcount : 0;
    index.sorted = static_cast<uint32_t*>(kelAllocArray(index.count, sizeof(uint32_t)));
    for (uint32_t i = 0; i < index.count; i++)
        index.sorted[i] = i;
    const KelMaterial* materials = model->materials;
    std::sort(index.sorted, index.sorted + index.count, [materials](uint32_t a, uint32_t b) {
        const int order = std::strcmp(materials[a].name, materials[b].name);
        return order < 0 || (order == 0 && a < b);
    });
    return index;
}

// The lowest index of the material `name`; 0, after the lookup's message,
// when no material has that name.
uint32_t findMaterial(const KelModel* model, const MaterialIndex& index, const char* name)
{
    const uint32_t* begin = index.sorted;
    const uint32_t* end = index.sorted + index.count;
    const uint32_t* at = std::lower_bound(begin, end, name, [model](uint32_t i, const char* wanted) {
        return std::strcmp(model->materials[i].name, wanted) < 0;
    });
    if (at != end && std::strcmp(model->materials[*at].name, name) == 0)
        return *at;
    std::printf(kelmsg::findMaterialMissing, name);
    return 0;
}

// ---- first pass ------------------------------------------------------------

void countVector(KelModel* model, KelSpan word)
{
    if (word.length == 1)
        countUp(&model->vertexcount);
    else if (word.text[1] == 'n')
        countUp(&model->normalcount);
    else if (word.text[1] == 't')
        countUp(&model->texcoordcount);
    else
        unknownToken(word);
}

void countTriangle(KelModel* model, KelGroup* group)
{
    countUp(&model->trianglecount);
    countUp(&group->trianglecount);
}

// A face counts one triangle for its first three references, whether they
// read or not, and one more for each further reference that reads.
void countFace(KelModel* model, KelScanner* scanner, KelGroup* group)
{
    KelFaceForm form = KEL_FORM_V;
    KelSpan first;
    if (kelScanWord(scanner, &first))
        form = kelFaceForm(first);
    kelScanReference(scanner, form, nullptr);
    kelScanReference(scanner, form, nullptr);
    countTriangle(model, group);
    while (kelScanReference(scanner, form, nullptr) > 0)
        countTriangle(model, group);
}

void readLibrary(KelModel* model, KelScanner* scanner)
{
    char* name = lineName(scanner);
    std::free(model->mtllib);
    model->mtllib = name;
    kelReadMTL(model, name);
}

// Gives every group its list at the counted size and records the sizes.
void sizeGroups(KelModel* model, ObjSizes* sizes)
{
    sizes->groupcount = model->groupcount;
    sizes->groupCapacity = static_cast<uint32_t*>(kelAllocArray(model->groupcount, sizeof(uint32_t)));
    uint32_t position = 0;
    for (KelGroup* group = model->groups; group; group = group->next, position++) {
        group->triangles = static_cast<uint32_t*>(kelAllocArray(group->trianglecount, sizeof(uint32_t)));
        adviseHugePages(group->triangles, sizeof(uint32_t) * size_t(group->trianglecount));
        sizes->groupCapacity[position] = group->trianglecount;
        group->trianglecount = 0;
    }
}

// ---- second pass -------------------------------------------------------------

// Reads up to `width` floats into the next element of `array` while the
// first pass made room for it. Numbers the line lacks are 0.
void fillVector(KelScanner* scanner, float* array, uint32_t count, uint64_t* met, int width)
{
    float value[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < width && kelScanFloat(scanner, &value[i]); i++) {
    }
    ++*met;
    if (*met <= count)
        std::memcpy(array + size_t(*met) * size_t(width), value, sizeof(float) * size_t(width));
}

void fillVectorOf(KelModel* model, KelScanner* scanner, KelSpan word, Filling* at)
{
    if (word.length == 1)
        fillVector(scanner, model->vertices, model->vertexcount, &at->vertices, 3);
    else if (word.text[1] == 'n')
        fillVector(scanner, model->normals, model->normalcount, &at->normals, 3);
    else if (word.text[1] == 't')
        fillVector(scanner, model->texcoords, model->texcoordcount, &at->texcoords, 2);
    else
        kelScanSkipLine(scanner);  // only reachable when the passes disagree
}

// Selects the group `name` as the first pass made it; a name that pass never
// saw selects none. The list holds the groups latest first, so the group
// made k-th stands at position groupcount - 1 - k.
void selectGroup(const ObjSizes& sizes, const char* name, Filling* at)
{
    const GroupIndex::Slot* slot = slotOf(sizes.groups, name);
    at->group = slot->group;
    at->groupCapacity = slot->group ? sizes.groupCapacity[sizes.groupcount - 1 - slot->made] : 0;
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
    uint32_t firstInGroup;    // the group's count before the face
    bool valid = true;
};

void storeTriangle(KelModel* model, Filling* at, const FaceBuild& face, const Corner& a, const Corner& b, const Corner& c)
{
    if (!face.valid || !at->group || at->triangles >= model->trianglecount ||
        at->group->trianglecount >= at->groupCapacity)
        return;
    KelTriangle* triangle = &model->triangles[at->triangles];
    const Corner* corners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; k++) {
        triangle->vertexidx[k] = corners[k]->index[KEL_REF_VERTEX];
        triangle->texcoordidx[k] = corners[k]->index[KEL_REF_TEXCOORD];
        triangle->normalidx[k] = corners[k]->index[KEL_REF_NORMAL];
    }
    triangle->facetidx = 0;
    triangle->material = at->material;
    at->group->triangles[at->group->trianglecount++] = at->triangles++;
}

void rejectFace(Filling* at, FaceBuild* face)
{
    if (!face->valid)
        return;
    face->valid = false;
    at->triangles = face->firstTriangle;
    if (at->group)
        at->group->trianglecount = face->firstInGroup;
}

// Reads one face and stores its fan (p1 p2 p3), (p1 p3 p4), ... unless one
// of its indices lies outside its array; then the whole face is skipped
// with one warning naming its line.
void fillFace(KelModel* model, KelScanner* scanner, Filling* at)
{
    const uint32_t line = scanner->line;
    FaceBuild face{at->triangles, at->group ? at->group->trianglecount : 0};
    int64_t scratch[3] = {0, 0, 0};

    KelFaceForm form = KEL_FORM_V;
    KelSpan first;
    if (kelScanWord(scanner, &first)) {
        form = kelFaceForm(first);
        kelParseReference(first, form, scratch);
    }
    Corner corners[3];
    for (int k = 0; k < 3; k++) {
        if (k > 0)
            kelScanReference(scanner, form, scratch);  // a failed read repeats the last corner
        if (!resolveCorner(model, *at, form, scratch, &corners[k]))
            rejectFace(at, &face);
    }
    storeTriangle(model, at, face, corners[0], corners[1], corners[2]);

    Corner previous = corners[2];
    while (kelScanReference(scanner, form, scratch) > 0) {
        Corner next;
        if (!resolveCorner(model, *at, form, scratch, &next))
            rejectFace(at, &face);
        storeTriangle(model, at, face, corners[0], previous, next);
        previous = next;
    }
    if (!face.valid)
        std::printf(kelmsg::readObjBadFace, line);
}

// Elements the second pass did not reach (only in files whose passes
// disagree) read as zeros rather than as whatever the heap held.
void zeroUnfilled(float* array, uint32_t count, uint64_t met, int width)
{
    if (array && met < count)
        std::memset(array + size_t(met + 1) * size_t(width), 0,
                    sizeof(float) * size_t(width) * size_t(count - met));
}

// Gives back the room of skipped faces, so that every list holds exactly
// its count.
void trimToStored(KelModel* model, uint32_t stored)
{
    if (stored > 0 && stored < model->trianglecount)
        if (void* smaller = std::realloc(model->triangles, sizeof(KelTriangle) * stored))
            model->triangles = static_cast<KelTriangle*>(smaller);
    model->trianglecount = stored;
}

void trimGroups(KelModel* model, const ObjSizes& sizes)
{
    uint32_t position = 0;
    for (KelGroup* group = model->groups; group; group = group->next, position++)
        if (position < sizes.groupcount && group->trianglecount > 0 &&
            group->trianglecount < sizes.groupCapacity[position])
            if (void* smaller = std::realloc(group->triangles, sizeof(uint32_t) * group->trianglecount))
                group->triangles = static_cast<uint32_t*>(smaller);
}

KelModel* newModel(const char* filename)
{
    KelModel* model = static_cast<KelModel*>(kelAllocArray(1, sizeof(KelModel)));
    std::memset(model, 0, sizeof(KelModel));
    model->path = kelCopyString(filename);
    return model;
}

void allocateArrays(KelModel* model)
{
    model->vertices = kelAllocVectors(model->vertexcount, 3);
    adviseHugePages(model->vertices, sizeof(float) * 3 * (size_t(model->vertexcount) + 1));
    model->triangles = static_cast<KelTriangle*>(kelAllocArray(model->trianglecount, sizeof(KelTriangle)));
    adviseHugePages(model->triangles, sizeof(KelTriangle) * size_t(model->trianglecount));
    if (model->normalcount) {
        model->normals = kelAllocVectors(model->normalcount, 3);
        adviseHugePages(model->normals, sizeof(float) * 3 * (size_t(model->normalcount) + 1));
    }
    if (model->texcoordcount) {
        model->texcoords = kelAllocVectors(model->texcoordcount, 2);
        adviseHugePages(model->texcoords, sizeof(float) * 2 * (size_t(model->texcoordcount) + 1));
    }
}

}  // namespace

static void kelFirstPass(KelModel* model, KelScanner* scanner, ObjSizes* sizes)
{
    KelGroup* group = addGroup(model, &sizes->groups, "default");
    KelSpan word;
    while (kelScanWord(scanner, &word)) {
        switch (word.text[0]) {
        case 'v':
            countVector(model, word);
            kelScanSkipLine(scanner);
            break;
        case 'f':
            countFace(model, scanner, group);
            break;
        case 'g': {
            char* name = groupName(scanner);
            group = addGroup(model, &sizes->groups, name);
            std::free(name);
            break;
        }
        case 'm':
            readLibrary(model, scanner);
            break;
        default:  // "#", "usemtl" (read in the second pass) and every other word
            kelScanSkipLine(scanner);
            break;
        }
    }
    sizeGroups(model, sizes);
}

static void kelSecondPass(KelModel* model, KelScanner* scanner, const ObjSizes& sizes)
{
    Filling at;
    MaterialIndex materials = indexMaterials(model);
    selectGroup(sizes, "default", &at);
    KelSpan word;
    while (kelScanWord(scanner, &word)) {
        switch (word.text[0]) {
        case 'v':
            fillVectorOf(model, scanner, word, &at);
            break;
        case 'f':
            fillFace(model, scanner, &at);
            break;
        case 'g': {
            char* name = groupName(scanner);
            selectGroup(sizes, name, &at);
            std::free(name);
            if (at.group)
                at.group->material = at.material;
            break;
        }
        case 'u': {
            char* name = lineName(scanner);
            at.material = findMaterial(model, materials, name);
            std::free(name);
            if (at.group)
                at.group->material = at.material;
            break;
        }
        default:  // "#", "mtllib" (read in the first pass) and every other word
            kelScanSkipLine(scanner);
            break;
        }
    }
    std::free(materials.sorted);
    zeroUnfilled(model->vertices, model->vertexcount, at.vertices, 3);
    zeroUnfilled(model->normals, model->normalcount, at.normals, 3);
    zeroUnfilled(model->texcoords, model->texcoordcount, at.texcoords, 2);
    trimToStored(model, at.triangles);
    trimGroups(model, sizes);
}

KelModel* kelReadOBJ(const char* filename)
{
    KEL_ASSERT(filename);
    std::FILE* file = std::fopen(filename, "r");
    if (!file) {
        std::fprintf(stderr, kelmsg::readObjOpen, filename);
        std::exit(1);
    }

    KelModel* model = newModel(filename);
    KelScanner scanner;
    kelScanOpen(&scanner, file);

    ObjSizes sizes;
    kelFirstPass(model, &scanner, &sizes);
    allocateArrays(model);
    kelScanRewind(&scanner);
    kelSecondPass(model, &scanner, sizes);

    std::free(sizes.groupCapacity);
    std::free(sizes.groups.slots);
    kelScanClose(&scanner);
    std::fclose(file);
    return model;
}
