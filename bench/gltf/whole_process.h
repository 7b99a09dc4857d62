// Whole processes timed for the glTF benchmarks: a command run in a fresh
// process, its output thrown away, its time and (sampled every millisecond)
// its peak anonymous memory; and the median of the rounds.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kelbench {

// The anonymous resident bytes of process `pid` (RssAnon), 0 once it is gone.
inline uint64_t anonymousBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::strtoull(line.c_str() + 8, nullptr, 10) * 1024;
    return 0;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    uint64_t peak = 0;
};

// Runs the command in a fresh process with its output thrown away; with
// `sample`, polls its anonymous memory every millisecond.
inline Run runOnce(const std::vector<std::string>& command, bool sample)
{
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const std::string& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Run run;
    int status = 0;
    for (;;) {
        if (sample)
            run.peak = std::max(run.peak, anonymousBytes(pid));
        const pid_t done = waitpid(pid, &status, sample ? WNOHANG : 0);
        if (done == pid)
            break;
        if (sample)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace kelbench
