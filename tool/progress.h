// The progress bar of a long read or write, on standard error, only when
// standard error is a terminal: it appears once the work has taken
// PROGRESS_DELAY_SECONDS and is wiped when the work ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>

constexpr double PROGRESS_DELAY_SECONDS = 1.0;
// Overrides the delay, in seconds (for tests that cannot wait on a slow read).
constexpr const char* PROGRESS_DELAY_VARIABLE = "KEL_PROGRESS_DELAY";

struct Progress {
    std::string label;                 // "reading", "writing"
    std::string path;                  // the file read or written
    bool shown = false;                // a bar has been drawn
    double start = 0;
    double delay = PROGRESS_DELAY_SECONDS;
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};    // 0: not known
    std::atomic<bool> reported{false}; // the library has called back
    bool stop = false;                 // under mutex; wake tells the watcher
    std::mutex mutex;
    std::condition_variable wake;
    std::thread ticker;
};

// Whether standard error is a terminal (progress and summaries go there).
bool onTerminal();
// Seconds on a monotonic clock.
double nowSeconds();

// Starts watching one read or write of path when standard error is a
// terminal. Until the library calls back, the bar follows the position of
// the descriptor the process has open on the file (for a write: on any
// new file in the file's folder).
void progressBegin(Progress& progress, const char* label, const std::string& path, uint64_t total);
// The library's progress callback; user is the Progress. Never cancels.
int progressCallback(void* user, uint64_t done, uint64_t total);
// Stops the watcher and wipes the bar.
void progressEnd(Progress& progress);
