// Reading a model for the commands. kelLoadOBJ hands every warning and its
// failure to the message callback, which gathers them into the report, and
// the bytes it has read to the progress callback, which feeds the bar; the
// commands' own standard output (such as kel info --json) stays theirs.
#include "load.h"

#include "progress.h"

#include <sys/stat.h>

static void reportMessage(LoadReport* report, KelSeverity severity, const char* text)
{
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return;
    if (severity == KEL_SEVERITY_ERROR) {
        if (!report->error.empty())
            report->error += "\n";
        report->error += line;
        return;
    }
    if (report->warnings.size() < WARNINGS_KEPT)
        report->warnings.push_back(line);
    ++report->warningcount;
}

KelModel* loadModel(const char* path, bool progress, double delay, LoadReport* report)
{
    struct stat info;
    bool regular = stat(path, &info) == 0 && S_ISREG(info.st_mode);

    // The two callbacks share one user pointer.
    Progress bar;
    if (progress)
        progressBegin(bar, "reading", path, delay);
    struct Both {
        LoadReport* report;
        Progress* bar;
    } both{report, &bar};
    KelLoadOptions options{};
    options.user = &both;
    options.message = [](void* user, KelSeverity severity, const char* text) {
        reportMessage(static_cast<Both*>(user)->report, severity, text);
    };
    // Without a bar the callback still learns the size of what was read.
    options.progress = [](void* user, uint64_t done, uint64_t total) {
        return progressCallback(static_cast<Both*>(user)->bar, done, total);
    };

    KelModel* model = nullptr;
    double start = nowSeconds();
    report->result = kelLoadOBJ(path, &options, &model);
    report->seconds = nowSeconds() - start;
    if (progress)
        progressEnd(bar);
    // A pipe's size is known once the library has read it.
    report->bytes = regular ? static_cast<uint64_t>(info.st_size) : bar.total;
    if (report->result != KEL_OK && report->error.empty())
        report->error = std::string(path) + ": cannot be read";
    return model;
}
