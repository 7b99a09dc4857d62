// Model.polygons: the faces as the file wrote them, as kel.Polygons, flat
// arrays of every face's corners in file order with their sizes and
// offsets (the layout of tinyobjloader's num_face_vertices and of VTK's
// cell arrays), 0-based, with -1 where a corner has no texture coordinate
// or normal.
#include "binding.h"

namespace kelpy {

namespace {

// Where corner k of a polygon stands among its triangles, as kel.h tells.
uint64_t slotOf(const uint32_t* corners, uint32_t k)
{
    if (corners)
        return corners[k];
    return k < 2 ? k : 3 * uint64_t(k - 2) + 2;
}

py::object polygons(Model& self)
{
    const KelModel* model = self.get();
    // The faces: each polygon one, every triangle no polygon holds one.
    uint64_t inPolygons = 0, polygonCorners = 0;
    for (uint32_t p = 0; p < model->polygoncount; p++) {
        inPolygons += model->polygons[p].cornercount - 2;
        polygonCorners += model->polygons[p].cornercount;
    }
    const size_t faces = size_t(model->trianglecount - inPolygons + model->polygoncount);
    const size_t corners = size_t(3 * (model->trianglecount - inPolygons) + polygonCorners);
    py::array_t<uint32_t> vertex(corners), size(faces), first(faces);
    py::array_t<int64_t> texcoord(corners), normal(corners), offset(faces + 1);
    uint32_t* v = vertex.mutable_data();
    int64_t* vt = texcoord.mutable_data();
    int64_t* vn = normal.mutable_data();
    uint32_t* n = size.mutable_data();
    uint32_t* from = first.mutable_data();
    int64_t* at = offset.mutable_data();
    auto corner = [&](const KelTriangle& t, uint64_t k) {
        *v++ = t.vertexidx[k] - 1;
        *vt++ = int64_t(t.texcoordidx[k]) - 1;
        *vn++ = int64_t(t.normalidx[k]) - 1;
    };
    int64_t written = 0;
    uint32_t p = 0;
    const uint32_t* slots = model->polygoncorners;
    for (uint32_t t = 0; t < model->trianglecount;) {
        *at++ = written;
        *from++ = t;
        if (p < model->polygoncount && model->polygons[p].firsttriangle == t) {
            const KelPolygon& polygon = model->polygons[p++];
            for (uint32_t k = 0; k < polygon.cornercount; k++) {
                const uint64_t slot = slotOf(slots, k);
                corner(model->triangles[t + slot / 3], slot % 3);
            }
            if (slots)
                slots += polygon.cornercount;
            *n++ = polygon.cornercount;
            written += polygon.cornercount;
            t += polygon.cornercount - 2;
        } else {
            for (int k = 0; k < 3; k++)
                corner(model->triangles[t], k);
            *n++ = 3;
            written += 3;
            t++;
        }
    }
    *at = written;
    return pythonPart("Polygons")(vertex, size, offset, texcoord, normal, first);
}

}  // namespace

void definePolygons(py::class_<Model, std::unique_ptr<Model>>& cls)
{
    cls.def_property_readonly(
        "polygons", &polygons,
        "The faces as the file wrote them, in file order, as kel.Polygons (new arrays): a face of\n"
        "more than three corners whole, its corners in the file's order, every other face its\n"
        "triangle. corners holds the 0-based vertex index of each corner, face after face;\n"
        "sizes each face's corner count; offsets where each face's corners start (and, last,\n"
        "their total), so that face f is corners[offsets[f]:offsets[f + 1]]; texcoords and\n"
        "normals the corners' 0-based indices, -1 where a corner has none; first_triangles the\n"
        "first of each face's sizes - 2 rows of faces.");
}

}  // namespace kelpy
