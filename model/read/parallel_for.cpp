// kelDefaultThreadCount and kelParallelFor: the processors this process
// may run on, and tasks run on threads side by side.
#include "parallel_for.h"
#include "internal.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <thread>

using namespace kelcore;

namespace {

// The largest processor set asked of the kernel; machines with more
// processors than this count as this many.
constexpr size_t MAX_AFFINITY_CPUS = size_t(1) << 16;

uint32_t onlineProcessors()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? uint32_t(online) : 1;
}

struct ParallelRun {
    std::atomic<size_t> next{0};
    size_t tasks;
    KelTask task;
    void* context;
};

void runTasks(ParallelRun* run, uint32_t worker) noexcept
{
    for (;;) {
        const size_t task = run->next.fetch_add(1, std::memory_order_relaxed);
        if (task >= run->tasks)
            return;
        run->task(run->context, task, worker);
    }
}

}  // namespace

uint32_t kelcore::kelDefaultThreadCount(void)
{
    for (size_t cpus = 1024; cpus <= MAX_AFFINITY_CPUS; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? uint32_t(count) : 1;
        }
        CPU_FREE(set);
        if (errno != EINVAL)
            break;  // EINVAL alone means the set is too small for the kernel
    }
    return onlineProcessors();
}

void kelcore::kelParallelFor(size_t tasks, uint32_t threads, KelTask task, void* context) noexcept
{
    KEL_ASSERT(task);
    if (threads <= 1 || tasks <= 1) {
        for (size_t i = 0; i < tasks; i++)
            task(context, i, 0);
        return;
    }
    ParallelRun run;
    run.tasks = tasks;
    run.task = task;
    run.context = context;

    // Step 1: start the helpers; one that cannot start leaves its share to
    // the others.
    const uint32_t workers = tasks < threads ? uint32_t(tasks) : threads;
    std::thread* helpers = new (std::nothrow) std::thread[workers - 1];
    uint32_t started = 0;
    if (helpers) {
        for (; started < workers - 1; started++) {
            try {
                helpers[started] = std::thread(runTasks, &run, started + 1);
            } catch (...) {
                break;
            }
        }
    }
    // Step 2: work beside them, then wait for every one.
    runTasks(&run, 0);
    for (uint32_t i = 0; i < started; i++)
        helpers[i].join();
    delete[] helpers;
}
