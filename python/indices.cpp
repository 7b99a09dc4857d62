// The 0-based index arrays of kel.Model: rows of the arrays a Python user
// indexes with them (faces into vertices, corner_normals into normals, ...),
// made from the model's 1-based records, where 0 names no element. One rule
// for all of them: an index array that can hold "none" is int64 with -1 for
// none; one that cannot (every corner has a vertex) is uint32. Each is made
// once, on its first use, without the GIL and on several threads for a big
// model, and kept until an operation changes the model; what a property
// returns is a read-only view of the kept array.
#include "binding.h"

#include <cstddef>

namespace kelpy {

namespace {

// Where the 1-based entries of one derived array are: `rows` records of
// `columns` uint32 fields, the first at `first`, records `stride` bytes apart.
struct Source {
    const uint32_t* first;
    size_t rows;
    size_t columns;
    size_t stride;
};

// The entries minus one, as Out: for int64, 0 (none) becomes -1.
template <class Out>
py::array make(Model& self, const Source& source)
{
    std::vector<size_t> shape{source.rows};
    if (source.columns > 1)
        shape.push_back(source.columns);
    py::array_t<Out> out(shape);
    Out* const to = out.mutable_data();
    withoutGil(self, [&] {
        inParts(
            source.rows,
            [&](size_t begin, size_t end) {
            const char* record = reinterpret_cast<const char*>(source.first) + begin * source.stride;
            Out* entry = to + begin * source.columns;
            for (size_t row = begin; row < end; row++, record += source.stride)
                for (size_t column = 0; column < source.columns; column++)
                    *entry++ = Out(reinterpret_cast<const uint32_t*>(record)[column]) - Out(1);
            },
            source.stride == sizeof(KelTriangle) ? TRIANGLES_PER_THREAD : ENTRIES_PER_THREAD);
    });
    py::detail::array_proxy(out.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return out;
}

// The derived array of `kind`, made from `source` when not kept yet, as a
// read-only view (which, unlike the kept array itself, cannot be made
// writeable again).
template <class Out>
py::object derived(Model& self, DerivedKind kind, const Source& source)
{
    if (!self.derived[kind])
        self.derived[kind] = make<Out>(self, source);
    return self.derived[kind].attr("view")();
}

const uint32_t* field(const KelModel* model, size_t offset)
{
    static const uint32_t none[1] = {};
    return model->triangles
               ? reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(model->triangles) + offset)
               : none;
}

Source triangles(const KelModel* model, size_t offset, size_t columns)
{
    return {field(model, offset), model->trianglecount, columns, sizeof(KelTriangle)};
}

Source flat(const uint32_t* array, uint32_t count)
{
    static const uint32_t none[1] = {};
    return {array ? array : none, array ? size_t(count) : 0, 1, sizeof(uint32_t)};
}

py::object faces(Model& self)
{
    const KelModel* model = self.get();
    return derived<uint32_t>(self, FACES, triangles(model, offsetof(KelTriangle, vertexidx), 3));
}

py::object cornerNormals(Model& self)
{
    const KelModel* model = self.get();
    if (!model->normals)
        return py::none();
    return derived<int64_t>(self, CORNER_NORMALS, triangles(model, offsetof(KelTriangle, normalidx), 3));
}

py::object cornerTexcoords(Model& self)
{
    const KelModel* model = self.get();
    if (!model->texcoords)
        return py::none();
    return derived<int64_t>(self, CORNER_TEXCOORDS, triangles(model, offsetof(KelTriangle, texcoordidx), 3));
}

py::object triangleFacetnorms(Model& self)
{
    const KelModel* model = self.get();
    if (!model->facetnorms)
        return py::none();
    return derived<int64_t>(self, TRIANGLE_FACETNORMS, triangles(model, offsetof(KelTriangle, facetidx), 1));
}

py::object lineVertices(Model& self)
{
    const KelModel* model = self.get();
    return derived<uint32_t>(self, LINE_VERTICES, flat(model->linevertexidx, model->linecornercount));
}

py::object lineTexcoords(Model& self)
{
    const KelModel* model = self.get();
    if (!model->linetexcoordidx || !model->texcoords)
        return py::none();
    return derived<int64_t>(self, LINE_TEXCOORDS, flat(model->linetexcoordidx, model->linecornercount));
}

py::object pointVertices(Model& self)
{
    const KelModel* model = self.get();
    return derived<uint32_t>(self, POINT_VERTICES, flat(model->pointvertexidx, model->pointcount));
}

}  // namespace

void Model::changed()
{
    for (py::object& array : derived)
        array = py::object();
}

void defineIndices(py::class_<Model, std::unique_ptr<Model>>& cls)
{
    cls.def_property_readonly("faces", &faces, "(t, 3) uint32 read-only array of each corner's row of vertices.");
    cls.def_property_readonly("corner_normals", &cornerNormals,
                              "(t, 3) int64 read-only array of each corner's row of normals, -1 for none;\n"
                              "None when the model has no normals.");
    cls.def_property_readonly("corner_texcoords", &cornerTexcoords,
                              "(t, 3) int64 read-only array of each corner's row of texcoords, -1 for none;\n"
                              "None when the model has no texture coordinates.");
    cls.def_property_readonly("triangle_facetnorms", &triangleFacetnorms,
                              "(t,) int64 read-only array of each triangle's row of facetnorms, -1 for none;\n"
                              "None before facet_normals().");
    cls.def_property_readonly("line_vertices", &lineVertices,
                              "(c,) uint32 read-only array of the lines' corners' rows of vertices; line i\n"
                              "has corners lines[i, 0] .. lines[i, 0] + lines[i, 1] - 1.");
    cls.def_property_readonly("line_texcoords", &lineTexcoords,
                              "(c,) int64 read-only array of the lines' corners' rows of texcoords, -1 for\n"
                              "none; None when no corner has one.");
    cls.def_property_readonly("point_vertices", &pointVertices,
                              "(n,) uint32 read-only array of the points' rows of vertices; point set i has\n"
                              "points point_sets[i, 0] .. point_sets[i, 0] + point_sets[i, 1] - 1.");
}

}  // namespace kelpy
