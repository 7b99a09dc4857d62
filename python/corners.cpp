// Model.split_corners and Model.to_trimesh: the model as one index per
// corner, the form of vertex arrays that renderers and trimesh take. A
// vertex whose corners carry different texture coordinates or normals is
// split into one vertex per combination, numbered in order of first use;
// where every corner's texture and normal indices equal its vertex index
// the arrays are taken as they are.
#include "binding.h"

#include <cstring>

namespace kelpy {

namespace {

constexpr uint32_t NO_ENTRY = UINT32_MAX;

// The split of a model's corners: faces[c] is the new vertex of corner c;
// new vertex i takes vertex `vertex[i]`, texture coordinate `texcoord[i]`
// and normal `normal[i]` of the model (1-based, 0 for none).
struct Split {
    std::vector<uint32_t> faces;
    std::vector<uint32_t> vertex, texcoord, normal;
};

bool sharesVertexIndices(const KelModel* model, size_t offset, uint32_t count)
{
    if (count != model->vertexcount)
        return false;
    for (uint32_t t = 0; t < model->trianglecount; t++) {
        const KelTriangle& triangle = model->triangles[t];
        const uint32_t* other = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(&triangle) + offset);
        if (std::memcmp(other, triangle.vertexidx, sizeof triangle.vertexidx) != 0)
            return false;
    }
    return true;
}

// Each corner's (vertex, texture, normal) combination is looked up among
// the combinations already made for its vertex, a short chain per vertex.
Split split(const KelModel* model, bool texcoords, bool normals)
{
    Split out;
    const size_t corners = 3 * size_t(model->trianglecount);
    out.faces.resize(corners);
    std::vector<uint32_t> first(size_t(model->vertexcount) + 1, NO_ENTRY), next;
    for (uint32_t t = 0; t < model->trianglecount; t++) {
        const KelTriangle& triangle = model->triangles[t];
        for (int k = 0; k < 3; k++) {
            const uint32_t v = triangle.vertexidx[k];
            const uint32_t vt = texcoords ? triangle.texcoordidx[k] : 0;
            const uint32_t vn = normals ? triangle.normalidx[k] : 0;
            uint32_t at = first[v];
            while (at != NO_ENTRY && (out.texcoord[at] != vt || out.normal[at] != vn))
                at = next[at];
            if (at == NO_ENTRY) {
                at = uint32_t(out.vertex.size());
                out.vertex.push_back(v);
                out.texcoord.push_back(vt);
                out.normal.push_back(vn);
                next.push_back(first[v]);
                first[v] = at;
            }
            out.faces[3 * size_t(t) + k] = at;
        }
    }
    return out;
}

// Rows `sources` (1-based element numbers) of a vector array.
py::array_t<float> gather(const float* array, const std::vector<uint32_t>& sources, size_t width)
{
    py::array_t<float> out({sources.size(), width});
    float* row = out.mutable_data();
    for (uint32_t source : sources) {
        std::memcpy(row, array + width * source, width * sizeof(float));
        row += width;
    }
    return out;
}

// Elements 1..count of a vector array, copied.
py::array_t<float> rows(const float* array, uint32_t count, size_t width)
{
    py::array_t<float> out({size_t(count), width});
    std::memcpy(out.mutable_data(), array + width, count * width * sizeof(float));
    return out;
}

py::object splitCorners(Model& self)
{
    const KelModel* model = self.get();
    bool texcoords = model->texcoords != nullptr, normals = model->normals != nullptr;
    const bool shared = withoutGil(self, [&] {
        return (!texcoords || sharesVertexIndices(model, offsetof(KelTriangle, texcoordidx), model->texcoordcount)) &&
               (!normals || sharesVertexIndices(model, offsetof(KelTriangle, normalidx), model->normalcount));
    });
    py::object none = py::none();
    if (shared) {
        py::array_t<uint32_t> faces({size_t(model->trianglecount), size_t(3)});
        uint32_t* corner = faces.mutable_data();
        for (uint32_t t = 0; t < model->trianglecount; t++)
            for (int k = 0; k < 3; k++)
                *corner++ = model->triangles[t].vertexidx[k] - 1;
        return pythonPart("Corners")(rows(model->vertices, model->vertexcount, 3), faces,
                                     texcoords ? py::object(rows(model->texcoords, model->vertexcount, 2)) : none,
                                     normals ? py::object(rows(model->normals, model->vertexcount, 3)) : none,
                                     model->colors ? py::object(rows(model->colors, model->vertexcount, 3)) : none);
    }
    const Split parts = withoutGil(self, [&] { return split(model, texcoords, normals); });
    py::array_t<uint32_t> faces({size_t(model->trianglecount), size_t(3)});
    if (!parts.faces.empty())
        std::memcpy(faces.mutable_data(), parts.faces.data(), parts.faces.size() * sizeof(uint32_t));
    return pythonPart("Corners")(gather(model->vertices, parts.vertex, 3), faces,
                                 texcoords ? py::object(gather(model->texcoords, parts.texcoord, 2)) : none,
                                 normals ? py::object(gather(model->normals, parts.normal, 3)) : none,
                                 model->colors ? py::object(gather(model->colors, parts.vertex, 3)) : none);
}

py::object toTrimesh(Model& self, bool process)
{
    py::object trimesh = py::module_::import("kel._convert").attr("needs")("trimesh", "to_trimesh()");
    py::object corners = splitCorners(self);
    py::dict arguments;
    arguments["vertices"] = corners.attr("vertices");
    arguments["faces"] = corners.attr("faces");
    arguments["process"] = process;
    if (!corners.attr("normals").is_none())
        arguments["vertex_normals"] = corners.attr("normals");
    if (!corners.attr("texcoords").is_none())
        arguments["visual"] = trimesh.attr("visual").attr("TextureVisuals")(py::arg("uv") = corners.attr("texcoords"));
    else if (!corners.attr("colors").is_none())
        arguments["vertex_colors"] = corners.attr("colors");
    return trimesh.attr("Trimesh")(**arguments);
}

}  // namespace

void defineCorners(py::class_<Model, std::unique_ptr<Model>>& cls)
{
    cls.def("split_corners", &splitCorners,
            "The model with one index per corner, as kel.Corners (vertices, faces, texcoords,\n"
            "normals, colors; new arrays): a vertex whose corners carry different texture\n"
            "coordinates or normals becomes one vertex per combination, in order of first use.");
    cls.def("to_trimesh", &toTrimesh, py::kw_only(), py::arg("process") = false,
            "The model as a trimesh.Trimesh (trimesh is imported here; ModuleNotFoundError saying\n"
            "how to install it where it is missing), with corners split as\n"
            "split_corners splits them; texture coordinates become its TextureVisuals' uv.");
}

}  // namespace kelpy
