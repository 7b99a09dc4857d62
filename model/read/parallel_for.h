// The processor count and a small parallel-for, which the readers and the
// glTF writer run their threads with. Private to the library; nothing here
// is part of kel.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelcore {

// The number of processors this process may run on (its affinity mask, so
// that taskset and container limits count), at least 1.
uint32_t kelDefaultThreadCount(void);

// One job of a parallel-for: `task` is its number, 0 to tasks - 1; `worker`
// is the number of the thread that runs it, 0 (the calling thread) to
// threads - 1, so that a job can use per-thread scratch. A job must not
// throw: an exception out of a job ends the process.
typedef void (*KelTask)(void* context, size_t task, uint32_t worker);

// Runs every task exactly once on up to `threads` threads, the calling
// thread among them, and returns when all have run. Threads take the next
// task number as they come free. With threads <= 1 or tasks <= 1 every task
// runs on the calling thread in order and no thread is started; threads
// that cannot be started leave their tasks to the others, at worst to the
// calling thread alone.
void kelParallelFor(size_t tasks, uint32_t threads, KelTask task, void* context) noexcept;

}  // namespace kelcore
