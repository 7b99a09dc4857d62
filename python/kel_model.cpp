// kel.Model: a KelModel seen from Python. Its vector arrays and the index
// fields of its triangles, lines, points and smoothing groups are numpy
// views of the model's own memory (never copies), without slot 0, each
// holding a lease that keeps the model alive and counts the views of its
// array. Groups, materials and objects are plain Python objects copied out
// of the records (records.cpp).
#include "binding.h"

#include <cstddef>
#include <cstring>
#include <iterator>

namespace kelpy {

KelModel* Model::get()
{
    if (busy)
        throw std::runtime_error("kel.Model is in use by another thread");
    return model;
}

namespace {

// The base object of a view: it holds a reference to the Model object and
// counts itself among the views of one array until numpy lets it go.
struct Lease {
    PyObject* owner;
    Model* model;
    ArrayKind kind;
};

void endLease(void* pointer)
{
    Lease* lease = static_cast<Lease*>(pointer);
    lease->model->views[lease->kind]--;
    Py_DECREF(lease->owner);
    delete lease;
}

py::capsule lease(py::handle owner, Model& model, ArrayKind kind)
{
    Lease* held = new Lease{owner.inc_ref().ptr(), &model, kind};
    model.views[kind]++;
    return py::capsule(held, endLease);
}

// Elements 1..count of a 1-based vector array of `width` floats each, as an
// array of shape (count, width); None when the model has no such array.
py::object vectorView(py::handle owner, ArrayKind kind, float* array, uint32_t count, size_t width)
{
    Model& self = owner.cast<Model&>();
    self.get();
    if (!array)
        return py::none();
    return py::array(py::dtype::of<float>(), {size_t(count), width}, {width * sizeof(float), sizeof(float)},
                     array + width, lease(owner, self, kind));
}

// `rows` records of uint32 fields `stride` bytes apart, `columns` of them
// side by side from `first` ((rows,) for one column), read only: a stored
// index outside its array would break the operations.
py::array indexView(py::handle owner, ArrayKind kind, const void* first, size_t rows, size_t columns, size_t stride)
{
    Model& self = owner.cast<Model&>();
    static const uint32_t none[16] = {};
    std::vector<size_t> shape{rows}, strides{stride};
    if (columns > 1) {
        shape.push_back(columns);
        strides.push_back(sizeof(uint32_t));
    }
    py::array view(py::dtype::of<uint32_t>(), shape, strides, static_cast<const uint32_t*>(first ? first : none),
                   lease(owner, self, kind));
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}

// One uint32 field of every triangle, `columns` wide.
py::array triangleView(py::handle owner, size_t offset, size_t columns)
{
    const KelModel* model = owner.cast<Model&>().get();
    const char* base = reinterpret_cast<const char*>(model->triangles);
    return indexView(owner, TRIANGLES, base ? base + offset : nullptr, model->trianglecount, columns,
                     sizeof(KelTriangle));
}

// The flat index array of lines or points (`count` entries), or None.
py::object cornerView(py::handle owner, const uint32_t* array, uint32_t count)
{
    if (!array && count)
        return py::none();
    return indexView(owner, ELEMENTS, array, count, 1, sizeof(uint32_t));
}

py::list groups(Model& self)
{
    py::list list;
    for (const KelGroup* group = self.get()->groups; group; group = group->next)
        list.append(groupOf(*group));
    return list;
}

py::list objects(Model& self)
{
    const KelModel* model = self.get();
    py::list list;
    for (uint32_t i = 0; i < model->objectcount; i++)
        list.append(objectOf(model->objects[i]));
    return list;
}

// A model without a library has no material records, but its triangles
// and groups name material 0 all the same: the list holds the library's
// "default" for it, so that materials[triangle_materials] works on every
// model.
py::list materials(Model& self)
{
    const KelModel* model = self.get();
    py::list list;
    for (uint32_t i = 0; i < model->materialcount; i++)
        list.append(materialOf(model->materials[i]));
    if (model->materialcount == 0)
        list.append(pythonPart("DEFAULT_MATERIAL"));
    return list;
}

// The blanks an OBJ file puts after "g" stay in the name ("g  Auge" names
// " Auge"), as the writers write it back; a lookup finds it by the name
// without them when no group has the exact name.
bool sameWithoutBlanks(const char* stored, const std::string& wanted)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char* begin = stored;
    const char* end = stored + std::strlen(stored);
    while (begin < end && blank(*begin))
        begin++;
    while (end > begin && blank(end[-1]))
        end--;
    size_t first = 0, last = wanted.size();
    while (first < last && blank(wanted[first]))
        first++;
    while (last > first && blank(wanted[last - 1]))
        last--;
    return size_t(end - begin) == last - first && std::memcmp(begin, wanted.data() + first, last - first) == 0;
}

py::object findGroup(Model& self, const py::str& name)
{
    KelModel* model = self.get();
    const std::string wanted = encodeName(name);
    const KelGroup* group = kelFindGroup(model, wanted.c_str());
    for (const KelGroup* other = model->groups; other && !group; other = other->next)
        if (sameWithoutBlanks(other->name, wanted))
            group = other;
    return group ? groupOf(*group) : py::object(py::none());
}

py::object addGroup(Model& self, const py::str& name)
{
    return groupOf(*kelAddGroup(self.get(), encodeName(name).c_str()));
}

std::string plural(uint32_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string repr(Model& self)
{
    const KelModel* model = self.get();
    std::string out = "<kel.Model " + std::string(py::repr(text(model->path))) + ": " +
                      plural(model->vertexcount, "vertex", "vertices") + ", " +
                      plural(model->trianglecount, "triangle", "triangles");
    if (model->normals)
        out += ", " + plural(model->normalcount, "normal", "normals");
    if (model->texcoords)
        out += ", " + plural(model->texcoordcount, "texture coordinate", "texture coordinates");
    if (model->facetnorms)
        out += ", " + plural(model->facetnormcount, "facet normal", "facet normals");
    if (model->colors)
        out += ", vertex colours";
    if (model->objects)
        out += ", " + plural(model->objectcount, "object", "objects");
    if (model->lines)
        out += ", " + plural(model->linecount, "line", "lines");
    if (model->pointsets)
        out += ", " + plural(model->pointcount, "point", "points");
    out += ", " + plural(model->groupcount, "group", "groups");
    if (model->materials)
        out += ", " + plural(model->materialcount, "material", "materials");
    if (model->mtllib)
        out += ", mtllib " + std::string(py::repr(text(model->mtllib)));
    return out + ">";
}

// The views of the model's vector arrays: element `count` of `data`, of
// `width` floats each.
struct VectorArray {
    const char* name;
    ArrayKind kind;
    float* KelModel::*data;
    uint32_t KelModel::*count;
    size_t width;
    const char* doc;
};
const VectorArray VECTOR_ARRAYS[] = {
    {"vertices", VERTICES, &KelModel::vertices, &KelModel::vertexcount, 3,
     "(n, 3) float32 view of the vertex positions; row i is the file's vertex i + 1."},
    {"normals", NORMALS, &KelModel::normals, &KelModel::normalcount, 3, "(n, 3) float32 view of the normals, or None."},
    {"texcoords", TEXCOORDS, &KelModel::texcoords, &KelModel::texcoordcount, 2,
     "(n, 2) float32 view of the texture coordinates, or None."},
    {"colors", COLORS, &KelModel::colors, &KelModel::vertexcount, 3,
     "(n, 3) float32 view of the vertex colours (red, green, blue), one per vertex, or None."},
    {"facetnorms", FACETNORMS, &KelModel::facetnorms, &KelModel::facetnormcount, 3,
     "(t, 3) float32 view of the facet normals, or None before facet_normals()."},
};

// The views of the triangles' 1-based index fields: `columns` uint32 at
// `offset`, under the name that says they are 1-based, and under the
// name they had before the 0-based arrays came, which warns.
struct TriangleField {
    const char* name;
    const char* formerName;
    size_t offset;
    size_t columns;
    const char* doc;
};
const TriangleField TRIANGLE_FIELDS[] = {
    {"vertex_indices_1based", "vertex_indices", offsetof(KelTriangle, vertexidx), 3,
     "(t, 3) uint32 read-only view of each corner's 1-based vertex index (faces is 0-based)."},
    {"normal_indices_1based", "normal_indices", offsetof(KelTriangle, normalidx), 3,
     "(t, 3) uint32 read-only view of each corner's 1-based normal index, 0 for none\n"
     "(corner_normals is 0-based)."},
    {"texcoord_indices_1based", "texcoord_indices", offsetof(KelTriangle, texcoordidx), 3,
     "(t, 3) uint32 read-only view of each corner's 1-based texture coordinate index, 0 for\n"
     "none (corner_texcoords is 0-based)."},
    {"facet_indices_1based", "facet_indices", offsetof(KelTriangle, facetidx), 1,
     "(t,) uint32 read-only view of each triangle's 1-based facet normal index, 0 for none\n"
     "(triangle_facetnorms is 0-based)."},
};

// The views of the lines' and points' 1-based corner arrays, likewise.
struct CornerArray {
    const char* name;
    const char* formerName;
    uint32_t* KelModel::*array;
    uint32_t KelModel::*count;
    bool optional;  // None when the model has no such array
    const char* doc;
};
const CornerArray CORNER_ARRAYS[] = {
    {"line_vertex_indices_1based", "line_vertex_indices", &KelModel::linevertexidx, &KelModel::linecornercount, false,
     "(c,) uint32 read-only view of the lines' corners' 1-based vertex indices (line_vertices\n"
     "is 0-based)."},
    {"line_texcoord_indices_1based", "line_texcoord_indices", &KelModel::linetexcoordidx, &KelModel::linecornercount,
     true,
     "(c,) uint32 read-only view of the lines' corners' 1-based texture coordinate indices (0 for\n"
     "none), or None when no corner has one (line_texcoords is 0-based)."},
    {"point_vertex_indices_1based", "point_vertex_indices", &KelModel::pointvertexidx, &KelModel::pointcount, false,
     "(n,) uint32 read-only view of the points' 1-based vertex indices (point_vertices is 0-based)."},
};

// The warning of a former name: what to use in its place.
void warnFormerName(const char* former, const char* zeroBased, const char* oneBased)
{
    const std::string text = std::string("Model.") + former + " is 1-based: use Model." + zeroBased +
                             " (0-based, rows of the array it indexes) or Model." + oneBased;
    if (PyErr_WarnEx(PyExc_DeprecationWarning, text.c_str(), 1) < 0)
        throw py::error_already_set();
}

const char* const ZERO_BASED_NAMES[] = {"faces", "corner_normals", "corner_texcoords", "triangle_facetnorms"};
const char* const ZERO_BASED_CORNER_NAMES[] = {"line_vertices", "line_texcoords", "point_vertices"};

}  // namespace

py::object bytesView(py::handle owner, ArrayKind kind, const void* data, size_t size)
{
    if (!data)
        return py::none();
    Model& self = owner.cast<Model&>();
    py::array view(py::dtype::of<uint8_t>(), {size}, {size_t(1)}, static_cast<const uint8_t*>(data),
                   lease(owner, self, kind));
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}

void defineModel(py::module_&, py::class_<Model, std::unique_ptr<Model>>& cls)
{
    cls.def_property_readonly(
        "path", [](Model& self) { return text(self.get()->path); },
        "The path the model was read from (a folder and '/' for a text read by loads).");
    cls.def_property_readonly(
        "mtllib", [](Model& self) { return optionalText(self.get()->mtllib); },
        "The material library of the last mtllib line, or None.");

    // The vector arrays, writable: their values are the caller's to change.
    for (const VectorArray& array : VECTOR_ARRAYS)
        cls.def_property_readonly(
            array.name,
            [array](py::object self) {
            KelModel* m = self.cast<Model&>().get();
            return vectorView(self, array.kind, m->*array.data, m->*array.count, array.width);
            },
            array.doc);
    // The 1-based index fields of the triangles, read only, and under their
    // former names with a DeprecationWarning.
    for (size_t i = 0; i < std::size(TRIANGLE_FIELDS); i++) {
        const TriangleField& field = TRIANGLE_FIELDS[i];
        cls.def_property_readonly(
            field.name, [field](py::object self) { return triangleView(self, field.offset, field.columns); },
            field.doc);
        const char* zeroBased = ZERO_BASED_NAMES[i];
        cls.def_property_readonly(
            field.formerName,
            [field, zeroBased](py::object self) {
            warnFormerName(field.formerName, zeroBased, field.name);
            return triangleView(self, field.offset, field.columns);
            },
            (std::string("Deprecated: ") + field.name + ", under its former name.").c_str());
    }
    cls.def_property_readonly(
        "triangle_materials", [](py::object self) { return triangleView(self, offsetof(KelTriangle, material), 1); },
        "(t,) uint32 read-only view of each triangle's own material, a row of materials.");

    // Lines, points and smoothing groups: runs over arrays in file order.
    cls.def_property_readonly(
        "lines",
        [](py::object self) {
        const KelModel* m = self.cast<Model&>().get();
        return indexView(self, ELEMENTS, m->lines, m->linecount, 3, sizeof(KelElement));
        },
        "(l, 3) uint32 read-only view of the lines: first corner (a row of line_vertices), corner\n"
        "count, material.");
    cls.def_property_readonly(
        "point_sets",
        [](py::object self) {
        const KelModel* m = self.cast<Model&>().get();
        return indexView(self, ELEMENTS, m->pointsets, m->pointsetcount, 3, sizeof(KelElement));
        },
        "(p, 3) uint32 read-only view of the point sets: first point (a row of point_vertices),\n"
        "point count, material.");
    for (size_t i = 0; i < std::size(CORNER_ARRAYS); i++) {
        const CornerArray& corners = CORNER_ARRAYS[i];
        auto view = [corners](py::object self) {
            const KelModel* m = self.cast<Model&>().get();
            if (corners.optional && !(m->*corners.array))
                return py::object(py::none());
            return cornerView(self, m->*corners.array, m->*corners.count);
        };
        cls.def_property_readonly(corners.name, view, corners.doc);
        const char* zeroBased = ZERO_BASED_CORNER_NAMES[i];
        cls.def_property_readonly(
            corners.formerName,
            [corners, zeroBased, view](py::object self) {
            warnFormerName(corners.formerName, zeroBased, corners.name);
            return view(self);
            },
            (std::string("Deprecated: ") + corners.name + ", under its former name.").c_str());
    }
    cls.def_property_readonly(
        "smoothing",
        [](py::object self) {
        const KelModel* m = self.cast<Model&>().get();
        return indexView(self, ELEMENTS, m->smoothing, m->smoothingcount, 2, sizeof(KelSmoothing));
        },
        "(s, 2) uint32 read-only view of where the smoothing group changes: first triangle,\n"
        "group (0: none). Triangles before the first entry are in none.");
    cls.def_property_readonly("objects", &objects, "The objects (\"o\" lines), as kel.Object objects, in file order.");
    cls.def_property_readonly("groups", &groups, "The groups, as kel.Group objects, most recently named first.");
    cls.def_property_readonly("materials", &materials,
                              "The materials, as kel.Material objects; element 0 is \"default\", also for a\n"
                              "model without a library (kel.DEFAULT_MATERIAL), so that triangle_materials and\n"
                              "Group.material index it on every model.");
    cls.def("group", &findGroup, py::arg("name"),
            "The group named name, or None: the one of exactly that name, else the first (most\n"
            "recently named) whose name is name without blanks around it (\"g  Auge\" names \" Auge\",\n"
            "found as \"Auge\"; Group.name keeps the name as stored).");
    cls.def("add_group", &addGroup, py::arg("name"),
            "The group named name, created first (empty, material 0) when there is none.");
    cls.def("__repr__", &repr);
}

}  // namespace kelpy
