// The progress line of a long read or write, on standard error, only when
// standard error is a terminal: it appears once the work has taken the
// delay (PROGRESS_DELAY_SECONDS unless --progress-delay says otherwise) and
// is wiped when the work ends. A read shows a bar of the bytes the library
// reports through its progress callback, a write a bar of the lines written;
// before the first report, a turning mark and the time taken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

constexpr double PROGRESS_DELAY_SECONDS = 1.0;

// One line's state; what the watcher and the callback share is under mutex.
struct Progress {
    std::string label;  // "reading", "writing"
    std::string path;   // the file read or written
    double start = 0;
    double delay = PROGRESS_DELAY_SECONDS;
    bool terminal = false;  // standard error is one: the line shows
    bool bytes = true;      // done and total count bytes (or lines)
    std::mutex mutex;
    bool shown = false;  // a line has been drawn
    double drawn = 0;    // when it was last drawn
    unsigned turns = 0;  // of the turning mark
    uint64_t done = 0;
    uint64_t total = 0;
    bool reported = false;  // the library has called back
    bool stop = false;      // wake tells the watcher
    std::condition_variable wake;
    std::thread ticker;  // the watcher, on a terminal only
};

// Whether standard error is a terminal (progress and summaries go there).
bool onTerminal();
// Seconds on a monotonic clock.
double nowSeconds();

// Starts the line of one read or write of path when standard error is a
// terminal; it shows after delay seconds.
void progressBegin(Progress& progress, const char* label, const std::string& path, double delay);
// The library's progress callback; user is the Progress. Never cancels.
int progressCallback(void* user, uint64_t done, uint64_t total);
// Stops the watcher and wipes the line.
void progressEnd(Progress& progress);
