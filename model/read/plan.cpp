// kelPlanRead: the one place where a read's route is chosen, from the
// input's kind and size, the thread count and the options.
#include "plan.h"

#include "chunks.h"
#include "parallel_for.h"
#include "windows.h"

#include <algorithm>

using namespace kelread;
using namespace kelcore;

namespace {

// How the text is held: a regular file in windows unless it is to be
// mapped, is UTF-16 (which the passes read decoded) or its start asks
// for the whole text; everything else whole.
KelTextRoute textRoute(const KelReadInput& input)
{
    if (input.kind == KEL_INPUT_TEXT)
        return KEL_TEXT_WHOLE;
    if (input.map)
        return KEL_TEXT_MAPPED;
    if (input.kind == KEL_INPUT_FILE && !input.utf16 && !input.startWhole && kelWindowsWanted())
        return KEL_TEXT_WINDOWS;
    return KEL_TEXT_WHOLE;
}

// The size of the first attempt's chunks: 0 for one chunk (on one thread,
// or a text too short for threads to pay).
size_t chunkBytes(uint64_t size, uint32_t threads)
{
    if (threads <= 1 || size < KEL_SMALL_TEXT_BYTES)
        return 0;
    return size_t(std::max<uint64_t>(KEL_CHUNK_MIN_BYTES, size / (KEL_CHUNKS_PER_THREAD * threads)));
}

}  // namespace

KelReadPlan kelread::kelPlanRead(const KelReadInput& input)
{
    KelReadPlan plan;
    plan.text = textRoute(input);
    plan.threads = kelChunkThreads(input.threads ? input.threads : kelDefaultThreadCount());
    // A name read whole has no size of its text yet: it is planned again
    // once the text is in memory.
    const bool sized = input.kind == KEL_INPUT_TEXT || plan.text == KEL_TEXT_WINDOWS;
    plan.chunkBytes = sized ? chunkBytes(input.size, plan.threads) : 0;
    return plan;
}
