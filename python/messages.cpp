// The library's messages in Python: warnings through the warnings module as
// kel.KelWarning, failed results as exceptions that carry the library's
// message word for word, and the conversion of names between the library's
// bytes and Python's str.
#include "binding.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace kelpy {

namespace {

// The highest errno value looked for when a cause is matched to one.
constexpr int LAST_ERRNO = 255;

// A library message as Python shows it: without its line end, and without
// the C function's name and the words after it that Python says by the
// exception or warning itself ("kelLoadOBJ() failed: ", "kelSaveOBJ()
// warning: "), so that it begins with what it is about.
std::string pythonMessage(const char* text)
{
    std::string line(text);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    size_t at = 0;
    while (at < line.size() && std::isalnum(static_cast<unsigned char>(line[at])))
        at++;
    if (at == 0 || line.compare(at, 2, "()") != 0)
        return line;
    at += 2;
    for (const char* word : {" failed", " warning"})
        if (line.compare(at, std::strlen(word), word) == 0)
            at += std::strlen(word);
    if (line.compare(at, 1, ":") != 0)
        return line;
    at++;
    while (at < line.size() && line[at] == ' ')
        at++;
    return line.substr(at);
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
// (FileNotFoundError, IsADirectoryError, ...), with that errno and the
// file's name in `filename`, whose text is the message alone
// (kel._types.os_error).
py::object osError(const std::string& message, const std::string& label, py::object filename)
{
    const int code = errnoOfCause(message);
    // The file the message names between its first and last quote ("...
    // file \"NAME\" to write: cause."), which for a save may be the library
    // rather than the file the caller named.
    const size_t open = message.find('"'), close = message.rfind('"');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        const std::string named = message.substr(open + 1, close - open - 1);
        if (named != label)
            filename = text(named.c_str());
    }
    return pythonPart("os_error")(code ? py::object(py::int_(code)) : py::object(py::none()), text(message.c_str()),
                                  filename);
}

// The line number of a message that begins "LABEL:N:", or None.
py::object lineOf(const std::string& message, const std::string& label)
{
    const std::string prefix = label + ":";
    if (message.compare(0, prefix.size(), prefix) != 0)
        return py::none();
    size_t at = prefix.size();
    unsigned long line = 0;
    size_t digits = 0;
    for (; at < message.size() && message[at] >= '0' && message[at] <= '9'; at++, digits++)
        line = line * 10 + unsigned(message[at] - '0');
    if (digits == 0 || at >= message.size() || message[at] != ':')
        return py::none();
    return py::int_(line);
}

// What a warning of a material the reader did not find says after its
// place, and the one warning that stands for them all when loads has no
// folder to find the library in.
constexpr char MISSING_MATERIAL[] = ": can't find material \"";
std::string libraryNotRead(const char* label, const char* library)
{
    return std::string(label) + ": material library \"" + library +
           "\" not read: loads() was given no folder to find it in (folder=)";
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
        messages.error = pythonMessage(text);
    else
        messages.warnings.push_back(pythonMessage(text));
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
    case KEL_ERROR_WRITE: error = osError(message, label, filename); break;
    case KEL_ERROR_SYNTAX:
    case KEL_ERROR_PARSE:
        error = pythonPart("ParseError")(text(message.c_str()), filename, lineOf(message, label));
        break;
    case KEL_ERROR_LIMIT: error = pythonPart("LimitError")(text(message.c_str()), filename); break;
    case KEL_ERROR_MEMORY: error = py::reinterpret_borrow<py::object>(PyExc_MemoryError)(text(message.c_str())); break;
    case KEL_ERROR_INPUT: error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(text(message.c_str())); break;
    case KEL_ERROR_CANCELLED: error = pythonPart("CancelledError")(text(message.c_str())); break;
    default: error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(text(message.c_str())); break;
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void withoutFolder(Messages& messages, const char* label, const char* library)
{
    std::vector<std::string> kept{libraryNotRead(label, library)};
    for (std::string& line : messages.warnings)
        if (line.compare(0, std::strlen(label), label) != 0 || line.find(MISSING_MATERIAL) == std::string::npos)
            kept.push_back(std::move(line));
    messages.warnings = std::move(kept);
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
