// The editing operations of kel.Model, each the library's operation run
// without the GIL. The rule for views: an operation that replaces an array
// (and so frees the one it replaces) raises BufferError while a numpy view
// of that array is alive, as bytearray refuses to resize while exported;
// operations that change values in place go ahead, and views show the
// change. Preconditions the library would abort on are checked first and
// raised as ValueError. Every operation forgets the model's 0-based index
// arrays (Model::changed), which are made again when next asked for.
#include "binding.h"

#include <pybind11/stl.h>

#include <array>

namespace kelpy {

namespace {

// Indexed by ArrayKind, so the names must stand in the order of its enumerators. A kind added
// without a name here would leave a null pointer, which the message below would append to a
// string.
const char* const ARRAY_NAMES[ARRAY_KINDS] = {"vertex",        "normal",       "texture coordinate",
                                              "vertex colour", "facet normal", "triangle",
                                              "element"};

// Throws before anything is changed, so a refused operation leaves the model as it was. Two live
// views of vertices make merge fail with "merge() replaces the vertex array, which 2 numpy views
// still use: delete the views first".
void refuseWhileViewed(Model& self, const char* operation, ArrayKind kind)
{
    // The count goes up with each lease a view takes and down when numpy drops it. The 0-based
    // index arrays are copies without a lease, so they never block an operation.
    const uint32_t views = self.views[kind];
    if (views)
        throw py::buffer_error(
            std::string(operation) + "() replaces the " + ARRAY_NAMES[kind] + " array, which " + std::to_string(views) +
            (views == 1 ? " numpy view still uses" : " numpy views still use") + ": delete the views first");
}

// The factor is what the sizes were multiplied by: a largest size of 4 brought to 2 gives 0.5.
float centerAndFit(Model& self)
{
    const float factor = withoutGil(self, [&] { return kelCenterAndFit(self.model); });
    // Drops references to Python objects, so it has to stay outside the lambda, where the GIL is
    // held again.
    self.changed();
    return factor;
}

// Only reads the model, so unlike the other operations here it keeps the derived index arrays.
py::tuple measure(Model& self)
{
    float size[3];
    withoutGil(self, [&] { kelMeasure(self.model, size); });
    return py::make_tuple(size[0], size[1], size[2]);
}

void scale(Model& self, float factor)
{
    withoutGil(self, [&] { kelScale(self.model, factor); });
    self.changed();
}

// The stl.h caster takes a sequence of exactly three numbers; another length is a TypeError before
// this runs.
void translate(Model& self, std::array<float, 3> offset)
{
    withoutGil(self, [&] { kelTranslate(self.model, offset.data()); });
    self.changed();
}

void flipWinding(Model& self)
{
    withoutGil(self, [&] { kelFlipWinding(self.model); });
    // The kept faces and corner_normals are copies of the triangles' fields and would otherwise
    // still show the old winding.
    self.changed();
}

void facetNormals(Model& self)
{
    refuseWhileViewed(self, "facet_normals", FACETNORMS);
    withoutGil(self, [&] { kelFacetNormals(self.model); });
    self.changed();
}

void vertexNormals(Model& self, float angle)
{
    // get() also throws while another thread uses the model, so the pointer is not read in the
    // middle of an operation.
    if (!self.get()->facetnorms)
        throw py::value_error("vertex_normals() needs facet normals: call facet_normals() first");
    // Views of facetnorms may stay alive, since that array is only the input here.
    refuseWhileViewed(self, "vertex_normals", NORMALS);
    withoutGil(self, [&] { kelVertexNormals(self.model, angle); });
    self.changed();
}

// Replaces the same normal array as vertexNormals, so the later of the two calls decides the
// normals.
void smoothingNormals(Model& self)
{
    if (!self.get()->facetnorms)
        throw py::value_error("smoothing_normals() needs facet normals: call facet_normals() first");
    refuseWhileViewed(self, "smoothing_normals", NORMALS);
    withoutGil(self, [&] { kelSmoothingNormals(self.model); });
    self.changed();
}

void merge(Model& self, float epsilon)
{
    refuseWhileViewed(self, "merge", VERTICES);
    // A model without colours hands out None instead of a view, so its count stays 0 and this
    // check passes.
    refuseWhileViewed(self, "merge", COLORS);
    withoutGil(self, [&] { kelMergeVertices(self.model, epsilon); });
    self.changed();
}

void planarTexture(Model& self)
{
    if (self.get()->vertexcount == 0)
        throw py::value_error("planar_texture() needs at least one vertex");
    refuseWhileViewed(self, "planar_texture", TEXCOORDS);
    withoutGil(self, [&] { kelPlanarTexture(self.model); });
    self.changed();
}

void sphereTexture(Model& self)
{
    // Normals read from the file serve as well as computed ones, so the test is for the array, not
    // for an earlier call.
    if (!self.get()->normals)
        throw py::value_error("sphere_texture() needs normals: read them or call vertex_normals() first");
    refuseWhileViewed(self, "sphere_texture", TEXCOORDS);
    withoutGil(self, [&] { kelSphereTexture(self.model); });
    self.changed();
}

}  // namespace

// The Python names given here are repeated as text in the error messages above; renaming an
// operation means changing both.
void defineEdits(py::class_<Model, std::unique_ptr<Model>>& cls)
{
    cls.def("center_and_fit", &centerAndFit,
            "Centres the model's bounding box on the origin and scales its largest size to 2;\n"
            "returns the scale factor.");
    // By this formula a model reaching from 1 to 3 on x measures 4; the result is the true extent
    // only on an axis where the origin lies within the model's range.
    cls.def("measure", &measure, "The model's size on x, y and z (|max| + |min| per axis).");
    cls.def("scale", &scale, py::arg("factor"), "Multiplies every vertex by factor.");
    cls.def("translate", &translate, py::arg("offset"), "Adds offset (x, y, z) to every vertex.");
    cls.def("flip_winding", &flipWinding, "Reverses every triangle's winding and negates the normals.");
    cls.def("facet_normals", &facetNormals,
            "Computes one unit normal per triangle into a new facet normal array.\n"
            "Raises BufferError while a view of facetnorms is alive.");
    cls.def("vertex_normals", &vertexNormals, py::arg("angle"),
            "Computes smooth normals per corner from the facet normals, averaging facets within\n"
            "angle degrees, into a new normal array. Needs facet_normals() first (ValueError).\n"
            "Raises BufferError while a view of normals is alive.");
    cls.def("smoothing_normals", &smoothingNormals,
            "Computes normals per corner from the smoothing groups (s lines), as exporters mean them,\n"
            "into a new normal array: corners of triangles that share a vertex and a smoothing group\n"
            "share one normal. Needs facet_normals() first (ValueError). Raises BufferError while a\n"
            "view of normals is alive.");
    cls.def("merge", &merge, py::arg("epsilon"),
            "Merges vertices closer than epsilon on every axis into new vertex (and colour) arrays.\n"
            "Raises BufferError while a view of vertices or colors is alive.");
    cls.def("planar_texture", &planarTexture,
            "Generates texture coordinates by projecting onto the x-z plane (after center_and_fit for\n"
            "0..1). Raises BufferError while a view of texcoords is alive.");
    cls.def("sphere_texture", &sphereTexture,
            "Generates sphere-map texture coordinates from the normals. Raises BufferError while a\n"
            "view of texcoords is alive.");
}

}  // namespace kelpy
