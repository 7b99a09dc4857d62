// Reading a model for the commands. kelLoadOBJ reports through the message
// callback; whatever the reader still prints on standard output while it
// runs is caught in a scratch file and counted as warnings too, so that
// the commands' own standard output (such as kel info --json) stays theirs.
// If the reader ends the process meanwhile, what it printed is passed on to
// standard error on the way out. The viewer catches the library's messages
// about normals the same way.
#include "load.h"

#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void reportMessage(LoadReport* report, KelSeverity severity, const char* text)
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

// The stream being caught: the scratch file it goes to, the descriptor it
// had, and what to name should the process end meanwhile.
static std::FILE* caughtStream = nullptr;
static std::FILE* caughtFile = nullptr;
static int savedDescriptor = -1;
static const char* caughtLabel = nullptr;

static void restoreStream()
{
    std::fflush(caughtStream);
    dup2(savedDescriptor, fileno(caughtStream));
    close(savedDescriptor);
    savedDescriptor = -1;
}

static void passOnAtExit()
{
    if (savedDescriptor < 0)
        return;
    restoreStream();
    std::rewind(caughtFile);
    char line[4096];
    while (std::fgets(line, sizeof line, caughtFile))
        std::fprintf(stderr, "kel: %s: %s", caughtLabel, line);
}

std::vector<std::string> catchLines(std::FILE* stream, const char* label, const std::function<void()>& work)
{
    static bool registered = false;
    if (!registered) {
        std::atexit(passOnAtExit);
        registered = true;
    }
    caughtStream = stream;
    caughtLabel = label;
    caughtFile = std::tmpfile();
    std::fflush(stream);
    savedDescriptor = caughtFile ? dup(fileno(stream)) : -1;
    if (savedDescriptor >= 0)
        dup2(fileno(caughtFile), fileno(stream));

    work();

    std::vector<std::string> lines;
    if (savedDescriptor >= 0) {
        restoreStream();
        std::rewind(caughtFile);
        char line[4096];
        while (std::fgets(line, sizeof line, caughtFile))
            lines.push_back(line);
    }
    if (caughtFile)
        std::fclose(caughtFile);
    caughtFile = nullptr;
    return lines;
}

KelModel* loadModel(const char* path, bool progress, double delay, LoadReport* report)
{
    struct stat info;
    if (stat(path, &info) == 0)
        report->bytes = static_cast<uint64_t>(info.st_size);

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
    if (progress)
        options.progress = [](void* user, uint64_t done, uint64_t total) {
            return progressCallback(static_cast<Both*>(user)->bar, done, total);
        };

    KelModel* model = nullptr;
    double start = nowSeconds();
    std::vector<std::string> printed =
        catchLines(stdout, path, [&] { report->result = kelLoadOBJ(path, &options, &model); });
    report->seconds = nowSeconds() - start;
    for (const std::string& line : printed)
        reportMessage(report, KEL_SEVERITY_WARNING, line.c_str());
    if (progress)
        progressEnd(bar);
    if (report->result != KEL_OK && report->error.find(path) == std::string::npos)
        report->error = std::string(path) + ": " + (report->error.empty() ? "cannot be read" : report->error);
    return model;
}
