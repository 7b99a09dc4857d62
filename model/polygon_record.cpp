// The model's record of polygons kept true by the edits that change what
// it points at: kelFlipWinding reverses every polygon, kelMergeVertices
// leaves out those whose corners merged into fewer than three vertices.
// The other edits renumber triangle corners, which the polygons' corners
// are, and need nothing here.
#include "internal.h"

#include <cstdlib>

namespace kelcore {

namespace {

// The slot of the same triangle corner once corners 0 and 2 of every
// triangle have swapped.
uint32_t swappedSlot(uint32_t slot)
{
    const uint32_t corner = slot % 3;
    return slot - corner + (2 - corner);
}

// The vertex of corner k of polygon p.
uint32_t cornerVertex(const KelModel* model, const KelPolygon& polygon, const uint32_t* corners, uint32_t k)
{
    const uint64_t slot = kelPolygonSlot(corners, k);
    return model->triangles[polygon.firsttriangle + slot / 3].vertexidx[slot % 3];
}

// True when the polygon's corners name at least three vertices.
bool spansThreeVertices(const KelModel* model, const KelPolygon& polygon, const uint32_t* corners)
{
    const uint32_t a = cornerVertex(model, polygon, corners, 0);
    uint32_t b = a;
    for (uint32_t k = 1; k < polygon.cornercount; k++) {
        const uint32_t v = cornerVertex(model, polygon, corners, k);
        if (v == a || v == b)
            continue;
        if (b != a)
            return true;
        b = v;
    }
    return false;
}

void dropRecord(KelModel* model)
{
    std::free(model->polygons);
    std::free(model->polygoncorners);
    model->polygons = nullptr;
    model->polygoncorners = nullptr;
    model->polygoncount = 0;
}

}  // namespace

void kelSettlePolygonCorners(KelModel* model)
{
    const uint32_t* slot = model->polygoncorners;
    if (!slot)
        return;
    for (uint32_t p = 0; p < model->polygoncount; p++)
        for (uint32_t k = 0; k < model->polygons[p].cornercount; k++)
            if (*slot++ != kelPolygonSlot(nullptr, k))
                return;
    std::free(model->polygoncorners);
    model->polygoncorners = nullptr;
}

void kelReversePolygons(KelModel* model)
{
    if (model->polygoncount == 0)
        return;
    size_t total = 0;
    for (uint32_t p = 0; p < model->polygoncount; p++)
        total += model->polygons[p].cornercount;
    uint32_t* reversed = static_cast<uint32_t*>(kelAllocArray(total, sizeof(uint32_t)));
    const uint32_t* from = model->polygoncorners;
    uint32_t* to = reversed;
    uint32_t kept = 0;
    for (uint32_t p = 0; p < model->polygoncount; p++) {
        const KelPolygon polygon = model->polygons[p];
        const uint32_t n = polygon.cornercount;
        // A polygon whose slots a uint32_t cannot count (above a billion
        // corners) is left to its triangles.
        if (n < KEL_POLYGON_MAX_SLOTTED_CORNERS) {
            for (uint32_t k = 0; k < n; k++) {
                to[k] = swappedSlot(uint32_t(kelPolygonSlot(from, n - 1 - k)));
            }
            model->polygons[kept++] = polygon;
            to += n;
        }
        if (from)
            from += n;
    }
    std::free(model->polygoncorners);
    model->polygoncorners = reversed;
    model->polygoncount = kept;
    if (kept == 0)
        dropRecord(model);
    else
        kelSettlePolygonCorners(model);  // reversed twice, as it was read
}

void kelDropCollapsedPolygons(KelModel* model)
{
    uint32_t kept = 0;
    const uint32_t* from = model->polygoncorners;
    uint32_t* to = model->polygoncorners;
    for (uint32_t p = 0; p < model->polygoncount; p++) {
        const KelPolygon polygon = model->polygons[p];
        const uint32_t n = polygon.cornercount;
        if (spansThreeVertices(model, polygon, from)) {
            model->polygons[kept++] = polygon;
            if (to) {
                for (uint32_t k = 0; k < n; k++)
                    to[k] = from[k];
                to += n;
            }
        }
        if (from)
            from += n;
    }
    model->polygoncount = kept;
    if (kept == 0)
        dropRecord(model);
    else
        kelSettlePolygonCorners(model);
}

}  // namespace kelcore
