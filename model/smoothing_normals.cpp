// kelSmoothingNormals: normals per corner from the model's smoothing
// groups. Corners that share a vertex and a smoothing group share the
// normalised sum of their triangles' facet normals; a triangle in no group
// keeps its facet normal at all three corners.
#include "internal.h"
#include "vector.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace kelcore;

namespace {

// Every corner may need a normal of its own, so 3 * trianglecount normals
// must fit in the 32-bit normal count.
constexpr uint32_t MAX_TRIANGLES = UINT32_MAX / 3;

constexpr uint32_t NONE = UINT32_MAX;

// The normals a vertex has so far, one per smoothing group: a chain of
// entries from head[v], each naming its group and its normal slot.
struct Shared {
    uint32_t* head;   // vertexcount + 1 entries
    uint32_t* group;  // per entry
    uint32_t* slot;   // per entry
    uint32_t* next;   // per entry
    uint32_t entries = 0;
};

// The slot of vertex v's normal in group g, made at the next free slot
// when the vertex has none there yet.
uint32_t sharedSlot(Shared& shared, uint32_t v, uint32_t g, uint32_t* slots)
{
    for (uint32_t e = shared.head[v]; e != NONE; e = shared.next[e])
        if (shared.group[e] == g)
            return shared.slot[e];
    const uint32_t e = shared.entries++;
    shared.group[e] = g;
    shared.slot[e] = ++*slots;
    shared.next[e] = shared.head[v];
    shared.head[v] = e;
    return shared.slot[e];
}

void add(float* into, const float* facet)
{
    into[0] += facet[0];
    into[1] += facet[1];
    into[2] += facet[2];
}

}  // namespace

void kelSmoothingNormals(KelModel* model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->facetnorms);
    KEL_ASSERT(model->trianglecount <= MAX_TRIANGLES);

    const size_t corners = 3 * size_t(model->trianglecount);
    float* normals = kelAllocVectors(corners, 3);
    std::memset(normals, 0, sizeof(float) * 3 * (corners + 1));  // the sums start at 0
    Shared shared;
    shared.head = static_cast<uint32_t*>(kelAllocArray(size_t(model->vertexcount) + 1, sizeof(uint32_t)));
    shared.group = static_cast<uint32_t*>(kelAllocArray(corners, sizeof(uint32_t)));
    shared.slot = static_cast<uint32_t*>(kelAllocArray(corners, sizeof(uint32_t)));
    shared.next = static_cast<uint32_t*>(kelAllocArray(corners, sizeof(uint32_t)));
    std::memset(shared.head, 0xff, (size_t(model->vertexcount) + 1) * sizeof(uint32_t));

    // Slots in the order the corners first need them; sums in triangle order.
    uint32_t slots = 0;
    size_t run = 0;
    uint32_t group = 0;
    bool* faceted = static_cast<bool*>(kelAllocArray(corners + 1, sizeof(bool)));
    std::memset(faceted, 0, corners + 1);
    for (uint32_t t = 0; t < model->trianglecount; t++) {
        while (run < model->smoothingcount && model->smoothing[run].firsttriangle <= t)
            group = model->smoothing[run++].group;
        KelTriangle& triangle = model->triangles[t];
        const float* facet = &model->facetnorms[3 * size_t(triangle.facetidx)];
        if (group == 0) {
            const uint32_t n = ++slots;
            std::memcpy(&normals[3 * size_t(n)], facet, 3 * sizeof(float));
            faceted[n] = true;
            for (int k = 0; k < 3; k++)
                triangle.normalidx[k] = n;
            continue;
        }
        for (int k = 0; k < 3; k++) {
            const uint32_t n = sharedSlot(shared, triangle.vertexidx[k], group, &slots);
            // A triangle naming one vertex at two corners adds its facet once.
            bool again = false;
            for (int j = 0; j < k; j++)
                again |= triangle.vertexidx[j] == triangle.vertexidx[k];
            if (!again && !std::isnan(facet[0]))
                add(&normals[3 * size_t(n)], facet);
            triangle.normalidx[k] = n;
        }
    }
    for (uint32_t n = 1; n <= slots; n++)
        if (!faceted[n])
            kelNormalize(&normals[3 * size_t(n)]);

    std::free(faceted);
    std::free(shared.head);
    std::free(shared.group);
    std::free(shared.slot);
    std::free(shared.next);
    std::free(model->normals);
    if (void* smaller = std::realloc(normals, sizeof(float) * 3 * (size_t(slots) + 1)))
        normals = static_cast<float*>(smaller);
    model->normals = normals;
    model->normalcount = slots;
}
