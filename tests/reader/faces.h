// The faces of a model as the file wrote them, from its record of polygons
// (kel.h, KelModel.polygons): each polygon one face, its corners in order,
// every triangle that no polygon holds a face of its own. And the faults a
// record can have: polygons out of triangle order or overlapping, slots
// outside their triangles, corners that are not their triangles' corners.
// Shared by the reader's and the writer's tests.
#pragma once

#include "kel.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace kelfaces {

struct Corner {
    uint32_t vertex, texcoord, normal;
    bool operator==(const Corner& o) const
    {
        return vertex == o.vertex && texcoord == o.texcoord && normal == o.normal;
    }
    bool operator<(const Corner& o) const
    {
        return std::tie(vertex, texcoord, normal) < std::tie(o.vertex, o.texcoord, o.normal);
    }
};

using Face = std::vector<Corner>;

// For the tests' messages: "v/vt/vn".
inline void PrintTo(const Corner& corner, std::ostream* out)
{
    *out << corner.vertex << '/' << corner.texcoord << '/' << corner.normal;
}

inline uint64_t slotOf(const uint32_t* corners, uint32_t k)
{
    return corners ? corners[k] : k < 2 ? k : 3 * uint64_t(k - 2) + 2;
}

inline Corner cornerOf(const KelTriangle& t, int k)
{
    return Corner{t.vertexidx[k], t.texcoordidx[k], t.normalidx[k]};
}

// The faces in triangle order.
inline std::vector<Face> facesOf(const KelModel* model)
{
    std::vector<Face> faces;
    const uint32_t* slots = model->polygoncorners;
    uint32_t p = 0;
    for (uint32_t t = 0; t < model->trianglecount;) {
        Face face;
        if (p < model->polygoncount && model->polygons[p].firsttriangle == t) {
            const KelPolygon& polygon = model->polygons[p++];
            for (uint32_t k = 0; k < polygon.cornercount; k++) {
                const uint64_t slot = slotOf(slots, k);
                face.push_back(cornerOf(model->triangles[t + slot / 3], int(slot % 3)));
            }
            if (slots)
                slots += polygon.cornercount;
            t += polygon.cornercount - 2;
        } else {
            for (int k = 0; k < 3; k++)
                face.push_back(cornerOf(model->triangles[t], k));
            t++;
        }
        faces.push_back(face);
    }
    return faces;
}

// The corner counts of the faces.
inline std::vector<uint32_t> faceSizes(const KelModel* model)
{
    std::vector<uint32_t> sizes;
    for (const Face& face : facesOf(model))
        sizes.push_back(uint32_t(face.size()));
    return sizes;
}

// "" when the record is sound, else its first fault. Each corner of a
// polygon is one of its triangles' corners, and they name the same
// vertices; as read (`asRead`), before an edit gave a vertex's corners
// normals or texture coordinates of their own per triangle, the polygon's
// corners are exactly its triangles' corners.
inline std::string polygonRecordFault(const KelModel* model, bool asRead = false)
{
    if ((model->polygoncount == 0) != (model->polygons == nullptr))
        return "polygoncount and polygons disagree";
    if (model->polygoncount == 0 && model->polygoncorners)
        return "corners without polygons";
    uint64_t end = 0;
    const uint32_t* slots = model->polygoncorners;
    for (uint32_t p = 0; p < model->polygoncount; p++) {
        const KelPolygon& polygon = model->polygons[p];
        const std::string which = "polygon " + std::to_string(p);
        if (polygon.cornercount < 4)
            return which + " has fewer than four corners";
        if (polygon.firsttriangle < end)
            return which + " is out of order or overlaps the one before";
        end = uint64_t(polygon.firsttriangle) + polygon.cornercount - 2;
        if (end > model->trianglecount)
            return which + " passes the triangles";
        // Its corners, as a set, are its triangles' corners.
        std::vector<Corner> mine, theirs;
        for (uint32_t k = 0; k < polygon.cornercount; k++) {
            const uint64_t slot = slotOf(slots, k);
            if (slot >= 3 * (uint64_t(polygon.cornercount) - 2))
                return which + " has a slot outside its triangles";
            mine.push_back(cornerOf(model->triangles[polygon.firsttriangle + slot / 3], int(slot % 3)));
        }
        for (uint32_t t = polygon.firsttriangle; t < end; t++)
            for (int k = 0; k < 3; k++)
                theirs.push_back(cornerOf(model->triangles[t], k));
        auto distinct = [](std::vector<Corner> list, bool vertexOnly) {
            for (Corner& corner : list)
                if (vertexOnly)
                    corner.texcoord = corner.normal = 0;
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            return list;
        };
        if (distinct(mine, true) != distinct(theirs, true))
            return which + "'s corners name other vertices than its triangles";
        const std::vector<Corner> all = distinct(theirs, false);
        for (const Corner& corner : mine)
            if (!std::binary_search(all.begin(), all.end(), corner))
                return which + " has a corner that none of its triangles has";
        if (asRead && distinct(mine, false) != all)
            return which + "'s corners are not its triangles' corners";
        if (slots)
            slots += polygon.cornercount;
    }
    return "";
}

}  // namespace kelfaces
