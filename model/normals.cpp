// kelFacetNormals and kelVertexNormals: one unit normal per triangle, and
// smooth normals per corner averaged from the facets around each vertex.
#include "internal.h"
#include "messages.h"
#include "vector.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kelcore;

namespace {

// pi as a single-precision value; the angle is turned into radians with it.
constexpr float PI_FLOAT = 3.1415927f;

// Every corner may need a normal of its own, so 3 * trianglecount normals
// must fit in the 32-bit normal count.
constexpr uint32_t MAX_TRIANGLES = UINT32_MAX / 3;

// The uses of every vertex: one per corner that names it, recorded as the
// triangle's 0-based index, each vertex's run in descending triangle order
// (a triangle naming the vertex at several corners has a use per corner).
// The uses of vertex v are triangle[first[v]] .. triangle[first[v + 1] - 1].
// Whether a use was averaged into the vertex's smooth normal is needed only
// while that vertex is handled, so it is kept for one run at a time.
struct VertexUses {
    uint32_t* first;     // vertexcount + 2 entries; entry 0 unused
    uint32_t* triangle;  // 3 * trianglecount entries
    bool* smoothed;      // room for the longest run
};

VertexUses collectVertexUses(const KelModel* model)
{
    const size_t vertices = model->vertexcount;
    const size_t corners = 3 * (size_t)model->trianglecount;
    VertexUses u;
    u.first = static_cast<uint32_t*>(kelAllocArray(vertices + 2, sizeof(uint32_t)));
    u.triangle = static_cast<uint32_t*>(kelAllocArray(corners, sizeof(uint32_t)));

    // Count the uses of each vertex into first[v + 1], then sum up so that
    // first[v] is where vertex v's run starts.
    std::memset(u.first, 0, (vertices + 2) * sizeof(uint32_t));
    for (uint32_t t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++)
            u.first[model->triangles[t].vertexidx[k] + 1]++;
    uint32_t longest = 0;
    for (size_t v = 1; v <= vertices; v++) {
        longest = u.first[v + 1] > longest ? u.first[v + 1] : longest;
        u.first[v + 1] += u.first[v];
    }
    u.smoothed = static_cast<bool*>(kelAllocArray(longest, sizeof(bool)));

    // Fill each run from its start, latest triangle first. first[v] moves
    // to the end of the run and is moved back below.
    for (uint32_t t = model->trianglecount; t-- > 0;) {
        for (int k = 3; k-- > 0;) {
            const uint32_t v = model->triangles[t].vertexidx[k];
            u.triangle[u.first[v]++] = t;
        }
    }
    for (size_t v = vertices; v >= 1; v--)
        u.first[v + 1] = u.first[v];
    u.first[1] = 0;
    return u;
}

void freeVertexUses(VertexUses& u)
{
    std::free(u.first);
    std::free(u.triangle);
    std::free(u.smoothed);
}

const float* facetNormalOf(const KelModel* model, uint32_t triangle)
{
    return &model->facetnorms[3 * (size_t)model->triangles[triangle].facetidx];
}

// Marks the uses of one vertex whose facet lies within the threshold of the
// reference facet (that of its first use) and returns, in sum, the plain sum
// of their facet normals. Returns whether any use passed.
bool markSmoothUses(const KelModel* model, const uint32_t* triangles, uint32_t uses, float threshold, bool* smoothed,
                    float sum[3])
{
    const float* reference = facetNormalOf(model, triangles[0]);
    bool passed = false;
    sum[0] = sum[1] = sum[2] = 0.0f;
    for (uint32_t i = 0; i < uses; i++) {
        const float* facet = facetNormalOf(model, triangles[i]);
        const float dot = kelDot(facet, reference);
        smoothed[i] = dot > threshold;  // NaN never passes
        if (smoothed[i]) {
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
    KEL_ASSERT(model->trianglecount <= MAX_TRIANGLES);

    const float threshold = (float)std::cos((double)angle * (double)PI_FLOAT / 180.0);

    std::free(model->normals);
    model->normals = nullptr;
    float* working = kelAllocVectors(3 * (size_t)model->trianglecount, 3);
    VertexUses u = collectVertexUses(model);

    uint32_t next = 1;  // the next free normal slot
    for (uint32_t v = 1; v <= model->vertexcount; v++) {
        const uint32_t* triangles = u.triangle + u.first[v];
        const uint32_t uses = u.first[v + 1] - u.first[v];
        if (uses == 0) {
            std::fputs(kelmsg::vertexWithoutTriangle, stderr);
            continue;
        }

        float sum[3];
        uint32_t smooth = 0;
        if (markSmoothUses(model, triangles, uses, threshold, u.smoothed, sum)) {
            kelNormalize(sum);
            smooth = next++;
            std::memcpy(&working[3 * (size_t)smooth], sum, sizeof sum);
        }
        for (uint32_t i = 0; i < uses; i++) {
            KelTriangle& t = model->triangles[triangles[i]];
            if (u.smoothed[i]) {
                pointCorners(t, v, smooth);
            } else {
                const uint32_t copy = next++;
                std::memcpy(&working[3 * (size_t)copy], facetNormalOf(model, triangles[i]), 3 * sizeof(float));
                pointCorners(t, v, copy);
            }
        }
    }
    freeVertexUses(u);

    // The working array, cut down to exactly the normals made.
    model->normalcount = next - 1;
    model->normals = static_cast<float*>(std::realloc(working, 3 * ((size_t)model->normalcount + 1) * sizeof(float)));
    KEL_ASSERT(model->normals);
}
