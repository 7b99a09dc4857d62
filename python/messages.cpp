// The library's messages in Python: warnings through the warnings module as
// kel.KelWarning, failed results as exceptions that carry the library's
// message word for word, and the conversion of names between the library's
// bytes and Python's str.
#include "binding.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace kelpy {

namespace {

// The highest errno value looked for when a cause is matched to one.
constexpr int LAST_ERRNO = 255;

std::string withoutLineEnd(const char* text)
{
    std::string line(text);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The cause at the end of a message ("...: No such file or directory."),
// and the errno whose description it is, or 0.
int errnoOfCause(const std::string& message)
{
    const size_t colon = message.rfind(": ");
    if (colon == std::string::npos)
        return 0;
    std::string cause = message.substr(colon + 2);
    if (!cause.empty() && cause.back() == '.')
        cause.pop_back();
    for (int code = 1; code <= LAST_ERRNO; code++)
        if (strcasecmp(std::strerror(code), cause.c_str()) == 0)
            return code;
    return 0;
}

// An OSError of the subclass Python gives the errno of the message's cause
// (FileNotFoundError, IsADirectoryError, ...), with that errno. Its text is
// the message alone: OSError would put "[Errno N] strerror: filename" in
// its place were strerror or filename set, so neither is.
py::object osError(const std::string& message)
{
    const int code = errnoOfCause(message);
    py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
    if (code)
        type = py::type::of(type(code, std::strerror(code)));
    py::object error = type(text(message.c_str()));
    if (code)
        error.attr("errno") = code;
    return error;
}

// The line number that follows "failed: LABEL:" in a message, or None.
py::object lineOf(const std::string& message, const std::string& label)
{
    const std::string prefix = "failed: " + label + ":";
    const size_t start = message.find(prefix);
    if (start == std::string::npos)
        return py::none();
    size_t at = start + prefix.size();
    unsigned long line = 0;
    size_t digits = 0;
    for (; at < message.size() && message[at] >= '0' && message[at] <= '9'; at++, digits++)
        line = line * 10 + unsigned(message[at] - '0');
    if (digits == 0 || at >= message.size() || message[at] != ':')
        return py::none();
    return py::int_(line);
}

}  // namespace

Callbacks::Callbacks(py::object callable) : progress(std::move(callable))
{
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable or None");
}

void Callbacks::reraise()
{
    if (raised)
        throw *raised;
}

void collect(void* user, KelSeverity severity, const char* text)
{
    Messages& messages = static_cast<Callbacks*>(user)->messages;
    if (severity == KEL_SEVERITY_ERROR)
        messages.error = withoutLineEnd(text);
    else
        messages.warnings.push_back(withoutLineEnd(text));
}

int reportProgress(void* user, uint64_t done, uint64_t total)
{
    Callbacks* callbacks = static_cast<Callbacks*>(user);
    py::gil_scoped_acquire held;
    try {
        if (PyErr_CheckSignals() < 0)
            throw py::error_already_set();
        if (callbacks->progress.is_none())
            return 0;
        py::object answer = callbacks->progress(done, total);
        const int stop = PyObject_IsTrue(answer.ptr());
        if (stop < 0)
            throw py::error_already_set();
        return stop;
    } catch (py::error_already_set& error) {
        callbacks->raised = std::make_unique<py::error_already_set>(std::move(error));
        return 1;
    }
}

void warn(const std::vector<std::string>& warnings)
{
    if (warnings.empty())
        return;
    // warnings.warn from C code: stack level 1 is the caller's own line.
    py::object category = pythonPart("KelWarning");
    py::object issue = py::module_::import("warnings").attr("warn");
    for (const std::string& line : warnings)
        issue(text(line.c_str()), category, 1);
}

void raiseResult(KelResult result, const std::string& message, const std::string& label, py::object filename)
{
    py::object error;
    switch (result) {
    case KEL_ERROR_OPEN:
    case KEL_ERROR_WRITE:
        error = osError(message);
        break;
    case KEL_ERROR_SYNTAX:
    case KEL_ERROR_PARSE:
        error = pythonPart("ParseError")(text(message.c_str()), filename, lineOf(message, label));
        break;
    case KEL_ERROR_LIMIT:
        error = pythonPart("LimitError")(text(message.c_str()), filename);
        break;
    case KEL_ERROR_MEMORY:
        error = py::reinterpret_borrow<py::object>(PyExc_MemoryError)(text(message.c_str()));
        break;
    case KEL_ERROR_INPUT:
        error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(text(message.c_str()));
        break;
    case KEL_ERROR_CANCELLED:
        error = pythonPart("CancelledError")(text(message.c_str()));
        break;
    default:
        error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(text(message.c_str()));
        break;
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

py::str text(const char* bytes)
{
    PyObject* decoded = PyUnicode_DecodeUTF8(bytes, Py_ssize_t(std::strlen(bytes)), "surrogateescape");
    if (!decoded)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::object optionalText(const char* bytes)
{
    return bytes ? py::object(text(bytes)) : py::object(py::none());
}

namespace {

std::string withoutNul(const py::bytes& bytes, const char* what)
{
    std::string value = bytes;
    if (value.find('\0') != std::string::npos)
        throw py::value_error(std::string(what) + " contains a null byte");
    return value;
}

}  // namespace

std::string fsencode(py::handle path)
{
    py::bytes bytes = py::module_::import("os").attr("fsencode")(path);
    return withoutNul(bytes, "path");
}

std::string encodeName(const py::str& name)
{
    PyObject* encoded = PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogateescape");
    if (!encoded)
        throw py::error_already_set();
    return withoutNul(py::reinterpret_steal<py::bytes>(encoded), "name");
}

py::object pythonPart(const char* name)
{
    return py::module_::import("kel._types").attr(name);
}

}  // namespace kelpy
