// Model.save: kelSaveOBJ without the GIL, its warnings through the warnings
// module and its failure as an OSError with the library's message, which
// names the file that failed (the OBJ file or its material library).
#include "binding.h"

namespace kelpy {

namespace {

// Everything the model has, as kel convert writes by default: normals (the
// facet normals when it has no others), texture coordinates, materials with
// each triangle's own, vertex colours.
uint32_t everything(const KelModel* model)
{
    uint32_t mode = KEL_NONE;
    if (model->normals)
        mode |= KEL_SMOOTH;
    else if (model->facetnorms)
        mode |= KEL_FLAT;
    if (model->texcoords)
        mode |= KEL_TEXTURE;
    if (model->materials)
        mode |= KEL_MATERIAL | KEL_FACE_MATERIALS;
    if (model->colors)
        mode |= KEL_VERTEX_COLORS;
    return mode;
}

void save(Model& self, py::object path, py::object mode, int decimals)
{
    const std::string file = fsencode(path);
    if (decimals < 0)
        throw py::value_error("decimals must be 0 (the shortest exact form) or more");
    const uint32_t flags = mode.is_none() ? everything(self.get()) : mode.cast<uint32_t>();
    Messages messages;
    KelSaveOptions options{};
    options.message = collect;
    options.user = &messages;
    options.decimals = decimals;
    const KelResult result = withoutGil(self, [&] { return kelSaveOBJ(self.model, file.c_str(), flags, &options); });
    warn(messages.warnings);
    if (result != KEL_OK)
        raiseResult(result, messages.error, file, py::module_::import("os").attr("fspath")(path));
}

}  // namespace

void defineSave(py::class_<Model, std::unique_ptr<Model>>& cls)
{
    cls.def("save", &save, py::arg("path"), py::kw_only(), py::arg("mode") = py::none(), py::arg("decimals") = 0,
            "Writes the model to the OBJ file at path, and its material library beside it when mode\n"
            "has MATERIAL, each whole or not at all. mode is a kel.Mode (None: everything the model\n"
            "has); decimals 0 writes the shortest form that reads back to the same float, N writes N\n"
            "decimals. Warnings go through the warnings module; a failure raises OSError.");
}

}  // namespace kelpy
