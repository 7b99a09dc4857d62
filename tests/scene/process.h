// Helpers of the display tests: starting programs in a process group of
// their own and stopping exactly that group, running a command for its
// output, scratch folders, and waiting with a deadline.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A program started by startProgram, in its own process group (so that a
// wrapper and the program it runs are stopped together, and nothing else).
struct Started {
    pid_t pid = -1;
    bool exited = false;
    int status = 0;
};

// Starts argv[0] (looked up in PATH) with the extra environment entries
// ("NAME=value") and its standard output and error sent to the files given.
Started startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     const std::string& outFile, const std::string& errFile);
// Waits up to seconds for the program to end; true if it has.
bool waitExit(Started& program, double seconds);
// Stops the program's process group (SIGTERM, then SIGKILL) and reaps it.
void stopProgram(Started& program);

// Stops a started program when it goes out of scope, also when an
// assertion ends the test early.
struct StopGuard {
    Started& program;
    ~StopGuard() { stopProgram(program); }
};

// Runs a shell command and returns its standard output; *status gets the
// exit status when given.
std::string runCommand(const std::string& command, int* status = nullptr);
// Quotes a string for the shell.
std::string shellQuote(const std::string& text);

// A fresh scratch folder under the system's temporary folder, removed with
// what it holds when the guard goes out of scope.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
};

std::string readFile(const std::string& path);
long fileSize(const std::string& path);
void sleepSeconds(double seconds);
double nowSeconds();
