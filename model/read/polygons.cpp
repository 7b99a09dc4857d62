// Faces of more than three corners whose fan is not the right cut, cut
// again once every vertex's position is known.
#include "read_obj.h"

#include "triangulate.h"

namespace kelread {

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
    }
    std::free(scratch);
}

}  // namespace kelread
