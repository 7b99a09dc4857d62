// kel.load and kel.loads: kelLoadOBJ and kelLoadOBJMemory (kelLoadGLTF and
// kelLoadGLTFMemory for glTF, told by its bytes) with the GIL
// released while the library reads. Its messages are collected meanwhile
// and issued once it is done. The progress callback, and a check for
// signals (Ctrl-C), run with the GIL taken back for the moment of each call;
// what either raises cancels the read and is raised again afterwards.
#include "binding.h"
#include "gltf/content.h"

namespace kelpy {

namespace {

KelLoadOptions optionsFor(Callbacks& callbacks, long long threads, bool strict)
{
    if (threads < 0 || threads > UINT32_MAX)
        throw py::value_error("threads must be 0 (every core) or a number of threads");
    KelLoadOptions options{};
    options.threads = uint32_t(threads);
    options.message = collect;
    options.progress = reportProgress;
    options.user = &callbacks;
    options.flags = strict ? KEL_LOAD_STRICT : 0;
    return options;
}

// The model of a finished read, or the exception of a failed one.
std::unique_ptr<Model> finish(Callbacks& callbacks, KelResult result, KelModel* model, const std::string& label,
                              py::object filename)
{
    std::unique_ptr<Model> owned(model ? new Model(model) : nullptr);
    callbacks.reraise();
    warn(callbacks.messages.warnings);
    if (result != KEL_OK)
        raiseResult(result, callbacks.messages.error, label, filename);
    return owned;
}

// The bytes of a buffer (or of a str, as UTF-8), held while the library
// reads them without the GIL.
class HeldBytes {
public:
    explicit HeldBytes(py::object data)
    {
        if (py::isinstance<py::str>(data))
            data = py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(data.ptr()));
        if (!data || PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) < 0)
            throw py::error_already_set();
        owner_ = std::move(data);
    }
    ~HeldBytes() { PyBuffer_Release(&view_); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    const void* data() const { return view_.buf; }
    size_t size() const { return size_t(view_.len); }

private:
    py::object owner_;
    Py_buffer view_{};
};

// A file object: anything with read() that is no path.
bool isFileObject(py::handle value)
{
    return !py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) && !py::hasattr(value, "__fspath__") &&
           py::hasattr(value, "read");
}

std::unique_ptr<Model> loads(py::object data, py::object folder, long long threads, py::object progress, bool strict)
{
    if (isFileObject(data))
        data = data.attr("read")();
    HeldBytes bytes(std::move(data));
    const bool hasFolder = !folder.is_none();
    const std::string folderBytes = hasFolder ? fsencode(folder) : std::string();
    Callbacks callbacks(std::move(progress));
    const KelLoadOptions options = optionsFor(callbacks, threads, strict);
    KelModel* model = nullptr;
    KelResult result;
    const bool gltf = kelgltf::isGltf(static_cast<const unsigned char*>(bytes.data()), bytes.size());
    {
        py::gil_scoped_release unlocked;
        const char* where = hasFolder ? folderBytes.c_str() : nullptr;
        result = gltf ? kelLoadGLTFMemory(bytes.data(), bytes.size(), where, &options, &model)
                      : kelLoadOBJMemory(bytes.data(), bytes.size(), where, &options, &model);
    }
    const char* label = "(memory)";
    // A glTF model names a library after itself, which no file holds.
    if (model && model->mtllib && !hasFolder && !gltf)
        withoutFolder(callbacks.messages, label, model->mtllib);
    return finish(callbacks, result, model, label, py::str(label));
}

// A file object is read to its end and its text loaded as loads loads it,
// its libraries looked up beside the file its name names, if any.
std::unique_ptr<Model> load(py::object path, long long threads, py::object progress, bool strict)
{
    if (isFileObject(path)) {
        py::object os = py::module_::import("os");
        py::object name = py::getattr(path, "name", py::none());
        py::object folder = py::none();
        if ((py::isinstance<py::str>(name) || py::isinstance<py::bytes>(name)) &&
            os.attr("path").attr("isfile")(name).cast<bool>())
            folder = os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(name));
        return loads(path, folder, threads, std::move(progress), strict);
    }
    const std::string file = fsencode(path);
    py::object filename = py::module_::import("os").attr("fspath")(path);
    Callbacks callbacks(std::move(progress));
    const KelLoadOptions options = optionsFor(callbacks, threads, strict);
    KelModel* model = nullptr;
    KelResult result;
    {
        py::gil_scoped_release unlocked;
        // A glTF file is told by its bytes, whatever its name.
        result = kelgltf::fileIsGltf(file.c_str()) ? kelLoadGLTF(file.c_str(), &options, &model)
                                                   : kelLoadOBJ(file.c_str(), &options, &model);
    }
    return finish(callbacks, result, model, file, filename);
}

}  // namespace

void defineLoad(py::module_& m)
{
    m.def("load", &load, py::arg("path"), py::kw_only(), py::arg("threads") = 0, py::arg("progress") = py::none(),
          py::arg("strict") = false,
          "Reads the OBJ file at path (str, bytes or path-like) into a new Model, with its material\n"
          "libraries, on `threads` threads (0: every core), without holding the GIL. A file object\n"
          "(open(..., 'rb'), a ZipFile member) is read to its end and loaded as loads loads it, with\n"
          "the libraries beside the file its name names, if that is a file.\n"
          "progress(done, total) is called about every MiB with the bytes read so far; a true result\n"
          "cancels (kel.CancelledError), and what it raises is raised from load.\n"
          "Warnings go through the warnings module as kel.KelWarning. Raises OSError (the file cannot\n"
          "be opened), kel.ParseError, kel.LimitError, MemoryError or kel.CancelledError, each with\n"
          "the library's message. With strict=True the first warning is the failure instead\n"
          "(kel.ParseError with its line): the file must read whole.");
    m.def("loads", &loads, py::arg("data"), py::arg("folder") = py::none(), py::kw_only(), py::arg("threads") = 0,
          py::arg("progress") = py::none(), py::arg("strict") = false,
          "Reads OBJ text from data (bytes-like, str as UTF-8, or a file object, read to its end) as\n"
          "load reads a file of those bytes in `folder`, where material libraries are looked up; with\n"
          "no folder none are read, and one warning says so for a text that names a library.\n"
          "Messages name the text \"(memory)\".");
}

}  // namespace kelpy
