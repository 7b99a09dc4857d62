// The model's geometry from the scene's instances: each instance of a
// mesh becomes an object, named after its node (else its mesh), with its
// primitives' triangles, lines and points in world space. Positions go
// through the node's world matrix, normals through its inverse transpose;
// a matrix that mirrors flips the winding. Texture coordinates get v back
// from glTF's top-down count, colours go from linear light back to sRGB.
// Vertices that primitives of one instance share (the same POSITION and
// COLOR_0 accessors) stay one vertex, normals likewise; texture
// coordinates, which no matrix moves, are shared across instances.
//
// Two passes: the first counts every array and checks every accessor
// the primitives name, the second fills arrays allocated at their size.
// The decoded bytes of a compressed view go as soon as the second pass
// has read the last accessor over it, so that they are not all held
// beside the whole model. Where every triangle of the model comes from
// one primitive whose indices a meshopt stream decoded, that stream's
// block grows into the triangle array and the triangles are filled over
// it from the last one back: the decoded indices take no memory beside
// the model's.
#include "gltf_reader.h"

#include "internal.h"
#include "messages.h"
#include "read/chunks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace kelgltf {

namespace {

// Elements of an array that one task of the fill writes: the arrays of a
// large primitive are filled on the read's threads, each task making the
// pages of its own slice before it writes them.
constexpr uint64_t FILL_GRAIN = uint64_t(1) << 16;

// Runs body(begin, end) over [0, count) in slices of FILL_GRAIN on up to
// `threads` threads; one slice, or one thread, runs on the caller. The
// body writes only its own slice and must not throw.
template <typename Body>
void forSlices(uint64_t count, uint32_t threads, const Body& body)
{
    struct Run {
        const Body* body;
        uint64_t count;
    };
    Run run{&body, count};
    const size_t tasks = size_t((count + FILL_GRAIN - 1) / FILL_GRAIN);
    kelcore::kelParallelFor(
        tasks, threads,
        [](void* context, size_t task, uint32_t) {
        const Run& r = *static_cast<const Run*>(context);
        const uint64_t begin = uint64_t(task) * FILL_GRAIN;
        (*r.body)(begin, std::min(r.count, begin + FILL_GRAIN));
        },
        &run);
}

struct Counts {
    uint64_t vertices = 0, normals = 0, texcoords = 0;
    uint64_t triangles = 0, lines = 0, lineCorners = 0, pointSets = 0, points = 0;
    bool colours = false, lineTexcoords = false;
};

// Where one instance's accessors start in the model's arrays (1-based
// element numbers minus one).
struct Bases {
    std::map<std::pair<int64_t, int64_t>, uint32_t> vertices;  // (POSITION, COLOR_0)
    std::map<int64_t, uint32_t> normals;
};

double determinant3(const double* m)
{
    return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
           m[8] * (m[1] * m[6] - m[5] * m[2]);
}

// The inverse transpose of the matrix's upper 3 x 3, row r column c at
// out[3 * c + r] as the matrix is stored.
void normalMatrix(const double* m, double* out)
{
    const double det = determinant3(m);
    const double inv = det != 0 ? 1.0 / det : 0.0;
    auto at = [&](int r, int c) { return m[4 * c + r]; };
    // cofactor matrix / det is the inverse transpose.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            out[3 * c + r] = (at(r1, c1) * at(r2, c2) - at(r1, c2) * at(r2, c1)) * inv;
        }
}

float srgbFromLinear(float linear)
{
    const double c = std::isfinite(linear) ? std::min(std::max(double(linear), 0.0), 1.0) : 0.0;
    return float(c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055);
}

uint64_t cornerCount(const Document& d, const Primitive& p)
{
    return d.accessors[size_t(p.indices != NONE ? p.indices : p.position)].count;
}

bool isTriangles(int mode)
{
    return mode == MODE_TRIANGLES || mode == MODE_TRIANGLE_STRIP || mode == MODE_TRIANGLE_FAN;
}

bool isLines(int mode)
{
    return mode == MODE_LINES || mode == MODE_LINE_STRIP || mode == MODE_LINE_LOOP;
}

uint64_t trianglesOf(int mode, uint64_t n)
{
    if (mode == MODE_TRIANGLES)
        return n / 3;
    return n >= 3 ? n - 2 : 0;
}

// The three corners (indices into the primitive's vertices) of triangle t.
void triangleCorners(int mode, uint64_t t, uint64_t* c)
{
    if (mode == MODE_TRIANGLES) {
        c[0] = 3 * t;
        c[1] = 3 * t + 1;
        c[2] = 3 * t + 2;
    } else if (mode == MODE_TRIANGLE_STRIP) {
        c[0] = t;
        c[1] = t + 1 + t % 2;
        c[2] = t + 2 - t % 2;
    } else {
        c[0] = t + 1;
        c[1] = t + 2;
        c[2] = 0;
    }
}

class Builder {
public:
    Builder(Log& log, Document& d, const std::vector<Instance>& instances, KelModel* model,
            std::vector<TriangleRun>* runs)
        : log_(log), document_(d), d_(d), instances_(instances), model_(model), runs_(runs), threads_(log.threads())
    {
    }

    KelResult run()
    {
        if (count() != KEL_OK)
            return log_.failed();
        planAdoption();
        if (allocate() != KEL_OK)
            return log_.failed();
        planReleases();
        fill();
        return KEL_OK;
    }

private:
    Log& log_;
    Document& document_;  // for releasing decoded views; read through d_
    const Document& d_;
    const std::vector<Instance>& instances_;
    KelModel* model_;
    std::vector<TriangleRun>* runs_;
    const uint32_t threads_;
    Counts counts_;
    std::vector<Bases> bases_;
    std::map<int64_t, uint32_t> texcoordBases_;
    std::vector<uint64_t> objectOf_;  // per instance: whether it makes an object
    // The fill's reads in steps: two per primitive read, its attributes
    // and then its indices. The views by the last step that may read
    // them, and the first of them not yet released.
    std::vector<std::pair<uint64_t, size_t>> releases_;
    size_t released_ = 0;
    // The buffer whose decoded indices the triangle array grows out of.
    int64_t adopted_ = NONE;

    // Every view an accessor reads, its sparse parts' included.
    template <typename Use>
    void viewsOf(int64_t accessor, Use&& use) const
    {
        if (accessor == NONE)
            return;
        const Accessor& a = d_.accessors[size_t(accessor)];
        if (a.view != NONE)
            use(size_t(a.view));
        if (a.sparseCount) {
            use(size_t(a.sparseIndexView));
            use(size_t(a.sparseValueView));
        }
    }

    // Walks the primitives as fill() does, counting two steps for each,
    // and notes per view the last step of any accessor it may read.
    void planReleases()
    {
        std::vector<uint64_t> lastStep(d_.views.size(), 0);
        uint64_t step = 0;
        for (const Instance& instance : instances_)
            for (const Primitive& p : d_.meshes[instance.mesh].primitives) {
                if (p.position == NONE)
                    continue;
                step++;
                for (int64_t attribute : {p.position, p.color, p.normal, p.texcoord})
                    viewsOf(attribute, [&](size_t v) { lastStep[v] = step; });
                step++;
                viewsOf(p.indices, [&](size_t v) { lastStep[v] = step; });
            }
        for (size_t v = 0; v < lastStep.size(); v++)
            if (lastStep[v] != 0 && d_.buffers[d_.views[v].buffer].decoded)
                releases_.push_back({lastStep[v], v});
        std::sort(releases_.begin(), releases_.end());
    }

    // Frees the decoded bytes of the views that no step after `step` reads.
    void release(uint64_t step)
    {
        for (; released_ < releases_.size() && releases_[released_].first <= step; released_++) {
            Buffer& buffer = document_.buffers[d_.views[releases_[released_].second].buffer];
            Bytes().swap(buffer.owned);
            buffer.block.reset();
            buffer.data = nullptr;
        }
    }

    // Calls emit(vertexAt) once, with vertexAt(i) the primitive's vertex
    // at corner i: read straight from the bytes for each index type, so
    // that the loops over a primitive's corners run without a branch on it.
    template <typename Emit>
    void withIndices(const Primitive& p, Emit&& emit) const
    {
        if (p.indices == NONE) {
            emit([](uint64_t i) { return uint32_t(i); });
            return;
        }
        const Accessor& a = d_.accessors[size_t(p.indices)];
        const AccessorReader reader(d_, a);
        const unsigned char* base = reader.base();
        const size_t stride = reader.stride();
        if (reader.sparse() || !base) {
            emit([&](uint64_t i) { return reader.readIndex(i); });
        } else if (a.componentType == UNSIGNED_BYTE) {
            emit([=](uint64_t i) { return uint32_t(base[i * stride]); });
        } else if (a.componentType == UNSIGNED_SHORT) {
            emit([=](uint64_t i) {
                uint16_t v;
                std::memcpy(&v, base + i * stride, sizeof v);
                return uint32_t(v);
            });
        } else {
            emit([=](uint64_t i) {
                uint32_t v;
                std::memcpy(&v, base + i * stride, sizeof v);
                return v;
            });
        }
    }

    // Whether the triangle array can grow out of the block of decoded
    // indices: when every triangle comes from one read of one primitive of
    // independent triangles, whose indices are the whole of a view that
    // nothing else reads and that fits in the array. Triangle t's corners
    // then lie at or before where triangle t goes (at most 12 bytes per
    // triangle under its 44), so that a fill from the last triangle back reads
    // each before anything is written over it.
    void planAdoption()
    {
        static_assert(3 * sizeof(uint32_t) < sizeof(KelTriangle), "a triangle's indices fit under it");
        if (counts_.triangles == 0)
            return;
        std::vector<uint32_t> reads(d_.views.size(), 0);
        const Primitive* only = nullptr;
        uint32_t makers = 0;
        for (const Instance& instance : instances_)
            for (const Primitive& p : d_.meshes[instance.mesh].primitives) {
                if (p.position == NONE)
                    continue;
                for (int64_t accessor : {p.position, p.color, p.normal, p.texcoord, p.indices})
                    viewsOf(accessor, [&](size_t v) { reads[v]++; });
                if (isTriangles(p.mode) && trianglesOf(p.mode, cornerCount(d_, p)) > 0) {
                    makers++;
                    only = &p;
                }
            }
        if (makers != 1 || only->mode != MODE_TRIANGLES || only->indices == NONE)
            return;
        const Accessor& a = d_.accessors[size_t(only->indices)];
        if (a.view == NONE || a.sparseCount || a.offset != 0 || reads[size_t(a.view)] != 1)
            return;
        const BufferView& v = d_.views[size_t(a.view)];
        const Buffer& b = d_.buffers[v.buffer];
        if (b.block && (v.stride == 0 || v.stride == componentSize(a.componentType)) &&
            b.length <= sizeof(KelTriangle) * counts_.triangles)
            adopted_ = int64_t(v.buffer);
    }

    // The triangle array, grown out of the adopted block where there is one.
    bool allocateTriangles()
    {
        if (adopted_ == NONE)
            return allocateArray(&model_->triangles, counts_.triangles);
        Buffer& b = document_.buffers[size_t(adopted_)];
        void* grown = kelcore::kelTryRealloc(b.block.get(), size_t(counts_.triangles), sizeof(KelTriangle));
        if (!grown)
            return false;
        (void)b.block.release();
        model_->triangles = static_cast<KelTriangle*>(grown);
        b.data = static_cast<const unsigned char*>(grown);
        return true;
    }

    KelResult invalid(size_t mesh, const char* what)
    {
        return log_.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log_.label(), "meshes", (unsigned long long)mesh,
                         what);
    }

    bool accessorIs(int64_t index, std::initializer_list<int> components, bool indices = false) const
    {
        if (index == NONE)
            return true;
        const Accessor& a = d_.accessors[size_t(index)];
        bool shape = false;
        for (int c : components)
            shape = shape || a.components == c;
        if (!shape)
            return false;
        if (indices)
            return !a.normalized && (a.componentType == UNSIGNED_BYTE || a.componentType == UNSIGNED_SHORT ||
                                     a.componentType == UNSIGNED_INT);
        return a.componentType != UNSIGNED_INT || a.normalized == false;
    }

    KelResult add(uint64_t* total, uint64_t n, const char* kind)
    {
        if (n > MAX_COUNT - *total)
            return log_.fail(KEL_ERROR_LIMIT, kelmsg::gltfLoadLimit, log_.label(), (unsigned long long)MAX_COUNT, kind);
        *total += n;
        return KEL_OK;
    }

    KelResult count()
    {
        bases_.resize(instances_.size());
        for (size_t k = 0; k < instances_.size(); k++) {
            const Instance& instance = instances_[k];
            const Mesh& mesh = d_.meshes[instance.mesh];
            Bases& bases = bases_[k];
            for (const Primitive& p : mesh.primitives) {
                if (!p.compression.empty())
                    return log_.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadRequired, log_.label(), p.compression.c_str());
                if (p.position == NONE)
                    continue;
                if (!accessorIs(p.position, {3}) || !accessorIs(p.normal, {3}) || !accessorIs(p.texcoord, {2, 3}) ||
                    !accessorIs(p.color, {3, 4}) || !accessorIs(p.indices, {1}, true))
                    return invalid(instance.mesh, kelmsg::gltfLoadWrongType);
                const uint64_t vertices = d_.accessors[size_t(p.position)].count;
                for (int64_t attribute : {p.normal, p.texcoord, p.color})
                    if (attribute != NONE && d_.accessors[size_t(attribute)].count < vertices)
                        return invalid(instance.mesh, kelmsg::gltfLoadPastEnd);
                // A small file may declare an accessor of any count (one
                // without a buffer view is zeros): what no model can hold
                // fails here, before a loop over it.
                if (vertices > MAX_COUNT)
                    return add(&counts_.vertices, vertices, kelmsg::gltfLoadVertices);
                if (cornerCount(d_, p) > MAX_COUNT)
                    return log_.fail(KEL_ERROR_LIMIT, kelmsg::gltfLoadLimit, log_.label(),
                                     (unsigned long long)MAX_COUNT, kelmsg::gltfLoadPrimitiveCorners);
                bool inRange = true;
                // Without indices corner i is vertex i, in range by the counts.
                withIndices(p, [&](auto vertexAt) {
                    const uint64_t n = p.indices == NONE ? 0 : cornerCount(d_, p);
                    std::atomic<uint32_t> largest{0};
                    forSlices(n, threads_, [&](uint64_t begin, uint64_t end) {
                        uint32_t most = 0;
                        for (uint64_t i = begin; i < end; i++)
                            most = std::max(most, vertexAt(i));
                        uint32_t seen = largest.load(std::memory_order_relaxed);
                        while (most > seen && !largest.compare_exchange_weak(seen, most, std::memory_order_relaxed)) {
                        }
                    });
                    inRange = n == 0 || largest.load() < vertices;
                });
                if (!inRange)
                    return invalid(instance.mesh, kelmsg::gltfLoadIndexRange);
                // Some exporters write three texture coordinates; the
                // third has no place and is left out.
                if (p.texcoord != NONE && d_.accessors[size_t(p.texcoord)].components == 3)
                    log_.warn(kelmsg::gltfLoadTexcoord3, log_.label());
                if (p.morphTargets)
                    log_.warn(kelmsg::gltfLoadLeftOut, log_.label(), d_.morphTargets, kelmsg::gltfLoadMorphTargets);
                const auto key = std::make_pair(p.position, p.color);
                if (!bases.vertices.count(key)) {
                    bases.vertices[key] = uint32_t(counts_.vertices);
                    if (add(&counts_.vertices, vertices, kelmsg::gltfLoadVertices) != KEL_OK)
                        return log_.failed();
                }
                if (p.color != NONE)
                    counts_.colours = true;
                if (p.normal != NONE && isTriangles(p.mode) && !bases.normals.count(p.normal)) {
                    bases.normals[p.normal] = uint32_t(counts_.normals);
                    if (add(&counts_.normals, vertices, "normals") != KEL_OK)
                        return log_.failed();
                }
                if (p.texcoord != NONE && (isTriangles(p.mode) || isLines(p.mode)) &&
                    !texcoordBases_.count(p.texcoord)) {
                    texcoordBases_[p.texcoord] = uint32_t(counts_.texcoords);
                    if (add(&counts_.texcoords, vertices, "texture coordinates") != KEL_OK)
                        return log_.failed();
                }
                const uint64_t n = cornerCount(d_, p);
                KelResult r = KEL_OK;
                if (isTriangles(p.mode)) {
                    r = add(&counts_.triangles, trianglesOf(p.mode, n), "triangles");
                } else if (isLines(p.mode)) {
                    if (p.texcoord != NONE)
                        counts_.lineTexcoords = true;
                    if (n >= 2) {
                        const uint64_t lines = p.mode == MODE_LINES ? n / 2 : 1;
                        const uint64_t corners = p.mode == MODE_LINE_LOOP ? n + 1
                                                 : p.mode == MODE_LINES   ? n / 2 * 2
                                                                          : n;
                        r = add(&counts_.lines, lines, "lines");
                        if (r == KEL_OK)
                            r = add(&counts_.lineCorners, corners, "line corners");
                    }
                } else {
                    r = add(&counts_.pointSets, 1, "point sets");
                    if (r == KEL_OK)
                        r = add(&counts_.points, n, "points");
                }
                if (r != KEL_OK)
                    return r;
            }
        }
        return KEL_OK;
    }

    template <typename T>
    bool allocateArray(T** out, uint64_t count)
    {
        *out = count ? static_cast<T*>(kelcore::kelTryAlloc(size_t(count), sizeof(T))) : nullptr;
        return !count || *out;
    }

    KelResult allocate()
    {
        KelModel* m = model_;
        m->vertices = kelcore::kelTryVectors(size_t(counts_.vertices), 3);
        bool ok = m->vertices != nullptr;
        if (counts_.normals)
            ok = ok && (m->normals = kelcore::kelTryVectors(size_t(counts_.normals), 3));
        if (counts_.texcoords)
            ok = ok && (m->texcoords = kelcore::kelTryVectors(size_t(counts_.texcoords), 2));
        if (counts_.colours && ok) {
            ok = (m->colors = kelcore::kelTryVectors(size_t(counts_.vertices), 3));
            for (uint64_t i = 1; ok && i <= counts_.vertices; i++)
                for (int c = 0; c < 3; c++)
                    m->colors[3 * i + c] = 1.0f;
        }
        ok = ok && allocateTriangles() && allocateArray(&m->lines, counts_.lines) &&
             allocateArray(&m->linevertexidx, counts_.lineCorners) && allocateArray(&m->pointsets, counts_.pointSets) &&
             allocateArray(&m->pointvertexidx, counts_.points) &&
             allocateArray(&m->objects, uint64_t(instances_.size()));
        if (ok && counts_.lineTexcoords && counts_.lineCorners)
            ok = allocateArray(&m->linetexcoordidx, counts_.lineCorners);
        if (!ok)
            return log_.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log_.label());
        // Every array is written whole: huge pages where they are large
        // make few faults of many, and each slice of the fill makes its
        // pages in one call rather than a fault each.
        kelcore::kelAdviseHugePages(m->vertices, 3 * sizeof(float) * size_t(counts_.vertices + 1));
        kelcore::kelAdviseHugePages(m->normals, 3 * sizeof(float) * size_t(counts_.normals + 1));
        kelcore::kelAdviseHugePages(m->texcoords, 2 * sizeof(float) * size_t(counts_.texcoords + 1));
        kelcore::kelAdviseHugePages(m->triangles, sizeof(KelTriangle) * size_t(counts_.triangles));
        m->vertexcount = uint32_t(counts_.vertices);
        m->normalcount = uint32_t(counts_.normals);
        m->texcoordcount = uint32_t(counts_.texcoords);
        return KEL_OK;
    }

    // The vertices, normals and texture coordinates that a primitive
    // brings, those whose base is given (the others are filled already),
    // in one pass of slices over its vertices; then its colours.
    void fillAttributes(const Instance& instance, const Primitive& p, const uint32_t* vertexBase,
                        const uint32_t* normalBase, const uint32_t* texcoordBase)
    {
        const uint64_t count = d_.accessors[size_t(p.position)].count;
        const AccessorReader positions(d_, d_.accessors[size_t(p.position)]);
        std::optional<AccessorReader> normals, texcoords;
        if (normalBase)
            normals.emplace(d_, d_.accessors[size_t(p.normal)]);
        if (texcoordBase)
            texcoords.emplace(d_, d_.accessors[size_t(p.texcoord)]);
        const double* w = instance.world;
        double n[9];
        normalMatrix(instance.world, n);
        forSlices(count, threads_, [&](uint64_t begin, uint64_t end) {
            if (vertexBase) {
                float* out = model_->vertices + 3 * (size_t(*vertexBase) + 1 + begin);
                kelcore::kelPrefaultPages(out, 3 * sizeof(float) * size_t(end - begin));
                for (uint64_t i = begin; i < end; i++, out += 3) {
                    float v[3];
                    positions.read(i, v);
                    for (int r = 0; r < 3; r++)
                        out[r] = float(w[r] * v[0] + w[4 + r] * v[1] + w[8 + r] * v[2] + w[12 + r]);
                }
            }
            if (normalBase) {
                float* out = model_->normals + 3 * (size_t(*normalBase) + 1 + begin);
                kelcore::kelPrefaultPages(out, 3 * sizeof(float) * size_t(end - begin));
                for (uint64_t i = begin; i < end; i++, out += 3) {
                    float v[3];
                    normals->read(i, v);
                    double t[3];
                    for (int r = 0; r < 3; r++)
                        t[r] = n[r] * v[0] + n[3 + r] * v[1] + n[6 + r] * v[2];
                    const double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
                    for (int r = 0; r < 3; r++)
                        out[r] = float(length > 0 ? t[r] / length : t[r]);
                }
            }
            if (texcoordBase) {
                float* out = model_->texcoords + 2 * (size_t(*texcoordBase) + 1 + begin);
                kelcore::kelPrefaultPages(out, 2 * sizeof(float) * size_t(end - begin));
                for (uint64_t i = begin; i < end; i++, out += 2) {
                    float uv[3];
                    texcoords->read(i, uv);
                    out[0] = uv[0];
                    out[1] = 1.0f - uv[1];
                }
            }
        });
        if (vertexBase && p.color != NONE)
            fillColours(p, *vertexBase);
    }

    void fillColours(const Primitive& p, uint32_t base)
    {
        const uint64_t count = d_.accessors[size_t(p.position)].count;
        const AccessorReader colours(d_, d_.accessors[size_t(p.color)]);
        std::atomic<bool> translucent{false};
        forSlices(count, threads_, [&](uint64_t begin, uint64_t end) {
            bool any = false;
            for (uint64_t i = begin; i < end; i++) {
                float c[4] = {1, 1, 1, 1};
                colours.read(i, c);
                any = any || c[3] < 1.0f;
                float* out = model_->colors + 3 * (size_t(base) + 1 + i);
                for (int a = 0; a < 3; a++)
                    out[a] = srgbFromLinear(c[a]);
            }
            if (any)
                translucent.store(true, std::memory_order_relaxed);
        });
        if (translucent.load())
            log_.warn(kelmsg::gltfLoadAlphaDropped, log_.label());
    }

    void fill()
    {
        KelModel* m = model_;
        std::set<std::pair<int64_t, int64_t>> filledVertices;
        std::set<int64_t> filledTexcoords;
        uint64_t step = 0;
        for (size_t k = 0; k < instances_.size(); k++) {
            const Instance& instance = instances_[k];
            const Mesh& mesh = d_.meshes[instance.mesh];
            const Bases& bases = bases_[k];
            const bool mirrored = determinant3(instance.world) < 0;
            KelObject object = {nullptr, m->trianglecount, 0, m->linecount, 0, m->pointsetcount, 0};
            std::set<std::pair<int64_t, int64_t>> instanceVertices;
            std::set<int64_t> instanceNormals;
            for (const Primitive& p : mesh.primitives) {
                if (p.position == NONE)
                    continue;
                const auto key = std::make_pair(p.position, p.color);
                const uint32_t vbase = bases.vertices.at(key);
                const bool newVertices = instanceVertices.insert(key).second;
                uint32_t nbase = 0, tbase = 0;
                bool newNormals = false, newTexcoords = false;
                const bool normals = p.normal != NONE && isTriangles(p.mode);
                const bool texcoords = p.texcoord != NONE && (isTriangles(p.mode) || isLines(p.mode));
                if (normals) {
                    nbase = bases.normals.at(p.normal);
                    newNormals = instanceNormals.insert(p.normal).second;
                }
                if (texcoords) {
                    tbase = texcoordBases_.at(p.texcoord);
                    newTexcoords = filledTexcoords.insert(p.texcoord).second;
                }
                fillAttributes(instance, p, newVertices ? &vbase : nullptr, newNormals ? &nbase : nullptr,
                               newTexcoords ? &tbase : nullptr);
                release(++step);
                // Adopted, the triangles' pages are made once the first
                // primitive's decoded attributes are gone, not beside them.
                if (step == 1 && adopted_ != NONE)
                    kelcore::kelPrefaultPages(m->triangles, sizeof(KelTriangle) * size_t(counts_.triangles));
                const uint32_t material = p.material == NONE ? 0 : uint32_t(p.material) + 1;
                const uint64_t n = cornerCount(d_, p);
                withIndices(p, [&](auto vertexAt) {
                    if (isTriangles(p.mode)) {
                        const uint64_t triangles = trianglesOf(p.mode, n);
                        KelTriangle* first = m->triangles + m->trianglecount;
                        // Every corner is read before the triangle is written:
                        // adopted indices may lie under it.
                        auto put = [&](uint64_t t) {
                            uint64_t c[3];
                            triangleCorners(p.mode, t, c);
                            if (mirrored)
                                std::swap(c[0], c[2]);
                            const uint32_t v[3] = {vertexAt(c[0]), vertexAt(c[1]), vertexAt(c[2])};
                            KelTriangle& tri = first[t];
                            for (int j = 0; j < 3; j++) {
                                tri.vertexidx[j] = vbase + 1 + v[j];
                                tri.normalidx[j] = normals ? nbase + 1 + v[j] : 0;
                                tri.texcoordidx[j] = texcoords ? tbase + 1 + v[j] : 0;
                            }
                            tri.facetidx = 0;
                            tri.material = material;
                        };
                        if (adopted_ != NONE)
                            for (uint64_t t = triangles; t-- > 0;)
                                put(t);
                        else
                            forSlices(triangles, threads_, [&](uint64_t begin, uint64_t end) {
                                kelcore::kelPrefaultPages(first + begin, sizeof(KelTriangle) * size_t(end - begin));
                                for (uint64_t t = begin; t < end; t++)
                                    put(t);
                            });
                        if (triangles)
                            runs_->push_back({m->trianglecount, uint32_t(triangles), material});
                        m->trianglecount += uint32_t(triangles);
                    } else if (isLines(p.mode) && n >= 2) {
                        auto corner = [&](uint32_t v) {
                            m->linevertexidx[m->linecornercount] = vbase + 1 + v;
                            if (m->linetexcoordidx)
                                m->linetexcoordidx[m->linecornercount] = texcoords ? tbase + 1 + v : 0;
                            m->linecornercount++;
                        };
                        if (p.mode == MODE_LINES) {
                            // Segments that continue where the one before ends
                            // join it into one polyline, as the writer cut it.
                            for (uint64_t s = 0; s < n / 2; s++) {
                                const uint32_t a = vertexAt(2 * s), b = vertexAt(2 * s + 1);
                                if (s > 0 && vertexAt(2 * s - 1) == a) {
                                    corner(b);
                                    m->lines[m->linecount - 1].count++;
                                    continue;
                                }
                                m->lines[m->linecount++] = KelElement{m->linecornercount, 2, material};
                                corner(a);
                                corner(b);
                            }
                        } else {
                            m->lines[m->linecount++] = KelElement{m->linecornercount,
                                                                  uint32_t(p.mode == MODE_LINE_LOOP ? n + 1 : n),
                                                                  material};
                            for (uint64_t i = 0; i < n; i++)
                                corner(vertexAt(i));
                            if (p.mode == MODE_LINE_LOOP)
                                corner(vertexAt(0));
                        }
                    } else if (p.mode == MODE_POINTS) {
                        m->pointsets[m->pointsetcount++] = KelElement{m->pointcount, uint32_t(n), material};
                        for (uint64_t i = 0; i < n; i++)
                            m->pointvertexidx[m->pointcount++] = vbase + 1 + vertexAt(i);
                    }
                });
                release(++step);
            }
            object.trianglecount = m->trianglecount - object.firsttriangle;
            object.linecount = m->linecount - object.firstline;
            object.pointsetcount = m->pointsetcount - object.firstpointset;
            if (object.trianglecount + object.linecount + object.pointsetcount == 0)
                continue;
            object.name = nameOf(instance);
            m->objects[m->objectcount++] = object;
        }
    }

    char* nameOf(const Instance& instance)
    {
        const std::string& node = d_.nodes[instance.node].name;
        const std::string& mesh = d_.meshes[instance.mesh].name;
        std::string name = !node.empty() ? node : !mesh.empty() ? mesh : "node_" + std::to_string(instance.node);
        return kelcore::kelTryCopy(name.data(), name.size());
    }
};

// A new group at the head of the model's list, or null.
KelGroup* prependGroup(KelModel* model, const std::string& name, uint32_t material, uint32_t triangles)
{
    KelGroup* group = static_cast<KelGroup*>(kelcore::kelTryAlloc(1, sizeof(KelGroup)));
    if (!group)
        return nullptr;
    group->name = kelcore::kelTryCopy(name.data(), name.size());
    group->triangles = triangles ? static_cast<uint32_t*>(kelcore::kelTryAlloc(triangles, sizeof(uint32_t))) : nullptr;
    // Written whole at once: its pages in one call, not a fault each.
    if (group->triangles)
        kelcore::kelPrefaultPages(group->triangles, sizeof(uint32_t) * size_t(triangles));
    group->trianglecount = 0;
    group->material = material;
    group->next = model->groups;
    model->groups = group;
    model->groupcount++;
    if (!group->name || (triangles && !group->triangles))
        return nullptr;
    return group;
}

}  // namespace

KelResult buildGroups(Log& log, KelModel* model, const std::vector<TriangleRun>& runs)
{
    // "default" first, as the OBJ reader makes it, and empty: every
    // triangle belongs to a group of its object and material, named
    // " OBJECT" (as "g OBJECT" reads) for the object's first material and
    // " OBJECT_MATERIAL" for the others.
    if (!prependGroup(model, "default", 0, 0))
        return log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
    std::set<std::string> names{"default"};
    size_t run = 0;
    for (uint32_t o = 0; o < model->objectcount; o++) {
        const KelObject& object = model->objects[o];
        std::vector<uint32_t> order;
        std::map<uint32_t, uint32_t> sizes;
        // The object's runs of one material (a primitive each), in order.
        const size_t firstRun = run;
        for (; run < runs.size() && runs[run].first < object.firsttriangle + object.trianglecount; run++) {
            if (sizes[runs[run].material] == 0)
                order.push_back(runs[run].material);
            sizes[runs[run].material] += runs[run].count;
        }
        std::map<uint32_t, KelGroup*> groups;
        for (size_t i = 0; i < order.size(); i++) {
            std::string name = std::string(" ") + object.name;
            if (i > 0) {
                const KelMaterial* material = model->materials ? &model->materials[order[i]] : nullptr;
                name += "_";
                name += material && material->name ? material->name : std::to_string(order[i]);
            }
            const std::string stem = name;
            for (uint32_t n = 2; names.count(name); n++)
                name = stem + "." + std::to_string(n);
            names.insert(name);
            KelGroup* group = prependGroup(model, name, order[i], sizes[order[i]]);
            if (!group)
                return log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
            groups[order[i]] = group;
        }
        for (size_t r = firstRun; r < run; r++) {
            KelGroup* group = groups[runs[r].material];
            uint32_t* out = group->triangles + group->trianglecount;
            for (uint32_t i = 0; i < runs[r].count; i++)
                out[i] = runs[r].first + i;
            group->trianglecount += runs[r].count;
        }
    }
    return KEL_OK;
}

KelResult buildMeshes(Log& log, Document& document, const std::vector<Instance>& instances, KelModel* model,
                      std::vector<TriangleRun>* runs)
{
    Builder builder(log, document, instances, model, runs);
    if (builder.run() != KEL_OK)
        return log.failed();
    for (uint32_t i = 0; i < model->objectcount; i++)
        if (!model->objects[i].name)
            return log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
    return KEL_OK;
}

}  // namespace kelgltf
