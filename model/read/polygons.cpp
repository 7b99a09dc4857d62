// Faces of more than three corners: those whose fan is not the right cut,
// cut again once every vertex's position is known, and all of them kept as
// the file wrote them, in the model's record of polygons.
#include "read_obj.h"

#include "triangulate.h"

#include <cstddef>
#include <cstring>

namespace kelread {
namespace {

// A slot that no corner of a triangle holds yet.
constexpr uint32_t NO_SLOT = UINT32_MAX;

// The sine of a turn above which a quad's corner surely turns for
// kelTriangulate too: far above its straight turns (2^-20), so that no
// rounding of either computation can bring one below the other's bound.
constexpr double SURE_TURN_SINE = 1.0 / (1 << 12);

// True when the quad a b c d is surely convex, so that kelTriangulate would
// keep its fan: every corner turns the same way as the quad's area vector
// (Newell's normal, for four corners the cross product of the diagonals),
// each by a sine above SURE_TURN_SINE. A turn's sine seen across that
// normal, as kelTriangulate sees it in its plane, is at least the sine
// measured here, since projecting into the plane shortens edges and keeps
// the turn's component along the normal. Any other quad (a shallow or
// reflex turn, a repeated corner, a coordinate that is not finite) is left
// to kelTriangulate, which is where the rare ones go; the common convex
// quad costs a few products instead of its plane and projections.
bool surelyConvexQuad(const float* vertices, const uint32_t corner[4])
{
    // Held as values, not arrays, so that the products stay in registers.
    struct Vector {
        double x, y, z;
    };
    auto at = [vertices](uint32_t vertex) {
        const float* v = vertices + 3 * size_t(vertex);
        return Vector{v[0], v[1], v[2]};
    };
    auto sub = [](Vector a, Vector b) { return Vector{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto cross = [](Vector a, Vector b) {
        return Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto dot = [](Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const Vector p[4] = {at(corner[0]), at(corner[1]), at(corner[2]), at(corner[3])};
    const Vector normal = cross(sub(p[2], p[0]), sub(p[3], p[1]));
    const Vector edge[4] = {sub(p[1], p[0]), sub(p[2], p[1]), sub(p[3], p[2]), sub(p[0], p[3])};
    const double normals = dot(normal, normal);
    // Corner k turns from edge k - 1 into edge k.
    auto turnsSurely = [&](Vector in, Vector out) {
        const double along = dot(cross(in, out), normal);
        // along > sine * |in| |out| |normal|, in squares; false for NaN.
        return along > 0 && along * along > SURE_TURN_SINE * SURE_TURN_SINE * dot(in, in) * dot(out, out) * normals;
    };
    return turnsSurely(edge[3], edge[0]) && turnsSurely(edge[0], edge[1]) && turnsSurely(edge[1], edge[2]) &&
           turnsSurely(edge[2], edge[3]);
}

// Notes where each corner of a polygon that ear clipping cut stands among
// its triangles: the first triangle corner that holds it. Every corner
// stands in some triangle of a cut; should one not, the polygon is left
// out of the record (count 0), and its triangles stay.
void noteCut(Read* read, Chunk* chunk, uint32_t polygon, uint32_t corners, const uint32_t (*cut)[3])
{
    const size_t firstSlot = chunk->slots.count;
    for (uint32_t k = 0; k < corners; k++)
        if (!chunk->slots.push(NO_SLOT)) {
            read->outOfMemory = true;
            return;
        }
    uint32_t* slot = chunk->slots.items + firstSlot;
    for (uint32_t t = 0; t + 2 < corners; t++)
        for (uint32_t k = 0; k < 3; k++)
            if (slot[cut[t][k]] == NO_SLOT)
                slot[cut[t][k]] = 3 * t + k;
    for (uint32_t k = 0; k < corners; k++)
        if (slot[k] == NO_SLOT) {
            chunk->slots.count = firstSlot;
            chunk->polygons.items[polygon].count = 0;
            return;
        }
    if (!chunk->cuts.push(PolygonCut{polygon, firstSlot}))
        read->outOfMemory = true;
}

}  // namespace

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
        // The common quad, surely convex, keeps its fan: known from its
        // fan's records alone, with none of the cut's scratch.
        if (polygon.count == 2) {
            const KelTriangle* fan = model->triangles + polygon.first;
            const uint32_t quad[4] = {fan[0].vertexidx[0], fan[0].vertexidx[1], fan[0].vertexidx[2],
                                      fan[1].vertexidx[2]};
            if (surelyConvexQuad(model->vertices, quad))
                continue;
        }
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
        noteCut(read, chunk, uint32_t(i), corners, cut);
        if (read->outOfMemory)
            break;
    }
    std::free(scratch);
}

// The model's record: the chunks' lists joined in file order, each entry's
// triangle count turned into its corner count (a text read as one chunk
// hands its list over), and, where a face was cut by ear clipping, the
// slots of every polygon's corners.
bool keepPolygons(Read* read)
{
    KelModel* model = read->model;
    size_t total = 0, corners = 0;
    bool cut = false;
    for (size_t c = 0; c < read->chunkCount; c++) {
        Chunk& chunk = read->chunks[c];
        for (size_t i = 0; i < chunk.polygons.count; i++) {
            Polygon& polygon = chunk.polygons.items[i];
            if (polygon.count > UINT32_MAX - 2)
                polygon.count = 0;  // corners beyond the record's count stay triangles
            if (polygon.count == 0)
                continue;
            total++;
            corners += size_t(polygon.count) + 2;
        }
        cut |= chunk.cuts.count > 0;
    }
    if (total == 0)
        return true;
    static_assert(sizeof(Polygon) == sizeof(KelPolygon) &&
                      offsetof(Polygon, first) == offsetof(KelPolygon, firsttriangle) &&
                      offsetof(Polygon, count) == offsetof(KelPolygon, cornercount),
                  "a chunk's list of polygons is laid out as the model's record");
    KelPolygon* polygons = nullptr;
    const bool handOver = read->chunkCount == 1 && total == read->chunks[0].polygons.count;
    if (handOver) {
        List<Polygon>& list = read->chunks[0].polygons;
        polygons = static_cast<KelPolygon*>(kelTryRealloc(list.items, total, sizeof(KelPolygon)));
        if (!polygons)
            return false;
        list.items = nullptr;  // the model's now; its count stays for the walk below
        list.capacity = 0;
    } else {
        polygons = static_cast<KelPolygon*>(kelTryAlloc(total, sizeof(KelPolygon)));
        if (!polygons)
            return false;
    }
    model->polygons = polygons;
    model->polygoncount = uint32_t(total);
    uint32_t* slots = nullptr;
    if (cut) {
        slots = static_cast<uint32_t*>(kelTryAlloc(corners, sizeof(uint32_t)));
        if (!slots)
            return false;
        model->polygoncorners = slots;
    }

    size_t p = 0;
    uint32_t* slot = slots;
    for (size_t c = 0; c < read->chunkCount; c++) {
        const Chunk& chunk = read->chunks[c];
        // Handed over, the list is the record, entry i becoming entry i.
        const Polygon* items = handOver ? reinterpret_cast<const Polygon*>(polygons) : chunk.polygons.items;
        size_t nextCut = 0;
        for (size_t i = 0; i < chunk.polygons.count; i++) {
            const Polygon polygon = items[i];
            if (polygon.count == 0)
                continue;
            const uint32_t n = polygon.count + 2;
            polygons[p++] = KelPolygon{polygon.first, n};
            if (!slot)
                continue;
            if (nextCut < chunk.cuts.count && chunk.cuts.items[nextCut].polygon == i) {
                std::memcpy(slot, chunk.slots.items + chunk.cuts.items[nextCut].firstSlot, n * sizeof(uint32_t));
                nextCut++;
            } else {
                slot[0] = 0;
                slot[1] = 1;
                for (uint32_t k = 2; k < n; k++)
                    slot[k] = 3 * (k - 2) + 2;
            }
            slot += n;
        }
    }
    // Ear clipping may cut a face into triangles whose first corners stand
    // where its fan's would: such a model needs no slots.
    kelcore::kelSettlePolygonCorners(model);
    return true;
}

}  // namespace kelread
