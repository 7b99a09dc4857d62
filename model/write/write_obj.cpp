// kelWriteOBJ and kelWriteMTL, and the writer they share with kelSaveOBJ:
// a model as Wavefront OBJ text, with what the mode asks for, and its
// materials as an MTL file beside it (the library's text: write_mtl.cpp).
// Both files are written whole or not at all, and every number in the C
// form whatever the process's locale.
#include "internal.h"
#include "messages.h"
#include "modes.h"
#include "safe_file.h"
#include "text_writer.h"
#include "writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kelcore;
using namespace kelwrite;

namespace {

// The group whose faces are written before the first "g" line: the reader
// puts such faces into its own group of this name.
constexpr char DEFAULT_GROUP[] = "default";

void writeVectors3(Text& out, const char* what, const char* keyword, const float* vectors, uint32_t count)
{
    putCount(out, count, what);
    for (uint32_t i = 1; i <= count && nextLine(out); i++)
        putVector(out, keyword, &vectors[3 * size_t(i)], 3);
}

// The vertex section; under KEL_VERTEX_COLORS each line carries the
// vertex's colour after its position.
void writeVertices(Text& out, const KelModel* model, uint32_t mode)
{
    if (!(mode & KEL_VERTEX_COLORS)) {
        writeVectors3(out, "vertices", "v", model->vertices, model->vertexcount);
        return;
    }
    putCount(out, model->vertexcount, "vertices");
    for (uint32_t i = 1; i <= model->vertexcount && nextLine(out); i++)
        putVector(out, "v", &model->vertices[3 * size_t(i)], 3, &model->colors[3 * size_t(i)], 3);
}

void writeTexcoords(Text& out, const KelModel* model)
{
    putCount(out, model->texcoordcount, "texcoords");
    for (uint32_t i = 1; i <= model->texcoordcount && nextLine(out); i++)
        putVector(out, "vt", &model->texcoords[2 * size_t(i)], 2);
}

// The normal index of corner k: the corner's own normal, or under KEL_FLAT
// the triangle's facet normal, which then stands in the normal section.
uint32_t normalNumber(const KelTriangle& t, int k, uint32_t mode)
{
    return (mode & KEL_SMOOTH) ? t.normalidx[k] : t.facetidx;
}

bool allSet(const uint32_t index[3])
{
    return index[0] != 0 && index[1] != 0 && index[2] != 0;
}

// One face line, in the form that the mode and the triangle's own indices
// allow: an index 0 names nothing and is never written, so a triangle
// without texture coordinates or normals is written without them.
void writeFace(Text& out, const KelTriangle& t, uint32_t mode)
{
    const bool normals = (mode & KEL_SMOOTH) ? allSet(t.normalidx) : (mode & KEL_FLAT) && t.facetidx != 0;
    const bool texture = (mode & KEL_TEXTURE) && allSet(t.texcoordidx);
    put(out, "f", 1);
    for (int k = 0; k < 3; k++) {
        put(out, " ", 1);
        putUnsigned(out, t.vertexidx[k]);
        if (texture) {
            put(out, "/", 1);
            putUnsigned(out, t.texcoordidx[k]);
        }
        if (normals) {
            put(out, texture ? "/" : "//");
            putUnsigned(out, normalNumber(t, k, mode));
        }
    }
    put(out, "\n", 1);
}

// ---- polygons (KEL_POLYGONS) ------------------------------------------------

// Finds the polygon that starts at a triangle, for faces met in about the
// triangles' order (the reader's lists are in it): the next polygon is
// tried first, and a search finds any other.
struct Polygons {
    const KelModel* model;
    size_t* firstCorner = nullptr;  // per polygon, into polygoncorners; null without them
    uint32_t next = 0;
};

constexpr uint32_t NO_POLYGON = UINT32_MAX;

// The run of the smoothing changes that holds triangle t (UINT32_MAX: before the first).
uint32_t smoothingRun(const KelModel* model, uint32_t t);

Polygons startPolygons(const KelModel* model, uint32_t mode)
{
    Polygons polygons{model};
    if (!(mode & KEL_POLYGONS) || model->polygoncount == 0 || !model->polygons || !model->polygoncorners)
        return polygons;
    polygons.firstCorner = static_cast<size_t*>(kelAllocArray(model->polygoncount, sizeof(size_t)));
    size_t corner = 0;
    for (uint32_t p = 0; p < model->polygoncount; p++) {
        polygons.firstCorner[p] = corner;
        corner += model->polygons[p].cornercount;
    }
    return polygons;
}

const uint32_t* cornersOf(const Polygons& polygons, uint32_t p)
{
    return polygons.firstCorner ? polygons.model->polygoncorners + polygons.firstCorner[p] : nullptr;
}

uint32_t polygonAt(Polygons& polygons, uint32_t t)
{
    const KelModel* model = polygons.model;
    const KelPolygon* list = model->polygons;
    const uint32_t count = model->polygoncount;
    uint32_t& next = polygons.next;
    if (next >= count || list[next].firsttriangle < t || (next > 0 && list[next - 1].firsttriangle >= t))
        next = uint32_t(std::lower_bound(list, list + count, t,
                                         [](const KelPolygon& p, uint32_t first) { return p.firsttriangle < first; }) -
                        list);
    return next < count && list[next].firsttriangle == t ? next : NO_POLYGON;
}

// The triangles a face written at triangle `t` covers: a polygon's, when
// the mode writes polygons and the writer writes all of them next
// (`following(j)` is the triangle it writes j faces on, or UINT32_MAX),
// within one smoothing group and, under KEL_FACE_MATERIALS, one material,
// and every corner names one of them; otherwise the triangle alone.
template <typename Following>
uint32_t polygonFaces(Polygons& polygons, uint32_t t, uint32_t mode, Following following, uint32_t* found)
{
    *found = NO_POLYGON;
    const KelModel* model = polygons.model;
    if (!(mode & KEL_POLYGONS) || model->polygoncount == 0 || !model->polygons)
        return 1;
    const uint32_t p = polygonAt(polygons, t);
    if (p == NO_POLYGON)
        return 1;
    const KelPolygon& polygon = model->polygons[p];
    const uint64_t triangles = uint64_t(polygon.cornercount) - 2;
    if (polygon.cornercount < 4 || t + triangles > model->trianglecount)
        return 1;
    for (uint32_t j = 1; j < triangles; j++)
        if (following(j) != t + j)
            return 1;
    const uint32_t last = uint32_t(t + triangles - 1);
    if (model->smoothingcount > 0 && smoothingRun(model, t) != smoothingRun(model, last))
        return 1;
    if (mode & KEL_FACE_MATERIALS)
        for (uint32_t j = 1; j < triangles; j++)
            if (model->triangles[t + j].material != model->triangles[t].material)
                return 1;
    const uint32_t* corners = cornersOf(polygons, p);
    for (uint32_t k = 0; corners && k < polygon.cornercount; k++)
        if (corners[k] >= 3 * triangles)
            return 1;
    polygons.next = p + 1;
    *found = p;
    return uint32_t(triangles);
}

// One polygon's face line, its corners in their order, each with the
// indices of the triangle corner it stands at, in the form the indices of
// all its corners allow, as a triangle's (writeFace).
void writePolygon(Text& out, const Polygons& polygons, uint32_t p, uint32_t mode)
{
    const KelModel* model = polygons.model;
    const KelPolygon& polygon = model->polygons[p];
    const uint32_t* corners = cornersOf(polygons, p);
    auto at = [&](uint32_t k, int* corner) {
        const uint64_t slot = kelPolygonSlot(corners, k);
        *corner = int(slot % 3);
        return &model->triangles[polygon.firsttriangle + slot / 3];
    };
    bool normals = (mode & (KEL_SMOOTH | KEL_FLAT)) != 0, texture = (mode & KEL_TEXTURE) != 0;
    for (uint32_t k = 0; k < polygon.cornercount; k++) {
        int c;
        const KelTriangle* t = at(k, &c);
        normals &= ((mode & KEL_SMOOTH) ? t->normalidx[c] : t->facetidx) != 0;
        texture &= t->texcoordidx[c] != 0;
    }
    put(out, "f", 1);
    for (uint32_t k = 0; k < polygon.cornercount; k++) {
        int c;
        const KelTriangle* t = at(k, &c);
        put(out, " ", 1);
        putUnsigned(out, t->vertexidx[c]);
        if (texture) {
            put(out, "/", 1);
            putUnsigned(out, t->texcoordidx[c]);
        }
        if (normals) {
            put(out, texture ? "/" : "//");
            putUnsigned(out, normalNumber(*t, c, mode));
        }
    }
    put(out, "\n", 1);
}

void writeUseMaterial(Text& out, const KelModel* model, uint32_t material)
{
    put(out, "usemtl ");
    put(out, model->materials[material].name);
    put(out, "\n", 1);
}

// True for the characters that end a word in the reader.
bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The reader names a group by the rest of its "g" line, blank included: a
// name that begins with white space (as every name read from a file does)
// or is empty follows the "g" directly, so that it reads back as it
// stands. Any other name follows one blank.
void writeGroupLine(Text& out, const char* name)
{
    put(out, (name[0] == '\0' || isWhiteSpace(name[0])) ? "g" : "g ");
    put(out, name);
    put(out, "\n", 1);
}

// What the text written so far has put in force for the reader: the
// object, the smoothing group and the material. Objects and smoothing
// groups are written where they change, so a model without them writes
// neither.
struct InForce {
    uint32_t object = UINT32_MAX;  // none yet
    uint32_t smoothing = 0;        // the reader starts in none
    uint32_t material = 0;
};

// The run of `runs` (ordered by `first`) that holds element `index`.
template <typename Run>
uint32_t runOf(const Run* runs, uint32_t count, uint32_t index, uint32_t Run::*first)
{
    uint32_t low = 0, high = count;  // the last run whose first <= index
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        if (runs[middle].*first <= index)
            low = middle;
        else
            high = middle;
    }
    return low;
}

uint32_t objectOfTriangle(const KelModel* model, uint32_t t)
{
    return runOf(model->objects, model->objectcount, t, &KelObject::firsttriangle);
}

uint32_t smoothingOf(const KelModel* model, uint32_t t)
{
    if (model->smoothingcount == 0 || model->smoothing[0].firsttriangle > t)
        return 0;
    return model->smoothing[runOf(model->smoothing, model->smoothingcount, t, &KelSmoothing::firsttriangle)].group;
}

uint32_t smoothingRun(const KelModel* model, uint32_t t)
{
    if (model->smoothingcount == 0 || model->smoothing[0].firsttriangle > t)
        return UINT32_MAX;
    return runOf(model->smoothing, model->smoothingcount, t, &KelSmoothing::firsttriangle);
}

void enterObject(Text& out, const KelModel* model, InForce& state, uint32_t object)
{
    if (model->objectcount == 0 || object == state.object)
        return;
    state.object = object;
    put(out, "o ");
    put(out, model->objects[object].name);
    put(out, "\n", 1);
}

void enterSmoothing(Text& out, InForce& state, uint32_t group)
{
    if (group == state.smoothing)
        return;
    state.smoothing = group;
    put(out, "s ");
    if (group == 0)
        put(out, "off");
    else
        putUnsigned(out, group);
    put(out, "\n", 1);
}

void enterMaterial(Text& out, const KelModel* model, InForce& state, uint32_t material)
{
    if (material == state.material)
        return;
    state.material = material;
    writeUseMaterial(out, model, material);
}

// One face, after the lines that put its object, its smoothing group and,
// under KEL_MATERIAL, `material` in force.
// `polygon` is the polygon written whole from triangle t, or NO_POLYGON.
void writeFaceInForce(Text& out, const KelModel* model, InForce& state, uint32_t object, uint32_t t, uint32_t material,
                      uint32_t mode, const Polygons& polygons, uint32_t polygon)
{
    enterObject(out, model, state, object);
    if (model->smoothingcount > 0)
        enterSmoothing(out, state, smoothingOf(model, t));
    if (mode & KEL_MATERIAL)
        enterMaterial(out, model, state, material);
    if (polygon != NO_POLYGON)
        writePolygon(out, polygons, polygon, mode);
    else
        writeFace(out, model->triangles[t], mode);
}

// One "l" or "p" statement; a line's texture indices under KEL_TEXTURE,
// at the corners that have one.
void writeElement(Text& out, const KelModel* model, const KelElement& element, bool line, uint32_t mode)
{
    const uint32_t* vertices = line ? model->linevertexidx : model->pointvertexidx;
    const uint32_t* texcoords = line && (mode & KEL_TEXTURE) ? model->linetexcoordidx : nullptr;
    put(out, line ? "l" : "p", 1);
    for (uint32_t i = element.first; i < element.first + element.count; i++) {
        put(out, " ", 1);
        putUnsigned(out, vertices[i]);
        if (texcoords && texcoords[i]) {
            put(out, "/", 1);
            putUnsigned(out, texcoords[i]);
        }
    }
    put(out, "\n", 1);
}

// `count` lines or point sets from `first` on.
struct Elements {
    uint32_t first;
    uint32_t count;
};

// Lines, then point sets, each after the line of `object` and under
// KEL_MATERIAL with its own material.
void writeElements(Text& out, const KelModel* model, InForce& state, uint32_t object, Elements lines, Elements sets,
                   uint32_t mode)
{
    for (int kind = 0; kind < 2; kind++) {
        const Elements range = kind == 0 ? lines : sets;
        const KelElement* elements = kind == 0 ? model->lines : model->pointsets;
        for (uint32_t i = 0; i < range.count && nextLine(out); i++) {
            const KelElement& element = elements[range.first + i];
            enterObject(out, model, state, object);
            if (mode & KEL_MATERIAL)
                enterMaterial(out, model, state, element.material);
            writeElement(out, model, element, kind == 0, mode);
        }
    }
}

// No face: a body that opens without one.
constexpr uint32_t NO_FACE = UINT32_MAX;

// The start of a group's body, after its "g" line if it has one: under
// KEL_MATERIAL a "usemtl" line, which names the material of the body's
// first face `first` under KEL_FACE_MATERIALS and the group's own
// otherwise.
void openBody(Text& out, const KelModel* model, InForce& state, const KelGroup* group, uint32_t first, uint32_t mode)
{
    if (!(mode & KEL_MATERIAL) || !group)
        return;
    state.material = (mode & KEL_FACE_MATERIALS) && first != NO_FACE ? model->triangles[first].material
                                                                     : group->material;
    writeUseMaterial(out, model, state.material);
}

// The end of a group's body: the reader gives a group the last material in
// force while it reads the group, so at the end of its last body
// (`last`) one more "usemtl" line names the group's own material when
// another is in force; then a blank line.
void closeBody(Text& out, const KelModel* model, InForce& state, const KelGroup* group, uint32_t mode, bool last = true)
{
    if ((mode & KEL_MATERIAL) && group && last)
        enterMaterial(out, model, state, group->material);
    put(out, "\n", 1);
}

// The material a face of `group` is written with under KEL_MATERIAL.
uint32_t faceMaterial(const KelModel* model, const KelGroup* group, uint32_t t, uint32_t mode)
{
    return (mode & KEL_FACE_MATERIALS) ? model->triangles[t].material : group->material;
}

// A group's material and faces, in a model without objects. Under
// KEL_FACE_MATERIALS the "usemtl" line names the first triangle's material
// and another follows wherever the material changes. The group written
// first, before any "g" line, carries the lines and points too
// (`elements`), after its faces.
void writeGroupBody(Text& out, const KelModel* model, const KelGroup* group, uint32_t mode, InForce& state,
                    bool elements, Polygons& polygons)
{
    openBody(out, model, state, group, group && group->trianglecount > 0 ? group->triangles[0] : NO_FACE, mode);
    for (uint32_t i = 0; group && i < group->trianglecount && nextLine(out); i++) {
        const uint32_t t = group->triangles[i];
        uint32_t polygon;
        const uint32_t faces = polygonFaces(
            polygons, t, mode,
            [&](uint32_t j) { return i + j < group->trianglecount ? group->triangles[i + j] : UINT32_MAX; }, &polygon);
        writeFaceInForce(out, model, state, 0, t, faceMaterial(model, group, t, mode), mode, polygons, polygon);
        // A polygon's face counts as its triangles in the save's progress.
        i += faces - 1;
        *out.lines += faces - 1;
    }
    if (elements)
        writeElements(out, model, state, 0, Elements{0, model->linecount}, Elements{0, model->pointsetcount}, mode);
    closeBody(out, model, state, group, mode);
}

// The group the reader puts the faces before the first "g" line into, if
// the model has one of its name.
const KelGroup* defaultGroup(const KelModel* model)
{
    for (const KelGroup* group = model->groups; group; group = group->next)
        if (std::strcmp(group->name, DEFAULT_GROUP) == 0)
            return group;
    return nullptr;
}

// True when the text opens with the body of the group "default", before
// any "g" line: when that group holds faces or (under KEL_MATERIAL) a
// material of its own, or the model has lines or points.
bool opensWithDefault(const KelModel* model, const KelGroup* fallback, uint32_t mode)
{
    return (fallback && (fallback->trianglecount > 0 || ((mode & KEL_MATERIAL) && fallback->material != 0))) ||
           model->linecount > 0 || model->pointsetcount > 0;
}

// Every group from the head of the list, each after its "g" line, except
// the group "default": its faces come first, before any "g" line, where
// the reader puts them back into its own "default" group, together with
// the lines and points. That group is left out when it holds nothing the
// reader would not make by itself.
void writeGroups(Text& out, const KelModel* model, uint32_t mode)
{
    const KelGroup* fallback = defaultGroup(model);
    InForce state;
    Polygons polygons = startPolygons(model, mode);
    if (opensWithDefault(model, fallback, mode))
        writeGroupBody(out, model, fallback, mode, state, model->linecount > 0 || model->pointsetcount > 0, polygons);
    for (const KelGroup* group = model->groups; group && writing(out); group = group->next) {
        if (group == fallback)
            continue;
        writeGroupLine(out, group->name);
        writeGroupBody(out, model, group, mode, state, false, polygons);
    }
    std::free(polygons.firstCorner);
}

// A face where the writer puts it in a model with objects: object by
// object; within an object the group "default" first, then the other
// groups in list order; within a group in the order of its list.
struct PlacedFace {
    uint32_t object;
    uint32_t rank;      // 0 for "default", else 1 + the group's place in the list
    uint32_t position;  // in its group's list
    uint32_t triangle;
};

bool placedBefore(const PlacedFace& a, const PlacedFace& b)
{
    if (a.object != b.object)
        return a.object < b.object;
    if (a.rank != b.rank)
        return a.rank < b.rank;
    return a.position < b.position;
}

// The faces of a model with objects in the order they are written, and
// its groups by rank.
struct Placement {
    const KelGroup** ranked;  // ranked[0]: "default" or NULL
    uint32_t* lastObject;     // by rank: the object of the group's last face
    PlacedFace* faces;
    size_t count;
};

Placement placeFaces(const KelModel* model, const KelGroup* fallback)
{
    size_t groups = 0, faces = 0;
    for (const KelGroup* group = model->groups; group; group = group->next) {
        groups++;
        faces += group->trianglecount;
    }
    Placement placement{static_cast<const KelGroup**>(kelAllocArray(groups + 1, sizeof(KelGroup*))),
                        static_cast<uint32_t*>(kelAllocArray(groups + 1, sizeof(uint32_t))),
                        static_cast<PlacedFace*>(kelAllocArray(faces, sizeof(PlacedFace))), 0};
    placement.ranked[0] = fallback;
    uint32_t rank = 1;
    for (const KelGroup* group = model->groups; group; group = group->next, rank++) {
        placement.ranked[rank] = group;
        for (uint32_t i = 0; i < group->trianglecount; i++) {
            const uint32_t t = group->triangles[i];
            placement.faces[placement.count++] = PlacedFace{objectOfTriangle(model, t), group == fallback ? 0 : rank, i,
                                                            t};
        }
    }
    std::sort(placement.faces, placement.faces + placement.count, placedBefore);
    for (size_t i = 0; i < placement.count; i++)
        placement.lastObject[placement.faces[i].rank] = placement.faces[i].object;
    return placement;
}

// The groups without faces, each after its "g" line with its material.
void writeEmptyGroups(Text& out, const KelModel* model, const KelGroup* fallback, InForce& state, uint32_t mode)
{
    for (const KelGroup* group = model->groups; group && writing(out); group = group->next)
        if (group != fallback && group->trianglecount == 0) {
            writeGroupLine(out, group->name);
            openBody(out, model, state, group, NO_FACE, mode);
            closeBody(out, model, state, group, mode);
        }
}

// A model with objects, object by object, so that each object reads back
// as the run it is: its "o" line, its faces group by group, a "g" line
// (after the "o" line where both stand) where the group changes, then its
// lines and points. The text opens in the group
// "default" as for a model without objects, and its faces stand in each
// object before those of the other groups; once a "g" line is written the
// reader cannot come back to that group, so faces of it in a later object
// stand after a "g default" line. The groups without faces are written
// where the first "g" line stands, or at the end.
void writeByObject(Text& out, const KelModel* model, uint32_t mode)
{
    const KelGroup* fallback = defaultGroup(model);
    const Placement placement = placeFaces(model, fallback);
    Polygons polygons = startPolygons(model, mode);
    InForce state;
    bool opened = opensWithDefault(model, fallback, mode), grouped = false;
    const PlacedFace* face = placement.faces;
    const PlacedFace* const end = placement.faces + placement.count;
    const KelGroup* open = fallback;
    bool last = true;  // the open body is its group's last
    if (opened)
        openBody(out, model, state, fallback, face != end && face->rank == 0 ? face->triangle : NO_FACE, mode);
    for (uint32_t object = 0; object < model->objectcount && writing(out); object++) {
        while (face != end && face->object == object && writing(out)) {
            const uint32_t rank = face->rank;
            const KelGroup* group = placement.ranked[rank];
            if (!opened || group != open) {
                if (opened)
                    closeBody(out, model, state, open, mode, last);
                if (!grouped)
                    writeEmptyGroups(out, model, fallback, state, mode);
                grouped = opened = true;
                open = group;
                // The object's line comes before the group's, as exporters
                // write them: readers that start a shape at either name it
                // after the later line, the group.
                enterObject(out, model, state, object);
                writeGroupLine(out, group->name);
                openBody(out, model, state, group, face->triangle, mode);
            }
            // The reader's "default" is read in the first body alone.
            last = rank == 0 || placement.lastObject[rank] == object;
            for (; face != end && face->object == object && face->rank == rank && nextLine(out); face++) {
                uint32_t polygon;
                const uint32_t faces = polygonFaces(
                    polygons, face->triangle, mode,
                    [&](uint32_t j) {
                    const PlacedFace* later = face + j;
                    return later < end && later->object == object && later->rank == rank ? later->triangle : UINT32_MAX;
                    },
                    &polygon);
                writeFaceInForce(out, model, state, object, face->triangle,
                                 faceMaterial(model, group, face->triangle, mode), mode, polygons, polygon);
                face += faces - 1;
                *out.lines += faces - 1;
            }
        }
        const KelObject& o = model->objects[object];
        writeElements(out, model, state, object, Elements{o.firstline, o.linecount},
                      Elements{o.firstpointset, o.pointsetcount}, mode);
    }
    if (opened)
        closeBody(out, model, state, open, mode);
    if (!grouped)
        writeEmptyGroups(out, model, fallback, state, mode);
    std::free(placement.ranked);
    std::free(placement.lastObject);
    std::free(placement.faces);
    std::free(polygons.firstCorner);
}

// The file name under which a material library is written: the last path
// component of the name the model carries. A name read from a file such as
// "../../x.mtl" or "/abs/x.mtl" thus lands beside the OBJ file and nowhere
// else, and the "mtllib" line names the same component so the pair reads
// back together.
const char* safeLibraryName(const char* mtllib)
{
    const char* slash = std::strrchr(mtllib, '/');
    return slash ? slash + 1 : mtllib;
}

KelResult failWith(KelWriteFailure* failure, KelResult result, bool library, const char* path, int error)
{
    *failure = KelWriteFailure{result, library, kelCopyString(path), error};
    return result;
}

// The data lines that a save of `model` in `mode` writes, as the progress
// counts them.
uint64_t dataLines(const KelModel* model, uint32_t mode, bool library)
{
    uint64_t lines = model->vertexcount;
    if (mode & KEL_SMOOTH)
        lines += model->normalcount;
    else if (mode & KEL_FLAT)
        lines += model->facetnormcount;
    if (mode & KEL_TEXTURE)
        lines += model->texcoordcount;
    for (const KelGroup* group = model->groups; group; group = group->next)
        lines += group->trianglecount;
    lines += uint64_t(model->linecount) + model->pointsetcount;
    if (library)
        lines += model->materialcount;
    return lines;
}

// Tells the caller where the save stands; false once it has asked to stop.
bool tellProgress(KelSaveProgress* progress)
{
    if (progress->call && !progress->cancelled &&
        progress->call(progress->user, std::min(progress->done, progress->total), progress->total) != 0)
        progress->cancelled = true;
    return !progress->cancelled;
}

int progressTick(void* context)
{
    return tellProgress(static_cast<KelSaveProgress*>(context)) ? 0 : 1;
}

// Opens `path` as `file` and lets the save's callback hear of its bytes.
bool openWatched(KelSafeFile* file, const char* path, KelSaveProgress* progress)
{
    if (!kelSafeOpen(file, path))
        return false;
    if (progress->call)
        kelSafeWatch(file, progressTick, progress);
    return true;
}

// Writes every material into the library file `path`, complete and closed
// but not yet in place of the old library.
KelResult kelWriteMTL(const KelModel* model, const char* path, int decimals, KelSafeFile* file,
                      KelWriteFailure* failure, KelSaveProgress* progress)
{
    KelResult result = KEL_OK;
    if (!openWatched(file, path, progress)) {
        result = failWith(failure, KEL_ERROR_OPEN, true, path, file->error);
    } else {
        Text out{file, decimals, &progress->done};
        writeMaterials(out, model);
        if (!kelSafeClose(file))
            result = failWith(failure, KEL_ERROR_WRITE, true, path, file->error);
    }
    return result;
}

// The OBJ text after the header and the "mtllib" line.
void writeModel(Text& out, const KelModel* model, uint32_t mode)
{
    put(out, "\n", 1);
    writeVertices(out, model, mode);
    if (mode & KEL_SMOOTH) {
        put(out, "\n", 1);
        writeVectors3(out, "normals", "vn", model->normals, model->normalcount);
    } else if (mode & KEL_FLAT) {
        put(out, "\n", 1);
        writeVectors3(out, "normals", "vn", model->facetnorms, model->facetnormcount);
    }
    if (mode & KEL_TEXTURE) {
        put(out, "\n", 1);
        writeTexcoords(out, model);
    }
    put(out, "\n", 1);
    putCount(out, model->groupcount, "groups");
    putCount(out, model->trianglecount, "faces (triangles)");
    if ((mode & KEL_POLYGONS) && model->polygoncount > 0)
        putCount(out, model->polygoncount, "polygons (faces of more than three corners)");
    put(out, "\n", 1);
    if (model->objectcount > 0)
        writeByObject(out, model, mode);
    else
        writeGroups(out, model, mode);
}

// The path of the library file a save writes, or NULL when it writes
// none: the caller's `libraryPath`, or the library beside the OBJ file
// under `name`, except beside a target that is no regular file (a device,
// a FIFO, a descriptor such as /dev/stdout), whose folder is no place for
// it.
char* libraryFile(const char* filename, const KelSafeFile& obj, const char* name, const char* libraryPath)
{
    if (libraryPath)
        return kelCopyString(libraryPath);
    return name && !obj.inPlace ? kelPathBeside(filename, name) : nullptr;
}

// One save under way: what it writes, its two files and how it reports.
struct Save {
    const KelModel* model;
    const char* filename;
    uint32_t mode;
    int decimals;
    const char* name;  // the library's name in the "mtllib" line, or NULL
    char* mtlpath;     // the library file written, or NULL
    KelSafeFile obj, mtl;
    KelWriteFailure* failure;
    KelSaveProgress* progress;
};

KelResult cancelled(Save& save)
{
    return failWith(save.failure, KEL_ERROR_CANCELLED, false, save.filename, ECANCELED);
}

// Writes the OBJ file, and the library after its "mtllib" line, both
// complete and closed but not yet in place of the old ones.
KelResult writeFiles(Save& save)
{
    if (!tellProgress(save.progress))
        return cancelled(save);
    Text out{&save.obj, save.decimals, &save.progress->done};
    writeHeader(out, "OBJ");
    if (save.name) {
        put(out, "\nmtllib ");
        put(out, save.name);
        put(out, "\n\n");
    }
    if (save.mtlpath) {
        const KelResult result = kelWriteMTL(save.model, save.mtlpath, save.decimals, &save.mtl, save.failure,
                                             save.progress);
        if (result != KEL_OK)
            return result;
    }
    writeModel(out, save.model, save.mode);
    if (!kelSafeClose(&save.obj))
        return failWith(save.failure, KEL_ERROR_WRITE, false, save.filename, save.obj.error);
    // The last word the caller has before the files take the old ones' place.
    save.progress->done = save.progress->total;
    return tellProgress(save.progress) ? KEL_OK : cancelled(save);
}

// Puts the files in place of the old ones. The library goes first, so that
// the new OBJ file never names a library that is not yet there.
KelResult commitFiles(Save& save)
{
    KelSafeFile* files[2] = {&save.mtl, &save.obj};
    KelSafeFile* const* order = save.mtlpath ? files : files + 1;
    const size_t count = save.mtlpath ? 2 : 1;
    const size_t failed = kelSafeCommit(order, count);
    if (failed == count)
        return KEL_OK;
    const bool inLibrary = save.mtlpath && failed == 0;
    return failWith(save.failure, KEL_ERROR_WRITE, inLibrary, inLibrary ? save.mtlpath : save.filename,
                    order[failed]->error);
}

}  // namespace

namespace kelwrite {

KelResult kelWriteModel(const KelModel* model, const char* filename, uint32_t mode, int decimals,
                        KelWriteFailure* failure, KelSaveProgress* progress, const char* libraryPath)
{
    KelSaveProgress quiet{};
    if (!progress)
        progress = &quiet;
    if (!filename)
        return failWith(failure, KEL_ERROR_OPEN, false, "", EINVAL);
    Save save{model, filename, mode, decimals, nullptr, nullptr, {}, {}, failure, progress};
    if (!openWatched(&save.obj, filename, progress)) {
        const KelResult result = failWith(failure, KEL_ERROR_OPEN, false, filename, save.obj.error);
        kelSafeDiscard(&save.obj);
        return result;
    }
    // The "mtllib" line names the library wherever materials are written
    // and the model or the caller names one, even where none is written.
    const char* const named = libraryPath ? libraryPath : model->mtllib;
    save.name = (mode & KEL_MATERIAL) && named ? safeLibraryName(named) : nullptr;
    save.mtlpath = save.name ? libraryFile(filename, save.obj, save.name, libraryPath) : nullptr;
    progress->done = 0;
    progress->total = dataLines(model, mode, save.mtlpath != nullptr);

    KelResult result = writeFiles(save);
    if (result == KEL_OK)
        result = commitFiles(save);
    if (save.mtlpath)
        kelSafeDiscard(&save.mtl);
    kelSafeDiscard(&save.obj);
    std::free(save.mtlpath);
    if (progress->cancelled && result != KEL_ERROR_CANCELLED) {
        // A write stopped by the callback failed with ECANCELED.
        std::free(failure->path);
        result = cancelled(save);
    }
    return result;
}

}  // namespace kelwrite

void kelWriteOBJ(const KelModel* model, const char* filename, uint32_t mode)
{
    KEL_ASSERT(model);

    mode = kelCheckMode(model, mode, kelmsg::writeModeWarnings, kelStandardOutput());
    KelWriteFailure failure;
    if (kelWriteModel(model, filename, mode, PRINTF_DECIMALS, &failure) == KEL_OK)
        return;
    if (failure.result == KEL_ERROR_OPEN)
        std::fprintf(stderr, failure.library ? kelmsg::writeMtlOpen : kelmsg::writeObjOpen, failure.path);
    else
        std::fprintf(stderr, failure.library ? kelmsg::writeMtlFailed : kelmsg::writeObjFailed, failure.path,
                     std::strerror(failure.error));
    std::free(failure.path);
    std::exit(1);
}
