// The extension module kel._kel: kel.load and kel.loads, the class
// kel.Model with its views, operations and writer, and the mode flags.
// The package kel (kel/__init__.py) exports what it defines together with
// the plain records and exceptions of kel._types.
#include "binding.h"

PYBIND11_MODULE(_kel, m)
{
    m.doc() = "kel: Wavefront OBJ and MTL models, read at the library's speed into numpy views.";
    // The mode flags of Model.save, from kel.h, for kel.Mode.
    py::dict modes;
    modes["NONE"] = int(KEL_NONE);
    modes["FLAT"] = int(KEL_FLAT);
    modes["SMOOTH"] = int(KEL_SMOOTH);
    modes["TEXTURE"] = int(KEL_TEXTURE);
    modes["COLOR"] = int(KEL_COLOR);
    modes["MATERIAL"] = int(KEL_MATERIAL);
    modes["WIREFRAME"] = int(KEL_WIREFRAME);
    modes["FACE_MATERIALS"] = int(KEL_FACE_MATERIALS);
    modes["VERTEX_COLORS"] = int(KEL_VERTEX_COLORS);
    modes["LINES_POINTS"] = int(KEL_LINES_POINTS);
    modes["POLYGONS"] = int(KEL_POLYGONS);
    m.attr("MODE_FLAGS") = modes;

    py::class_<kelpy::Model, std::unique_ptr<kelpy::Model>> model(
        m, "Model",
        "A model read by kel.load or kel.loads, or made by Model.from_arrays, copied or unpickled.\n"
        "Its arrays are numpy views of the model's own memory, which keep it alive; its index\n"
        "arrays are 0-based (int64 with -1 for none where an entry can be none, else uint32).\n"
        "An operation that replaces an array raises BufferError while\n"
        "a view of that array is alive. A model is used by one thread at a time: a call while\n"
        "another thread's call runs on it raises RuntimeError.");
    kelpy::defineLoad(m);
    kelpy::defineModel(m, model);
    kelpy::defineEdits(model);
    kelpy::defineSave(model);
    kelpy::defineCorners(model);
    kelpy::defineIndices(model);
    kelpy::defineBuild(model);
    kelpy::definePolygons(model);
}
