// kelFacetNormals and kelVertexNormals: one unit normal per triangle, and
// smooth normals per corner averaged from the facets around each vertex.
#include "internal.h"
#include "messages.h"
#include "vector.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// pi as a single-precision value; the angle is turned into radians with it.
constexpr float kPi = 3.1415927f;

// Every corner may need a normal of its own, so 3 * trianglecount normals
// must fit in the 32-bit normal count.
constexpr uint32_t kMaxTriangles = UINT32_MAX / 3;

// One use of a vertex by one corner of one triangle.
struct KelVertexUse {
    uint32_t triangle;  // 0-based index into the model's triangles
    bool smoothed;      // its facet normal went into the vertex's smooth normal
};

// The uses of every vertex, each vertex's run in descending triangle order
// (a triangle naming the vertex at several corners has a use per corner).
// The uses of vertex v are uses[first[v]] .. uses[first[v + 1] - 1].
struct VertexUses {
    uint32_t* first;  // vertexcount + 2 entries; entry 0 unused
    KelVertexUse* uses;
};

VertexUses collectVertexUses(const KelModel* model)
{
    const size_t vertices = model->vertexcount;
    const size_t corners = 3 * (size_t)model->trianglecount;
    VertexUses u;
    u.first = static_cast<uint32_t*>(kelAllocArray(vertices + 2, sizeof(uint32_t)));
    u.uses = static_cast<KelVertexUse*>(kelAllocArray(corners, sizeof(KelVertexUse)));

    // Count the uses of each vertex into first[v + 1], then sum up so that
    // first[v] is where vertex v's run starts.
    std::memset(u.first, 0, (vertices + 2) * sizeof(uint32_t));
    for (uint32_t t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++)
            u.first[model->triangles[t].vertexidx[k] + 1]++;
    u.first[0] = u.first[1] = 0;
    for (size_t v = 1; v <= vertices; v++)
        u.first[v + 1] += u.first[v];

    // Fill each run from its start, latest triangle first. first[v] moves
    // to the end of the run and is moved back below.
    for (uint32_t t = model->trianglecount; t-- > 0;) {
        for (int k = 3; k-- > 0;) {
            const uint32_t v = model->triangles[t].vertexidx[k];
            u.uses[u.first[v]++] = KelVertexUse{t, false};
        }
    }
    for (size_t v = vertices; v >= 1; v--)
        u.first[v + 1] = u.first[v];
    u.first[1] = 0;
    return u;
}

const float* facetNormalOf(const KelModel* model, uint32_t triangle)
{
    return &model->facetnorms[3 * (size_t)model->triangles[triangle].facetidx];
}

// Marks the uses of one vertex whose facet lies within the threshold of the
// reference facet (that of its first use) and returns, in sum, the plain sum
// of their facet normals. Returns whether any use passed.
bool markSmoothUses(const KelModel* model, KelVertexUse* begin, KelVertexUse* end,
                    float threshold, float sum[3])
{
    const float* reference = facetNormalOf(model, begin->triangle);
    bool passed = false;
    sum[0] = sum[1] = sum[2] = 0.0f;
    for (KelVertexUse* use = begin; use != end; use++) {
        const float* facet = facetNormalOf(model, use->triangle);
        const float dot = kelDot(facet, reference);
        use->smoothed = dot > threshold;  // NaN never passes
        if (use->smoothed) {
            sum[0] += facet[0];
            sum[1] += facet[1];
            sum[2] += facet[2];
            passed = true;
        }
    }
    return passed;
}

// Points the corners of triangle t that name vertex v at normal slot n. All
// of them get the same slot: the first such corner is the one that counts,
// and the later ones follow it.
void pointCorners(KelTriangle& t, uint32_t v, uint32_t n)
{
    for (int k = 0; k < 3; k++)
        if (t.vertexidx[k] == v)
            t.normalidx[k] = n;
}

float* copyVectors(const float* from, uint32_t count)
{
    float* to = kelAllocVectors(count, 3);
    std::memcpy(to + 3, from + 3, 3 * (size_t)count * sizeof(float));
    return to;
}

}  // namespace

void kelFacetNormals(KelModel* model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);

    std::free(model->facetnorms);
    model->facetnormcount = model->trianglecount;
    model->facetnorms = kelAllocVectors(model->facetnormcount, 3);

    const float* v = model->vertices;
    for (uint32_t i = 0; i < model->trianglecount; i++) {
        KelTriangle& t = model->triangles[i];
        t.facetidx = i + 1;
        const float* p0 = &v[3 * (size_t)t.vertexidx[0]];
        const float* p1 = &v[3 * (size_t)t.vertexidx[1]];
        const float* p2 = &v[3 * (size_t)t.vertexidx[2]];
        const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float* n = &model->facetnorms[3 * ((size_t)i + 1)];
        kelCross(a, b, n);
        kelNormalize(n);
    }
}

void kelVertexNormals(KelModel* model, float angle)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->facetnorms);
    KEL_ASSERT(model->trianglecount <= kMaxTriangles);

    const float threshold = (float)std::cos((double)angle * (double)kPi / 180.0);

    std::free(model->normals);
    model->normals = nullptr;
    float* working = kelAllocVectors(3 * (size_t)model->trianglecount, 3);
    VertexUses u = collectVertexUses(model);

    uint32_t next = 1;  // the next free normal slot
    for (uint32_t v = 1; v <= model->vertexcount; v++) {
        KelVertexUse* begin = u.uses + u.first[v];
        KelVertexUse* end = u.uses + u.first[v + 1];
        if (begin == end) {
            std::fputs(kelmsg::vertexWithoutTriangle, stderr);
            continue;
        }

        float sum[3];
        uint32_t smooth = 0;
        if (markSmoothUses(model, begin, end, threshold, sum)) {
            kelNormalize(sum);
            smooth = next++;
            std::memcpy(&working[3 * (size_t)smooth], sum, sizeof sum);
        }
        for (KelVertexUse* use = begin; use != end; use++) {
            KelTriangle& t = model->triangles[use->triangle];
            if (use->smoothed) {
                pointCorners(t, v, smooth);
            } else {
                const uint32_t copy = next++;
                std::memcpy(&working[3 * (size_t)copy], facetNormalOf(model, use->triangle), 3 * sizeof(float));
                pointCorners(t, v, copy);
            }
        }
    }

    std::free(u.first);
    std::free(u.uses);
    model->normalcount = next - 1;
    model->normals = copyVectors(working, model->normalcount);
    std::free(working);
}
