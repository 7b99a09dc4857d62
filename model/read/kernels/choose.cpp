// The kernel the tokenizer reads with, chosen once, at the first line read
// at once: the one the environment variable KEL_KERNEL names ("base",
// "avx2" or "avx512"), else the widest this processor runs. A name that is
// no kernel, or a kernel this processor cannot run, reads with the base
// kernel after a warning on standard error. Tests switch kernels between
// reads (kelSetKernelForTesting).
#include "kernel.h"

#include "messages.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kelscan {
namespace {

// The kernel in use: none until the first read at once or until a test
// sets one. Constant-initialized, so that what a test sets before main
// stays.
std::atomic<const Kernel*> inUse{nullptr};
std::once_flag chosen;

const Kernel* named(const char* name)
{
    for (const Kernel* k : KERNELS)
        if (std::strcmp(k->name, name) == 0)
            return k;
    return nullptr;
}

const Kernel* widest()
{
    const Kernel* best = &BASE_KERNEL;
    for (const Kernel* k : KERNELS)
        if (k->runs())
            best = k;
    return best;
}

void choose()
{
    const Kernel* k = chooseKernel(std::getenv("KEL_KERNEL"), stderr);
    const Kernel* expected = nullptr;
    inUse.compare_exchange_strong(expected, k);
}

}  // namespace

const Kernel* chooseKernel(const char* name, FILE* warnings)
{
    if (!name || !*name)
        return widest();
    const Kernel* k = named(name);
    if (!k) {
        std::fprintf(warnings, kelmsg::kernelUnknown, name);
        return &BASE_KERNEL;
    }
    if (!k->runs()) {
        std::fprintf(warnings, kelmsg::kernelCannotRun, name);
        return &BASE_KERNEL;
    }
    return k;
}

const Kernel& kernel()
{
    const Kernel* k = inUse.load(std::memory_order_relaxed);
    if (!k) {
        std::call_once(chosen, choose);
        k = inUse.load();
    }
    return *k;
}

}  // namespace kelscan

const char* kelscan::kelKernelInUse()
{
    return kelscan::kernel().name;
}

bool kelscan::kelKernelRuns(const char* name)
{
    const kelscan::Kernel* k = kelscan::named(name);
    return k && k->runs();
}

bool kelscan::kelSetKernelForTesting(const char* name)
{
    if (!kelKernelRuns(name))
        return false;
    kelscan::inUse = kelscan::named(name);
    return true;
}
