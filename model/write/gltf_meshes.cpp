// The meshes of a glTF save: the model's triangles, lines and points cut
// into one mesh per object (or per group, where the model has no objects),
// each mesh into one primitive per material and kind of element, and each
// primitive's corners joined into glTF vertices where they share their
// vertex, texture coordinate and normal. Also the vertex data as it goes
// into the buffer, and tangents for normal textures.
#include "gltf.h"

#include "read/chunks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

using namespace kelcore;

namespace kelwrite {

namespace {

// The name of the mesh that takes what no object or group holds, as the
// reader names its own group of such faces.
constexpr char DEFAULT_NAME[] = "default";

// A normal shorter than this has no direction to keep.
constexpr double SHORTEST_NORMAL = 1e-30;

// The normal of a corner whose triangle has no area either.
constexpr float UP[3] = {0.0f, 0.0f, 1.0f};

// What one mesh is made of: triangles (a run, or a list where groups give
// them), and runs of lines and point sets.
struct Part {
    std::string name;
    bool listed = false;             // triangles come from `list`
    const uint32_t* list = nullptr;  // a group's own array, or `owned`
    uint32_t listCount = 0;
    std::vector<uint32_t> owned;  // where a group's array cannot serve
    uint32_t grouped = 0;         // the first `grouped` listed triangles have
    uint32_t material = 0;        // the group's material; the rest material 0
    uint32_t firstTriangle = 0, triangleCount = 0;
    uint32_t firstLine = 0, lineCount = 0;
    uint32_t firstPointSet = 0, pointSetCount = 0;

    uint32_t triangles() const { return listed ? listCount : triangleCount; }
    uint32_t triangle(uint32_t i) const { return listed ? list[i] : firstTriangle + i; }
};

// A group's name as a glTF name: without the blanks around it (the reader
// keeps the blank after "g").
std::string trimmed(const char* name)
{
    const char* start = name;
    while (*start == ' ' || *start == '\t')
        start++;
    const char* end = start + std::strlen(start);
    while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        end--;
    return std::string(start, end);
}

// The groups in the order they were made (the list has the newest first),
// each a part of its triangles with its material; triangles that no group
// lists, and every line and point set, go to the group "default", or to a
// part of that name after the others. A triangle that two groups list is
// written with the first.
std::vector<Part> groupParts(const KelModel* model)
{
    std::vector<const KelGroup*> groups;
    for (const KelGroup* g = model->groups; g; g = g->next)
        groups.push_back(g);
    std::reverse(groups.begin(), groups.end());
    std::vector<Part> parts;
    std::vector<bool> listed(model->trianglecount, false);
    size_t fallback = SIZE_MAX;
    for (const KelGroup* g : groups) {
        Part part;
        part.name = trimmed(g->name);
        part.listed = true;
        part.material = g->material;
        bool own = true;  // the group's array serves as it is
        for (uint32_t i = 0; i < g->trianglecount && own; i++)
            own = g->triangles[i] < model->trianglecount && !listed[g->triangles[i]];
        for (uint32_t i = 0; i < g->trianglecount; i++) {
            const uint32_t t = g->triangles[i];
            if (t < model->trianglecount && !listed[t]) {
                listed[t] = true;
                if (!own)
                    part.owned.push_back(t);
            }
        }
        if (own) {
            part.list = g->triangles;
            part.listCount = g->trianglecount;
        } else {
            part.list = part.owned.data();
            part.listCount = uint32_t(part.owned.size());
        }
        part.grouped = part.listCount;
        if (part.name == DEFAULT_NAME && fallback == SIZE_MAX)
            fallback = parts.size();
        parts.push_back(std::move(part));
    }
    if (fallback == SIZE_MAX) {
        fallback = parts.size();
        parts.emplace_back();
        parts.back().name = DEFAULT_NAME;
        parts.back().listed = true;
    }
    Part& rest = parts[fallback];
    for (uint32_t t = 0; t < model->trianglecount; t++)
        if (!listed[t]) {
            if (rest.owned.empty())
                rest.owned.assign(rest.list, rest.list + rest.listCount);
            rest.owned.push_back(t);
        }
    if (!rest.owned.empty()) {
        rest.list = rest.owned.data();
        rest.listCount = uint32_t(rest.owned.size());
    }
    rest.lineCount = model->linecount;
    rest.pointSetCount = model->pointsetcount;
    return parts;
}

// One part per object; what lies beyond the last object's runs goes to a
// part "default" after them.
std::vector<Part> objectParts(const KelModel* model)
{
    std::vector<Part> parts;
    Part rest;
    rest.name = DEFAULT_NAME;
    for (uint32_t i = 0; i < model->objectcount; i++) {
        const KelObject& o = model->objects[i];
        Part part;
        part.name = trimmed(o.name ? o.name : "");
        part.firstTriangle = std::min(o.firsttriangle, model->trianglecount);
        part.triangleCount = std::min(o.trianglecount, model->trianglecount - part.firstTriangle);
        part.firstLine = std::min(o.firstline, model->linecount);
        part.lineCount = std::min(o.linecount, model->linecount - part.firstLine);
        part.firstPointSet = std::min(o.firstpointset, model->pointsetcount);
        part.pointSetCount = std::min(o.pointsetcount, model->pointsetcount - part.firstPointSet);
        rest.firstTriangle = std::max(rest.firstTriangle, part.firstTriangle + part.triangleCount);
        rest.firstLine = std::max(rest.firstLine, part.firstLine + part.lineCount);
        rest.firstPointSet = std::max(rest.firstPointSet, part.firstPointSet + part.pointSetCount);
        parts.push_back(std::move(part));
    }
    rest.triangleCount = model->trianglecount - rest.firstTriangle;
    rest.lineCount = model->linecount - rest.firstLine;
    rest.pointSetCount = model->pointsetcount - rest.firstPointSet;
    parts.push_back(std::move(rest));
    return parts;
}

// The first element of each value: elements 1 .. count whose `width`
// floats (as `value` gives them) have the same bits map to the first of
// them, so that corners join by what is written, not by which index names
// it. Slot 0, which names no element, stays apart.
template <typename Value>
std::vector<uint32_t> firstOfEachValue(uint32_t count, int width, Value value)
{
    std::vector<uint32_t> first(size_t(count) + 1, 0);
    std::vector<float> values(size_t(width) * (size_t(count) + 1));
    for (uint32_t i = 1; i <= count; i++)
        value(i, &values[size_t(width) * i]);
    size_t slots = 16;
    while (slots < 2 * (size_t(count) + 1))
        slots *= 2;
    std::vector<uint32_t> table(slots, UINT32_MAX);
    const size_t bytes = size_t(width) * sizeof(float);
    for (uint32_t i = 1; i <= count; i++) {
        const float* v = &values[size_t(width) * i];
        uint64_t hash = 0;  // the bits of each float mixed in, as murmur's finaliser mixes
        for (int k = 0; k < width; k++) {
            uint32_t bits;
            std::memcpy(&bits, &v[k], sizeof bits);
            hash = (hash ^ bits) * 0xff51afd7ed558ccdull;
            hash ^= hash >> 32;
        }
        size_t slot = size_t(hash ^ (hash >> 29)) & (slots - 1);
        for (;; slot = (slot + 1) & (slots - 1)) {
            const uint32_t known = table[slot];
            if (known == UINT32_MAX) {
                table[slot] = i;
                first[i] = i;
                break;
            }
            if (std::memcmp(&values[size_t(width) * known], v, bytes) == 0) {
                first[i] = known;
                break;
            }
        }
    }
    return first;
}

// Joins corners into vertices within one primitive: the corners of each
// model vertex are chained from head[vertex], so a lookup compares only
// the few corners of one position.
class Joiner {
public:
    explicit Joiner(uint32_t vertexcount) : head_(size_t(vertexcount) + 1, 0) {}

    uint32_t add(GltfPrimitive& p, const GltfCorner& corner)
    {
        for (uint32_t c = head_[corner.vertex]; c != 0; c = next_[c - 1]) {
            const GltfCorner& known = p.corners[c - 1];
            if (known.texcoord == corner.texcoord && known.normal == corner.normal)
                return c - 1;
        }
        p.corners.push_back(corner);
        next_.push_back(head_[corner.vertex]);
        head_[corner.vertex] = uint32_t(p.corners.size());
        return uint32_t(p.corners.size() - 1);
    }

    // Ready for the next primitive: clears only what this one touched.
    void finish(GltfPrimitive& p)
    {
        for (size_t i = 0; i < p.corners.size(); i++)
            head_[p.corners[i].vertex] = 0;
        next_.clear();
    }

private:
    std::vector<uint32_t> head_;
    GltfBlocks<uint32_t> next_;
};

class Builder {
public:
    Builder(const GltfGeometry& g, GltfBadIndex* bad)
        : model_(g.model), mode_(g.mode), bad_(bad), joiner_(g.model->vertexcount)
    {
        normalArray_ = (mode_ & KEL_SMOOTH) ? model_->normals : (mode_ & KEL_FLAT) ? model_->facetnorms : nullptr;
        normalCount_ = (mode_ & KEL_SMOOTH) ? model_->normalcount : model_->facetnormcount;
        if (normalArray_) {
            usable_.resize(size_t(normalCount_) + 1);
            for (uint32_t i = 0; i <= normalCount_; i++) {
                const float* n = &normalArray_[3 * size_t(i)];
                const double squares = double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2];
                usable_[i] = std::isfinite(squares) && squares > SHORTEST_NORMAL;
            }
        }
        materials_ = (mode_ & (KEL_MATERIAL | KEL_COLOR)) && model_->materials;
        faceMaterials_ = materials_ && (mode_ & KEL_FACE_MATERIALS);
        joinByValue();
    }

    bool build(std::vector<GltfMesh>* meshes)
    {
        std::vector<Part> parts;
        if (model_->objectcount > 0) {
            parts = objectParts(model_);
            if (materials_ && !faceMaterials_)
                groupMaterial_ = groupMaterials();
        } else {
            parts = groupParts(model_);
        }
        for (const Part& part : parts) {
            GltfMesh mesh;
            mesh.name = part.name;
            if (!addTriangles(part, &mesh) || !addLines(part, &mesh) || !addPoints(part, &mesh))
                return false;
            if (!mesh.primitives.empty())
                meshes->push_back(std::move(mesh));
        }
        if (meshes->empty() && model_->vertexcount > 0)
            meshes->push_back(pointCloud());
        return true;
    }

private:
    // The first index of each position (with its colour, where colours are
    // written), texture coordinate and normal of the same written bits.
    // The three tables are made side by side, one task each.
    void joinByValue()
    {
        struct Tables {
            Builder* builder;
            std::atomic<bool> outOfMemory{false};
        } tables{this};
        kelParallelFor(
            3, kelDefaultThreadCount(),
            [](void* context, size_t task, uint32_t) {
            Tables& t = *static_cast<Tables*>(context);
            try {
                t.builder->joinTable(int(task));
            } catch (const std::bad_alloc&) {
                t.outOfMemory = true;
            }
            },
            &tables);
        if (tables.outOfMemory)
            throw std::bad_alloc();
    }

    void joinTable(int table)
    {
        const KelModel* m = model_;
        if (table == 0) {
            const bool colours = (mode_ & KEL_VERTEX_COLORS) && m->colors;
            sameVertex_ = firstOfEachValue(m->vertexcount, colours ? 6 : 3, [m, colours](uint32_t i, float* into) {
                const GltfCorner c{i, 0, 0};
                kelGltfPositions(m, &c, 1, into);
                if (colours)
                    kelGltfColors(m, &c, 1, into + 3);
            });
        } else if (table == 1 && (mode_ & KEL_TEXTURE) && m->texcoords) {
            sameTexcoord_ = firstOfEachValue(m->texcoordcount, 2, [m](uint32_t i, float* into) {
                const GltfCorner c{0, i, 0};
                kelGltfTexcoords(m, &c, 1, into);
            });
        } else if (table == 2 && normalArray_) {
            const uint32_t mode = mode_;
            const std::vector<bool>& usable = usable_;
            sameNormal_ = firstOfEachValue(normalCount_, 3, [m, mode, &usable](uint32_t i, float* into) {
                const GltfCorner c{0, 0, i};
                if (usable[i])
                    kelGltfNormals(m, mode, &c, 1, into);
                else
                    into[0] = into[1] = into[2] = 0.0f;
            });
        }
    }

    // Adds a corner under the first index of each of its values.
    uint32_t join(GltfPrimitive& p, GltfCorner c)
    {
        c.vertex = sameVertex_[c.vertex];
        if (c.texcoord != 0)
            c.texcoord = sameTexcoord_[c.texcoord];
        if (c.normal != 0 && !(c.normal & GLTF_FACE_NORMAL))
            c.normal = sameNormal_[size_t(c.normal)];
        return joiner_.add(p, c);
    }

    // A model of bare vertices, as scanners write them: one point each,
    // with the normal of the same number where there are as many normals
    // as vertices and each has a direction.
    GltfMesh pointCloud()
    {
        GltfMesh mesh;
        mesh.name = DEFAULT_NAME;
        bool normals = (mode_ & KEL_SMOOTH) && normalArray_ && normalCount_ == model_->vertexcount;
        for (uint32_t v = 1; v <= normalCount_ && normals; v++)
            normals = usable_[v];
        GltfPrimitive p = primitive(GLTF_POINTS, 0, normals);
        for (uint32_t v = 1; v <= model_->vertexcount; v++)
            p.indices.push_back(join(p, GltfCorner{v, 0, normals ? v : 0}));
        finish(p, &mesh);
        return mesh;
    }

    // The material of each triangle from the group that lists it first.
    std::vector<uint32_t> groupMaterials() const
    {
        std::vector<uint32_t> material(model_->trianglecount, 0);
        std::vector<bool> seen(model_->trianglecount, false);
        std::vector<const KelGroup*> groups;
        for (const KelGroup* g = model_->groups; g; g = g->next)
            groups.push_back(g);
        for (auto g = groups.rbegin(); g != groups.rend(); ++g)
            for (uint32_t i = 0; i < (*g)->trianglecount; i++) {
                const uint32_t t = (*g)->triangles[i];
                if (t < model_->trianglecount && !seen[t]) {
                    seen[t] = true;
                    material[t] = (*g)->material;
                }
            }
        return material;
    }

    // The material of a part's triangle i: its own, or its group's (from
    // the part where groups make the parts, or from the group that lists
    // it where objects do).
    uint32_t materialOf(const Part& part, uint32_t i) const
    {
        if (!materials_)
            return 0;
        uint32_t m;
        if (faceMaterials_)
            m = model_->triangles[part.triangle(i)].material;
        else if (part.listed)
            m = i < part.grouped ? part.material : 0;
        else
            m = groupMaterial_[part.triangle(i)];
        return m < model_->materialcount ? m : 0;
    }

    GltfPrimitive primitive(int drawing, uint32_t material, bool normals) const
    {
        GltfPrimitive p;
        p.drawing = drawing;
        p.material = material;
        p.normals = normals && normalArray_;
        p.texcoords = (mode_ & KEL_TEXTURE) && model_->texcoords;
        p.colors = (mode_ & KEL_VERTEX_COLORS) && model_->colors;
        return p;
    }

    bool fail(const char* kind, uint32_t element)
    {
        *bad_ = GltfBadIndex{kind, element};
        return false;
    }

    bool addTriangles(const Part& part, GltfMesh* mesh)
    {
        const uint32_t count = part.triangles();
        if (count == 0)
            return true;
        // The triangles in order of material, each material's in part order.
        std::vector<uint32_t> order;
        const uint32_t first = materialOf(part, 0);
        bool one = true;
        for (uint32_t i = 1; i < count && one; i++)
            one = materialOf(part, i) == first;
        std::vector<uint32_t> starts;
        std::vector<uint32_t> materials;
        if (one) {
            starts = {0, count};
            materials = {first};
        } else {
            std::vector<uint32_t> counts(size_t(model_->materialcount) + 1, 0);
            for (uint32_t i = 0; i < count; i++)
                counts[materialOf(part, i) + 1]++;
            for (uint32_t m = 0; m < model_->materialcount; m++) {
                if (counts[m + 1] > 0) {
                    starts.push_back(counts[m]);
                    materials.push_back(m);
                }
                counts[m + 1] += counts[m];
            }
            starts.push_back(count);
            order.resize(count);
            for (uint32_t i = 0; i < count; i++)
                order[counts[materialOf(part, i)]++] = part.triangle(i);
        }
        for (size_t k = 0; k < materials.size(); k++) {
            GltfPrimitive p = primitive(GLTF_TRIANGLES, materials[k], true);
            p.indices.reserve(size_t(starts[k + 1] - starts[k]) * 3);
            for (uint32_t i = starts[k]; i < starts[k + 1]; i++) {
                const uint32_t t = one ? part.triangle(i) : order[i];
                if (!addTriangle(p, t))
                    return fail("triangle", t);
            }
            finish(p, mesh);
        }
        return true;
    }

    bool addTriangle(GltfPrimitive& p, uint32_t t)
    {
        const KelTriangle& tri = model_->triangles[t];
        for (int k = 0; k < 3; k++) {
            GltfCorner c{tri.vertexidx[k], 0, 0};
            if (c.vertex > model_->vertexcount)
                return false;
            if (p.texcoords) {
                c.texcoord = tri.texcoordidx[k];
                if (c.texcoord > model_->texcoordcount)
                    return false;
            }
            if (p.normals) {
                const uint32_t n = (mode_ & KEL_SMOOTH) ? tri.normalidx[k] : tri.facetidx;
                if (n > normalCount_)
                    return false;
                c.normal = (n != 0 && usable_[n]) ? n : (GLTF_FACE_NORMAL | t);
            }
            p.indices.push_back(join(p, c));
        }
        return true;
    }

    // One primitive of line segments per material: each polyline of n
    // corners gives its n - 1 segments.
    bool addLines(const Part& part, GltfMesh* mesh)
    {
        return addElements(part.firstLine, part.lineCount, model_->lines, GLTF_LINES, mesh);
    }

    bool addPoints(const Part& part, GltfMesh* mesh)
    {
        return addElements(part.firstPointSet, part.pointSetCount, model_->pointsets, GLTF_POINTS, mesh);
    }

    uint32_t elementMaterial(const KelElement& e) const
    {
        return materials_ && e.material < model_->materialcount ? e.material : 0;
    }

    bool addElements(uint32_t first, uint32_t count, const KelElement* elements, int drawing, GltfMesh* mesh)
    {
        if (count == 0 || !elements)
            return true;
        std::vector<uint32_t> materials;
        for (uint32_t i = first; i < first + count; i++)
            materials.push_back(elementMaterial(elements[i]));
        std::sort(materials.begin(), materials.end());
        materials.erase(std::unique(materials.begin(), materials.end()), materials.end());
        const bool lines = drawing == GLTF_LINES;
        const uint32_t* vertices = lines ? model_->linevertexidx : model_->pointvertexidx;
        const uint32_t* texcoords = lines ? model_->linetexcoordidx : nullptr;
        const uint32_t corners = lines ? model_->linecornercount : model_->pointcount;
        for (const uint32_t material : materials) {
            GltfPrimitive p = primitive(drawing, material, false);
            for (uint32_t i = first; i < first + count; i++) {
                const KelElement& e = elements[i];
                if (elementMaterial(e) != material)
                    continue;
                if (e.first > corners || e.count > corners - e.first)
                    return fail(lines ? "line" : "point set", i);
                uint32_t previous = 0;
                for (uint32_t k = 0; k < e.count; k++) {
                    GltfCorner c{vertices[e.first + k], 0, 0};
                    if (p.texcoords && texcoords)
                        c.texcoord = texcoords[e.first + k];
                    if (c.vertex > model_->vertexcount || c.texcoord > model_->texcoordcount)
                        return fail(lines ? "line" : "point set", i);
                    const uint32_t index = join(p, c);
                    if (lines && k > 0) {
                        p.indices.push_back(previous);
                        p.indices.push_back(index);
                    } else if (!lines) {
                        p.indices.push_back(index);
                    }
                    previous = index;
                }
            }
            finish(p, mesh);
        }
        return true;
    }

    // Closes a primitive: its bounds, and its place in the mesh when it
    // draws anything.
    void finish(GltfPrimitive& p, GltfMesh* mesh)
    {
        joiner_.finish(p);
        if (p.indices.empty())
            return;
        kelGltfBounds(model_, &p);
        mesh->primitives.push_back(std::move(p));
    }

    const KelModel* model_;
    uint32_t mode_;
    GltfBadIndex* bad_;
    Joiner joiner_;
    const float* normalArray_ = nullptr;
    uint32_t normalCount_ = 0;
    std::vector<bool> usable_;
    bool materials_ = false;
    bool faceMaterials_ = false;
    std::vector<uint32_t> groupMaterial_;                           // objects with group materials only
    std::vector<uint32_t> sameVertex_, sameTexcoord_, sameNormal_;  // from joinByValue
};

// The unit normal of the plane of triangle t, or UP where it has no area.
void faceNormal(const KelModel* model, uint32_t t, float* n)
{
    const KelTriangle& tri = model->triangles[t];
    const float* p0 = &model->vertices[3 * size_t(tri.vertexidx[0])];
    const float* p1 = &model->vertices[3 * size_t(tri.vertexidx[1])];
    const float* p2 = &model->vertices[3 * size_t(tri.vertexidx[2])];
    const double u[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
    const double v[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
    const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (!(length > SHORTEST_NORMAL) || !std::isfinite(length)) {
        std::memcpy(n, UP, sizeof UP);
        return;
    }
    for (int a = 0; a < 3; a++)
        n[a] = float(c[a] / length);
}

// s from 0..1 in sRGB to linear light, as glTF's COLOR_0 holds it.
float linearFromSrgb(float s)
{
    const float c = std::isfinite(s) ? std::min(std::max(s, 0.0f), 1.0f) : 0.0f;
    return c <= 0.04045f ? c / 12.92f : float(std::pow((double(c) + 0.055) / 1.055, 2.4));
}

void normalise3(float* v)
{
    const double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    for (int a = 0; a < 3; a++)
        v[a] = float(v[a] / length);
}

}  // namespace

bool kelBuildGltfMeshes(const GltfGeometry& geometry, std::vector<GltfMesh>* meshes, GltfBadIndex* bad)
{
    Builder builder(geometry, bad);
    return builder.build(meshes);
}

void kelGltfBounds(const KelModel* model, GltfPrimitive* p)
{
    for (int a = 0; a < 3; a++) {
        p->min[a] = HUGE_VALF;
        p->max[a] = -HUGE_VALF;
    }
    for (size_t i = 0; i < p->corners.size(); i++)
        for (int a = 0; a < 3; a++) {
            const float x = model->vertices[3 * size_t(p->corners[i].vertex) + a];
            p->min[a] = std::min(p->min[a], x);
            p->max[a] = std::max(p->max[a], x);
        }
}

void kelGltfPositions(const KelModel* model, const GltfCorner* corners, size_t count, float* into)
{
    for (size_t i = 0; i < count; i++, into += 3)
        std::memcpy(into, &model->vertices[3 * size_t(corners[i].vertex)], 3 * sizeof(float));
}

void kelGltfNormals(const KelModel* model, uint32_t mode, const GltfCorner* corners, size_t count, float* into)
{
    const float* normals = (mode & KEL_SMOOTH) ? model->normals : model->facetnorms;
    for (size_t i = 0; i < count; i++, into += 3) {
        const GltfCorner& c = corners[i];
        if (c.normal & GLTF_FACE_NORMAL) {
            faceNormal(model, uint32_t(c.normal), into);
        } else {
            std::memcpy(into, &normals[3 * size_t(c.normal)], 3 * sizeof(float));
            normalise3(into);
        }
    }
}

void kelGltfTexcoords(const KelModel* model, const GltfCorner* corners, size_t count, float* into)
{
    for (size_t i = 0; i < count; i++, into += 2) {
        into[0] = model->texcoords[2 * size_t(corners[i].texcoord)];
        into[1] = 1.0f - model->texcoords[2 * size_t(corners[i].texcoord) + 1];
    }
}

void kelGltfColors(const KelModel* model, const GltfCorner* corners, size_t count, float* into)
{
    for (size_t i = 0; i < count; i++, into += 3)
        for (int a = 0; a < 3; a++)
            into[a] = linearFromSrgb(model->colors[3 * size_t(corners[i].vertex) + a]);
}

void kelGltfTangents(const KelModel* model, uint32_t mode, std::vector<GltfMesh>* meshes,
                     const std::vector<bool>& needsTangents)
{
    for (GltfMesh& mesh : *meshes)
        for (GltfPrimitive& p : mesh.primitives) {
            if (p.drawing != GLTF_TRIANGLES || !p.normals || !p.texcoords || p.material >= needsTangents.size() ||
                !needsTangents[p.material])
                continue;
            const size_t n = p.corners.size();
            std::vector<float> position(3 * n), normal(3 * n), uv(2 * n);
            for (size_t start = 0; start < n; start += GltfBlocks<GltfCorner>::BLOCK) {
                const size_t count = std::min(n - start, GltfBlocks<GltfCorner>::BLOCK);
                kelGltfPositions(model, p.corners.at(start), count, &position[3 * start]);
                kelGltfNormals(model, mode, p.corners.at(start), count, &normal[3 * start]);
                kelGltfTexcoords(model, p.corners.at(start), count, &uv[2 * start]);
            }
            // Per vertex, the sums of the triangles' directions of growing u
            // (tangent) and growing v (bitangent).
            std::vector<double> sums(6 * n, 0.0);
            for (size_t i = 0; i + 2 < p.indices.size(); i += 3) {
                const uint32_t* k = &p.indices[i];
                double e1[3], e2[3];
                for (int a = 0; a < 3; a++) {
                    e1[a] = double(position[3 * k[1] + a]) - position[3 * k[0] + a];
                    e2[a] = double(position[3 * k[2] + a]) - position[3 * k[0] + a];
                }
                const double du1 = double(uv[2 * k[1]]) - uv[2 * k[0]],
                             dv1 = double(uv[2 * k[1] + 1]) - uv[2 * k[0] + 1];
                const double du2 = double(uv[2 * k[2]]) - uv[2 * k[0]],
                             dv2 = double(uv[2 * k[2] + 1]) - uv[2 * k[0] + 1];
                const double det = du1 * dv2 - du2 * dv1;
                if (!(std::fabs(det) > 0) || !std::isfinite(det))
                    continue;
                const double r = 1.0 / det;
                for (int j = 0; j < 3; j++)
                    for (int a = 0; a < 3; a++) {
                        sums[6 * k[j] + a] += (e1[a] * dv2 - e2[a] * dv1) * r;
                        sums[6 * k[j] + 3 + a] += (e2[a] * du1 - e1[a] * du2) * r;
                    }
            }
            p.tangents.resize(4 * n);
            for (size_t v = 0; v < n; v++) {
                const float* nv = &normal[3 * v];
                double t[3] = {sums[6 * v], sums[6 * v + 1], sums[6 * v + 2]};
                const double along = t[0] * nv[0] + t[1] * nv[1] + t[2] * nv[2];
                for (int a = 0; a < 3; a++)
                    t[a] -= along * nv[a];
                double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
                if (!(length > SHORTEST_NORMAL) || !std::isfinite(length)) {
                    // No direction from the texture: any unit vector across
                    // the normal, from the axis it leans on least.
                    const double axis[3] = {std::fabs(nv[0]) < 0.9 ? 1.0 : 0.0, std::fabs(nv[0]) < 0.9 ? 0.0 : 1.0,
                                            0.0};
                    const double d = axis[0] * nv[0] + axis[1] * nv[1];
                    for (int a = 0; a < 3; a++)
                        t[a] = axis[a] - d * nv[a];
                    length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
                }
                const double* b = &sums[6 * v + 3];
                const double cross[3] = {nv[1] * t[2] - nv[2] * t[1], nv[2] * t[0] - nv[0] * t[2],
                                         nv[0] * t[1] - nv[1] * t[0]};
                const double handed = cross[0] * b[0] + cross[1] * b[1] + cross[2] * b[2];
                for (int a = 0; a < 3; a++)
                    p.tangents[4 * v + a] = float(t[a] / length);
                // The sums' bitangent grows with glTF's v, which runs down
                // the image, and a normal texture's +Y points up it: the
                // handedness makes normal x tangent point up, against them.
                p.tangents[4 * v + 3] = handed > 0 ? -1.0f : 1.0f;
            }
        }
}

}  // namespace kelwrite
