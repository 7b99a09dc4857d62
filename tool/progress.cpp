// The progress bar of a long read or write on a terminal. A watcher thread
// draws it ten times a second from what the library reports through its
// progress callback or, before any report, from the file position of the
// descriptor the process has open on the file.
#include "progress.h"

#include "args.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int BAR_WIDTH = 30;
constexpr auto TICK = std::chrono::milliseconds(100);

bool onTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

double nowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int progressCallback(void* user, uint64_t done, uint64_t total)
{
    Progress* progress = static_cast<Progress*>(user);
    progress->total = total;
    progress->done = done;
    progress->reported = true;
    return 0;
}

static std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The position of the first descriptor of this process that is open on
// wanted (or, with a folder, on any file in that folder); false if none.
static bool descriptorPosition(const std::string& wanted, bool folder, uint64_t* position)
{
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return false;
    bool found = false;
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        char link[PATH_MAX + 1];
        std::string fdPath = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = readlink(fdPath.c_str(), link, PATH_MAX);
        if (length <= 0)
            continue;
        link[length] = '\0';
        std::string target(link);
        bool match = folder ? target.compare(0, wanted.size(), wanted) == 0 &&
                                  target.find('/', wanted.size()) == std::string::npos
                            : target == wanted;
        if (!match)
            continue;
        std::FILE* info = std::fopen((std::string("/proc/self/fdinfo/") + entry->d_name).c_str(), "r");
        unsigned long long pos = 0;
        if (info && std::fscanf(info, "pos: %llu", &pos) == 1) {
            *position = pos;
            found = true;
        }
        if (info)
            std::fclose(info);
        if (found)
            break;
    }
    closedir(fds);
    return found;
}

static void drawBar(const Progress& progress, uint64_t done, uint64_t total, double elapsed)
{
    const double MB = 1e6;
    if (total > 0) {
        double share = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        int filled = static_cast<int>(share * BAR_WIDTH);
        char bar[BAR_WIDTH + 1];
        for (int i = 0; i < BAR_WIDTH; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[BAR_WIDTH] = '\0';
        std::fprintf(stderr, "\r\033[K%s %s [%s] %3.0f%% %.1f/%.1f MB %.1f s", progress.label.c_str(),
                     progress.path.c_str(), bar, share * 100, done / MB, total / MB, elapsed);
    } else {
        std::fprintf(stderr, "\r\033[K%s %s %.1f MB %.1f s", progress.label.c_str(), progress.path.c_str(),
                     done / MB, elapsed);
    }
    std::fflush(stderr);
}

static void watch(Progress* progress)
{
    bool writing = progress->label == "writing";
    std::string folder = folderOf(progress->path);
    std::string wanted = writing ? realPath(folder.empty() ? "." : folder) + "/" : realPath(progress->path);
    std::unique_lock<std::mutex> lock(progress->mutex);
    while (!progress->stop) {
        double elapsed = nowSeconds() - progress->start;
        if (elapsed >= progress->delay) {
            uint64_t position = 0;
            if (!progress->reported && !wanted.empty() && descriptorPosition(wanted, writing, &position))
                progress->done = position;
            drawBar(*progress, progress->done, progress->total, elapsed);
            progress->shown = true;
        }
        progress->wake.wait_for(lock, TICK);
    }
}

void progressBegin(Progress& progress, const char* label, const std::string& path, uint64_t total)
{
    progress.label = label;
    progress.path = path;
    progress.total = total;
    progress.start = nowSeconds();
    if (const char* delay = std::getenv(PROGRESS_DELAY_VARIABLE))
        progress.delay = std::atof(delay);
    if (onTerminal())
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
