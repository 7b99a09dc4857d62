// Reading a model for the commands. kelLoadOBJ hands every warning and its
// failure to the message callback, which gathers them into the report, and
// the bytes it has read to the progress callback, which feeds the bar and
// cancels the read once a signal came; the commands' own standard output
// (such as kel info --json) stays theirs.
#include "read_model.h"

#include "content.h"

#include "args.h"
#include "interrupt.h"
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

struct LoadState {
    LoadReport* report;
    Progress* bar;
    std::string path;   // the name the library is given
    std::string shown;  // the name the user gave
};

static void reportMessage(LoadState* state, KelSeverity severity, const char* text)
{
    Message message = fromLibrary(text, state->path, state->shown);
    if (message.text.empty())
        return;
    LoadReport* report = state->report;
    if (severity == KEL_SEVERITY_ERROR) {
        message.warning = false;
        report->errors.push_back(message);
        return;
    }
    message.warning = true;
    if (report->warnings.size() < WARNINGS_KEPT)
        report->warnings.push_back(message);
    foldWarning(report->kinds, message);
    ++report->warningcount;
}

// Standard input, whole; false with the cause in *error.
static bool readStandardInput(std::string* text, std::string* error)
{
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        text->append(buffer, static_cast<size_t>(got));
    }
}

KelModel* loadModel(const char* path, bool progress, double delay, LoadReport* report, FileAccess access, bool strict)
{
    bool stream = isStream(path);
    struct stat info;
    bool regular = !stream && stat(path, &info) == 0 && S_ISREG(info.st_mode);

    Progress bar;
    LoadState state{report, &bar, stream ? "(memory)" : path, path};
    KelLoadOptions options{};
    options.flags = strict ? KEL_LOAD_STRICT : 0;
    options.user = &state;
    options.message = [](void* user, KelSeverity severity, const char* text) {
        reportMessage(static_cast<LoadState*>(user), severity, text);
    };
    // Without a bar the callback still learns the size of what was read.
    options.progress = [](void* user, uint64_t done, uint64_t total) -> int {
        return progressCallback(static_cast<LoadState*>(user)->bar, done, total) || caughtSignal() != 0;
    };

    KelModel* model = nullptr;
    double start = nowSeconds();
    {
        CancellableStretch stretch;
        if (progress)
            progressBegin(bar, "reading", path, delay);
        if (stream) {
            std::string text, error;
            if (!readStandardInput(&text, &error)) {
                report->result = KEL_ERROR_OPEN;
                report->errors.push_back(Message{"standard input", escapeText(error), false, 0});
            } else {
                const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
                report->result = kelgltf::isGltf(bytes, text.size())
                                     ? kelLoadGLTFMemory(text.data(), text.size(), ".", &options, &model)
                                     : kelLoadOBJMemory(text.data(), text.size(), ".", &options, &model);
            }
        } else if (kelgltf::fileIsGltf(path)) {
            // glTF is told by its bytes, whatever the file's name; mapped
            // or read as an OBJ file is.
            if (access == FileAccess::READ) {
                report->result = kelLoadGLTF(path, &options, &model);
            } else {
                options.flags |= KEL_LOAD_MAP;
                MappedRead mapped(changedWhileReading(path, progress && isatty(STDERR_FILENO)));
                report->result = kelLoadGLTF(path, &options, &model);
            }
        } else if (access == FileAccess::READ) {
            report->result = kelLoadOBJ(path, &options, &model);
        } else {
            // A file is mapped, not copied: the command's peak memory is
            // the model's. A file cut shorter meanwhile is reported, as a
            // read would report it, and ends the command.
            options.flags |= KEL_LOAD_MAP;
            MappedRead mapped(changedWhileReading(path, progress && isatty(STDERR_FILENO)));
            report->result = kelLoadOBJ(path, &options, &model);
        }
        report->seconds = nowSeconds() - start;
        if (progress)
            progressEnd(bar);
    }
    // A pipe's size is known once the library has read it.
    report->bytes = regular ? static_cast<uint64_t>(info.st_size) : bar.total;
    return model;
}

void sayLoadFailure(const char* path, const LoadReport& report)
{
    if (report.errors.empty())
        sayError(path, "cannot be read");
    for (const Message& message : report.errors)
        say(message);
}

void sayLoadWarnings(const LoadReport& report)
{
    flushOutput();
    for (const WarningKind& kind : report.kinds)
        std::fprintf(stderr, "kel: %s\n", describeFolded(kind).c_str());
}
