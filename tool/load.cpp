// Reading a model for the commands. kelLoadOBJ reports through the message
// callback; whatever the reader still prints on standard output while it
// runs is caught in a scratch file and counted as warnings too, so that
// the commands' own standard output (such as kel info --json) stays theirs.
// If the reader ends the process meanwhile, what it printed is passed on to
// standard error on the way out.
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

// The redirection of standard output while the reader runs, and the file
// being read.
static std::FILE* capturedOutput = nullptr;
static int savedOutput = -1;
static const char* capturedPath = nullptr;

static void restoreOutput()
{
    std::fflush(stdout);
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    savedOutput = -1;
}

static void passOnAtExit()
{
    if (savedOutput < 0)
        return;
    restoreOutput();
    std::rewind(capturedOutput);
    char line[4096];
    while (std::fgets(line, sizeof line, capturedOutput))
        std::fprintf(stderr, "kel: %s: %s", capturedPath, line);
}

static void captureOutput(const char* path)
{
    capturedPath = path;
    static bool registered = false;
    if (!registered) {
        std::atexit(passOnAtExit);
        registered = true;
    }
    capturedOutput = std::tmpfile();
    std::fflush(stdout);
    savedOutput = capturedOutput ? dup(STDOUT_FILENO) : -1;
    if (savedOutput >= 0)
        dup2(fileno(capturedOutput), STDOUT_FILENO);
}

static void releaseOutput(LoadReport* report)
{
    if (savedOutput >= 0) {
        restoreOutput();
        std::rewind(capturedOutput);
        char line[4096];
        while (std::fgets(line, sizeof line, capturedOutput))
            reportMessage(report, KEL_SEVERITY_WARNING, line);
    }
    if (capturedOutput)
        std::fclose(capturedOutput);
    capturedOutput = nullptr;
}

KelModel* loadModel(const char* path, bool progress, LoadReport* report)
{
    struct stat info;
    if (stat(path, &info) == 0)
        report->bytes = static_cast<uint64_t>(info.st_size);

    // The two callbacks share one user pointer.
    Progress bar;
    if (progress)
        progressBegin(bar, "reading", path, report->bytes);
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
    captureOutput(path);
    double start = nowSeconds();
    report->result = kelLoadOBJ(path, &options, &model);
    report->seconds = nowSeconds() - start;
    releaseOutput(report);
    if (progress)
        progressEnd(bar);
    if (report->result != KEL_OK && report->error.find(path) == std::string::npos)
        report->error = std::string(path) + ": " + (report->error.empty() ? "cannot be read" : report->error);
    return model;
}
