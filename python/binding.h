// What the files of the Python binding share: the Model object that owns a
// KelModel and lends out views of its arrays, and the plumbing that turns
// the library's messages and results into Python warnings and exceptions.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kel.h"

namespace py = pybind11;

namespace kelpy {

// The arrays of a model that numpy views are lent out of. An operation that
// replaces one of them refuses while a view of it is alive.
// ELEMENTS stands for the arrays of lines, points and smoothing groups.
enum ArrayKind { VERTICES, NORMALS, TEXCOORDS, COLORS, FACETNORMS, TRIANGLES, ELEMENTS, ARRAY_KINDS };

// The 0-based index arrays made from the model's 1-based records
// (indices.cpp), kept until an operation changes the model.
enum DerivedKind {
    FACES,
    CORNER_NORMALS,
    CORNER_TEXCOORDS,
    TRIANGLE_FACETNORMS,
    LINE_VERTICES,
    LINE_TEXCOORDS,
    POINT_VERTICES,
    DERIVED_KINDS
};

// Python's kel.Model: owns one KelModel. `views` counts the live numpy
// views of each array; `busy` is set while an operation runs on the model
// without the GIL, so that no other thread touches it meanwhile. `derived`
// holds the 0-based index arrays made so far (read-only, the model's own
// copies), cleared by changed().
struct Model {
    KelModel* model;
    uint32_t views[ARRAY_KINDS] = {};
    bool busy = false;
    py::object derived[DERIVED_KINDS];

    explicit Model(KelModel* owned) : model(owned) {}
    ~Model() { kelDestroy(model); }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // The model, after checking that no other thread is using it.
    KelModel* get();
    // Forgets the index arrays made from the records: called after every
    // operation that may change them.
    void changed();
};

// Runs `work` without the GIL, the model marked busy meanwhile.
template <class Work>
auto withoutGil(Model& self, Work&& work)
{
    self.get();
    struct Idle {
        Model& self;
        ~Idle() { self.busy = false; }
    } idle{self};  // cleared after the GIL is back, which `unlocked` takes on leaving
    self.busy = true;
    py::gil_scoped_release unlocked;
    return work();
}

// The fewest entries worth a thread of their own when an array is filled
// in parts (inParts), the fewest triangle records (each several fields,
// read or written at once), and the most threads.
constexpr size_t ENTRIES_PER_THREAD = size_t(1) << 20;
constexpr size_t TRIANGLES_PER_THREAD = size_t(1) << 18;
constexpr unsigned MAX_FILL_THREADS = 16;

// Runs fill(begin, end) over 0..count in parts of at least `perThread`, on
// up to MAX_FILL_THREADS threads; where a thread cannot be started, its part
// runs here.
template <class Fill>
void inParts(size_t count, const Fill& fill, size_t perThread = ENTRIES_PER_THREAD)
{
    const size_t wanted = std::min<size_t>(
        {size_t(std::max(1u, std::thread::hardware_concurrency())), size_t(MAX_FILL_THREADS), count / perThread});
    if (wanted <= 1) {
        fill(size_t(0), count);
        return;
    }
    std::vector<std::thread> threads;
    const size_t step = (count + wanted - 1) / wanted;
    size_t begin = 0;
    for (; begin + step < count; begin += step) {
        try {
            threads.emplace_back([&fill, begin, step] { fill(begin, begin + step); });
        } catch (const std::system_error&) {
            fill(begin, begin + step);
        }
    }
    fill(begin, count);
    for (std::thread& thread : threads)
        thread.join();
}

// kel_model.cpp: `size` bytes of the model's memory at `data` as a read-only
// uint8 numpy array that keeps the model alive and counts among the views
// of `kind`; None for no data.
py::object bytesView(py::handle owner, ArrayKind kind, const void* data, size_t size);

// messages.cpp. What one call of the library shares with its callbacks
// (the `user` of both): the messages, collected without the GIL, the
// caller's progress callable, and what a callback raised, which cancels
// the call and is raised again once it returns.
struct Messages {
    std::vector<std::string> warnings;
    std::string error;  // the failure's message, without its line end
};
struct Callbacks {
    Messages messages;
    py::object progress;  // None, or a callable(done, total)
    std::unique_ptr<py::error_already_set> raised;
    explicit Callbacks(py::object progress);
    // Raises what a callback raised, if one did.
    void reraise();
};
// The KelMessageCallback and KelProgressCallback of a Callbacks. Progress
// takes the GIL for the moment of the call, checks for signals (Ctrl-C)
// and asks the callable; a true answer or an exception cancels.
void collect(void* user, KelSeverity severity, const char* text);
int reportProgress(void* user, uint64_t done, uint64_t total);
// For a text read without a folder that names a library (`library`): one
// warning that the library was not read, in place of one per material the
// text names.
void withoutFolder(Messages& messages, const char* label, const char* library);
// Issues each warning as a kel.KelWarning; raises if a filter makes one an error.
void warn(const std::vector<std::string>& warnings);
// Raises the exception of a failed result, with the library's message.
// `label` is the name the message gives the file ("(memory)" for a
// buffer), `filename` the file as the caller named it.
[[noreturn]] void raiseResult(KelResult result, const std::string& message, const std::string& label,
                              py::object filename);

// Names as Python sees them: bytes of the library as str (UTF-8, with
// surrogateescape for other bytes), and str, bytes or path-like as bytes.
py::str text(const char* bytes);
py::object optionalText(const char* bytes);
std::string fsencode(py::handle path);
std::string encodeName(const py::str& name);

// records.cpp: the records as the plain objects of kel._types.
py::object materialOf(const KelMaterial& material);
py::object groupOf(const KelGroup& group);
py::object objectOf(const KelObject& object);

// A module-level name of the package's Python part (kel._types).
py::object pythonPart(const char* name);

// build.cpp: the checks a model made from Python's arrays or a pickled
// state passes before any operation may see it; raises ValueError naming
// the first fault.
void checkModel(const KelModel* model);
// records.cpp: a kel.Material back into a record (strings as private
// copies, released by kelDestroy with the model).
void materialFrom(py::handle material, KelMaterial* record);

// The parts of the module, each defined in its own file.
void defineLoad(py::module_& m);
void defineModel(py::module_& m, py::class_<Model, std::unique_ptr<Model>>& cls);
void defineEdits(py::class_<Model, std::unique_ptr<Model>>& cls);
void defineSave(py::class_<Model, std::unique_ptr<Model>>& cls);
void defineCorners(py::class_<Model, std::unique_ptr<Model>>& cls);
void defineIndices(py::class_<Model, std::unique_ptr<Model>>& cls);
void defineBuild(py::class_<Model, std::unique_ptr<Model>>& cls);
void definePolygons(py::class_<Model, std::unique_ptr<Model>>& cls);

}  // namespace kelpy
