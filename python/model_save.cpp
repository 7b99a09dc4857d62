// Model.save and Model.save_gltf: kelSaveOBJ and kelSaveGLTF without the
// GIL, their warnings through the warnings module and a failure as the
// exception of its result with the library's message, which names the file
// that failed.
#include "binding.h"

#include <strings.h>
#include <sys/stat.h>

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

// The library a save writes when the caller names none: for a model that
// names one, OUT.mtl beside OUT.obj (the extension ".obj" replaced, any
// other kept), as kel convert names it, so that saving an edited copy never
// rewrites the library the model was read from. A target that exists and is
// no regular file (a device, a FIFO) gets none, as kelSaveOBJ decides.
std::string defaultLibrary(const KelModel* model, const std::string& file)
{
    struct stat info;
    if (!model->mtllib || (stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)))
        return std::string();
    const size_t slash = file.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = file;
    if (file.size() - name > 4 && strcasecmp(file.c_str() + file.size() - 4, ".obj") == 0)
        stem.resize(file.size() - 4);
    return stem + ".mtl";
}

void save(Model& self, py::object path, py::object mode, int decimals, py::object library, py::object progress)
{
    const std::string file = fsencode(path);
    const std::string libraryFile = library.is_none() ? defaultLibrary(self.get(), file) : fsencode(library);
    if (decimals < 0)
        throw py::value_error("decimals must be 0 (the shortest exact form) or more");
    // Everything includes the faces as the file wrote them, which glTF,
    // of triangles only, has no place for.
    const uint32_t flags = mode.is_none() ? everything(self.get()) | (self.get()->polygoncount ? KEL_POLYGONS : 0)
                                          : mode.cast<uint32_t>();
    Callbacks callbacks(std::move(progress));
    KelSaveOptions options{};
    options.message = collect;
    options.progress = reportProgress;
    options.user = &callbacks;
    options.decimals = decimals;
    options.library = libraryFile.empty() ? nullptr : libraryFile.c_str();
    const KelResult result = withoutGil(self, [&] { return kelSaveOBJ(self.model, file.c_str(), flags, &options); });
    callbacks.reraise();
    warn(callbacks.messages.warnings);
    if (result != KEL_OK)
        raiseResult(result, callbacks.messages.error, file, py::module_::import("os").attr("fspath")(path));
}

void saveGLTF(Model& self, py::object path, py::object mode, bool anyFolder)
{
    const std::string file = fsencode(path);
    const uint32_t flags = mode.is_none() ? everything(self.get()) : mode.cast<uint32_t>();
    Callbacks callbacks{py::none()};
    KelGLTFOptions options{};
    options.message = collect;
    options.user = &callbacks;
    options.flags = anyFolder ? KEL_GLTF_ANY_FOLDER : 0;
    const KelResult result = withoutGil(self, [&] { return kelSaveGLTF(self.model, file.c_str(), flags, &options); });
    warn(callbacks.messages.warnings);
    if (result != KEL_OK)
        raiseResult(result, callbacks.messages.error, file, py::module_::import("os").attr("fspath")(path));
}

}  // namespace

void defineSave(py::class_<Model, std::unique_ptr<Model>>& cls)
{
    cls.def(
        "save", &save, py::arg("path"), py::kw_only(), py::arg("mode") = py::none(), py::arg("decimals") = 0,
        py::arg("library") = py::none(), py::arg("progress") = py::none(),
        "Writes the model to the OBJ file at path, and its material library when mode has MATERIAL\n"
        "(to `library`, whose last component the mtllib line names; None: OUT.mtl beside OUT.obj for\n"
        "a model that names a library, never the library it was read from), each whole or not at all, without holding the GIL. mode is a kel.Mode\n"
        "(None: everything the model has); decimals 0 writes the shortest form that reads back to\n"
        "the same float, N writes N decimals. progress(done, total) is called about every MiB with\n"
        "the data lines written; a true result cancels (kel.CancelledError), and what it raises is\n"
        "raised from save; either way the files that were there stay as they were. Warnings go\n"
        "through the warnings module; a failure raises OSError with the library's message.");
    cls.def("save_gltf", &saveGLTF, py::arg("path"), py::kw_only(), py::arg("mode") = py::none(),
            py::arg("any_folder") = false,
            "Writes the model as a glTF 2.0 asset: one binary file for a path ending in .glb, else the\n"
            "JSON file with its buffer and images beside it, each whole or not at all, without holding\n"
            "the GIL. mode is a kel.Mode (None: everything the model has); any_folder embeds textures\n"
            "whose names lead outside the model's folder. Warnings go through the warnings module; a\n"
            "failure raises OSError, or ValueError for a model glTF cannot hold.");
}

}  // namespace kelpy
