// The progress line of a long read or write on a terminal: a bar from what
// the library last reported through its progress callback, or, before any
// report, a turning mark and the time taken. A watcher thread draws it ten
// times a second; the callback draws it too on the library's first and last
// report and at most ten times a second in between, so that the bar shows
// where the work stands even when it ends between two ticks.
#include "progress.h"

#include "output.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

constexpr int BAR_WIDTH = 30;
constexpr double TICK_SECONDS = 0.1;
constexpr const char TURNING[] = "|/-\\";

bool onTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

double nowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Draws the line if the work has run for the delay; under the mutex.
static void drawLine(Progress& progress, double now)
{
    const double MB = 1e6;
    double elapsed = now - progress.start;
    if (elapsed < progress.delay)
        return;
    progress.shown = true;
    progress.drawn = now;
    uint64_t done = progress.done, total = progress.total;
    if (progress.reported && total > 0) {
        double share = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        int filled = static_cast<int>(share * BAR_WIDTH);
        char bar[BAR_WIDTH + 1];
        for (int i = 0; i < BAR_WIDTH; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[BAR_WIDTH] = '\0';
        if (progress.bytes)
            std::fprintf(stderr, "\r\033[K%s %s [%s] %3.0f%% %.1f/%.1f MB %.1f s", progress.label.c_str(),
                         progress.path.c_str(), bar, share * 100, done / MB, total / MB, elapsed);
        else
            std::fprintf(stderr, "\r\033[K%s %s [%s] %3.0f%% %.1f s", progress.label.c_str(), progress.path.c_str(),
                         bar, share * 100, elapsed);
    } else {
        std::fprintf(stderr, "\r\033[K%s %s %c %.1f s", progress.label.c_str(), progress.path.c_str(),
                     TURNING[progress.turns++ % (sizeof TURNING - 1)], elapsed);
    }
    std::fflush(stderr);
}

int progressCallback(void* user, uint64_t done, uint64_t total)
{
    Progress* progress = static_cast<Progress*>(user);
    std::lock_guard<std::mutex> lock(progress->mutex);
    bool first = !progress->reported;
    progress->total = total;
    progress->done = done;
    progress->reported = true;
    double now = nowSeconds();
    if (progress->terminal && (first || done >= total || now - progress->drawn >= TICK_SECONDS))
        drawLine(*progress, now);
    return 0;
}

static void watch(Progress* progress)
{
    std::unique_lock<std::mutex> lock(progress->mutex);
    while (!progress->stop) {
        drawLine(*progress, nowSeconds());
        progress->wake.wait_for(lock, std::chrono::duration<double>(TICK_SECONDS));
    }
}

void progressBegin(Progress& progress, const char* label, const std::string& path, double delay)
{
    progress.label = label;
    progress.path = escapeText(path);
    progress.delay = delay;
    progress.start = nowSeconds();
    progress.terminal = onTerminal();
    if (progress.terminal)
        progress.ticker = std::thread(watch, &progress);
}

void progressEnd(Progress& progress)
{
    {
        std::lock_guard<std::mutex> lock(progress.mutex);
        progress.stop = true;
    }
    progress.wake.notify_all();
    if (progress.ticker.joinable())
        progress.ticker.join();
    if (progress.shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}
