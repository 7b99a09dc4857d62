// The pieces of the parallel reading: the processor count under an affinity
// mask, the parallel-for, the chunk starts and the whole-text views.
#include "internal.h"
#include "read/chunks.h"
#include "read/file_text.h"
#include "support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

using namespace kelcore;

using namespace kelread;

using kelreader::TempDir;

namespace {

// ---- processor count -----------------------------------------------------------

// Restores the calling thread's affinity mask when it goes.
class AffinityScope {
public:
    // Pid 0 means the calling thread, so the mask saved here, like the one put back by the
    // destructor, is that thread's own.
    AffinityScope()
    {
        CPU_ZERO(&saved_);
        sched_getaffinity(0, sizeof saved_, &saved_);
    }
    // Runs as well when a failed ASSERT leaves the test body early, so a narrowed mask does not
    // leak into the tests that follow.
    ~AffinityScope() { sched_setaffinity(0, sizeof saved_, &saved_); }
    const cpu_set_t& saved() const { return saved_; }

private:
    cpu_set_t saved_;
};

TEST(DefaultThreadCount, IsTheSizeOfTheAffinityMask)
{
    AffinityScope scope;
    // The expected count comes from the mask the run was started with, so this holds on a machine
    // with any number of processors, or inside a container that grants a few of them.
    ASSERT_EQ(kelDefaultThreadCount(), uint32_t(CPU_COUNT(&scope.saved())));

    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &scope.saved()))
            allowed.push_back(cpu);
    // With four allowed processors this tries 1, 2 and 3. With a single one, allowed.size() - 1 is
    // 0 and 2 is too many, so the check below skips both and just 1 is tried.
    for (size_t wanted : {size_t(1), size_t(2), allowed.size() - 1}) {
        if (wanted < 1 || wanted > allowed.size())
            continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        // Picks from the end of the allowed list: with processors 0 to 3 and two wanted, 3 and 2
        // are set. Processors outside the saved mask are not asked for, as the kernel may refuse
        // them.
        for (size_t i = 0; i < wanted; i++)
            CPU_SET(allowed[allowed.size() - 1 - i], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        EXPECT_EQ(kelDefaultThreadCount(), wanted);
    }
}

TEST(DefaultThreadCount, FollowsTaskset)
{
    // A child process started under `taskset -c 0` asks for its count.
    TempDir dir;
    const std::string out = dir.file("count");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The shell sets the variable for the child alone, and the filter narrows the child to the one
    // test that reads it. Without the filter the child would run this test again and start
    // children of its own.
    const std::string command = "KEL_CHUNKS_TEST_PRINT_COUNT=" + out + " taskset -c 0 " + self +
                                " --gtest_filter=DefaultThreadCount.PrintsForTheParent >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The child writes the bare number without a line end, so the whole file is compared with "1".
    EXPECT_EQ(kelreader::slurp(out), "1");
}

// The child's side of FollowsTaskset; does nothing when run alone.
TEST(DefaultThreadCount, PrintsForTheParent)
{
    const char* out = std::getenv("KEL_CHUNKS_TEST_PRINT_COUNT");
    if (!out)
        GTEST_SKIP() << "run by FollowsTaskset";
    // The temporary stream is flushed and closed at the end of this statement, so the count is on
    // disk before the child exits and the parent reads it.
    std::ofstream(out) << kelDefaultThreadCount();
}

// ---- parallel-for --------------------------------------------------------------

struct Tally {
    // Atomic, so that a task wrongly handed to two threads at once is still counted as two runs.
    std::vector<std::atomic<int>> runs;
    // The plain vectors need no lock as long as each task runs once: a task writes just the slot
    // of its own index.
    std::vector<uint32_t> workers;
    std::vector<std::thread::id> ids;
    // Hands out tickets: the value a task draws is the number of tasks that drew before it, which
    // count() keeps in position.
    std::atomic<size_t> order{0};
    std::vector<size_t> position;
    // The vectors get their full size here, because atomics can be neither copied nor moved and
    // runs could not grow later.
    explicit Tally(size_t tasks) : runs(tasks), workers(tasks), ids(tasks), position(tasks) {}
};

// The task function given to kelParallelFor; context is the Tally of the run. It checks nothing
// itself and leaves that to the caller, once the parallel-for has returned.
void count(void* context, size_t task, uint32_t worker)
{
    Tally* tally = static_cast<Tally*>(context);
    tally->runs[task].fetch_add(1);
    tally->workers[task] = worker;
    tally->ids[task] = std::this_thread::get_id();
    tally->position[task] = tally->order.fetch_add(1);
    if (task % 7 == 0)
        std::this_thread::yield();  // let the others overtake
}

TEST(ParallelFor, RunsEveryTaskOnceAtEveryThreadCount)
{
    for (uint32_t threads : {0u, 1u, 2u, 3u, 16u, 64u})
        for (size_t tasks : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(1000)}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << tasks << " tasks");
            Tally tally(tasks);
            kelParallelFor(tasks, threads, count, &tally);
            for (size_t i = 0; i < tasks; i++) {
                EXPECT_EQ(tally.runs[i].load(), 1) << "task " << i;
                // Worker numbers lie below the thread count, and 0 threads counts as 1: a run
                // asked for 0 threads may report worker 0 and no other.
                EXPECT_LT(tally.workers[i], std::max(threads, 1u)) << "task " << i;
            }
            // With one thread or at most one task there is nothing to share out, so the tasks must
            // run in index order on the caller, as worker 0. In the other cases the order is free
            // and is not checked.
            if (threads <= 1 || tasks <= 1)
                for (size_t i = 0; i < tasks; i++) {
                    EXPECT_EQ(tally.position[i], i) << "in order";
                    EXPECT_EQ(tally.ids[i], std::this_thread::get_id()) << "on the calling thread";
                    EXPECT_EQ(tally.workers[i], 0u);
                }
        }
}

TEST(ParallelFor, UsesOtherThreadsBesideTheCaller)
{
    // Each task waits until a second thread has joined in, so a run that
    // never starts a helper would not finish: a bounded wait tells.
    struct Meet {
        std::atomic<int> arrived{0};
        std::atomic<bool> met{false};
    } meet;
    kelParallelFor(
        2, 2,
        [](void* context, size_t, uint32_t) {
        Meet* m = static_cast<Meet*>(context);
        m->arrived.fetch_add(1);
        for (int i = 0; i < 5000 && m->arrived.load() < 2; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m->arrived.load() == 2)
            m->met.store(true);
        },
        &meet);
    EXPECT_TRUE(meet.met.load());
}

// Runs 100 tasks on 8 threads in a process that may start no thread (no
// processes left under RLIMIT_NPROC, for a user other than root) and exits
// with 0 when every task ran once, all on the calling thread.
[[noreturn]] void runWithoutThreads()
{
    const rlimit none = {0, 0};
    // The limit does not bind root, so a root process changes to another user id after lowering
    // it. Exit code 3 tells a failed set-up from code 2, a task that ran wrongly.
    if (setrlimit(RLIMIT_NPROC, &none) != 0 || (getuid() == 0 && setuid(65534) != 0))
        std::_Exit(3);
    Tally tally(100);
    kelParallelFor(100, 8, count, &tally);
    for (size_t i = 0; i < 100; i++)
        if (tally.runs[i].load() != 1 || tally.workers[i] != 0)
            std::_Exit(2);
    std::_Exit(0);
}

TEST(ParallelFor, RunsEverythingOnTheCallerWhenNoThreadCanStart)
{
    // EXPECT_EXIT runs the function in a child process, so the limit and the changed user id,
    // which could not be undone, do not touch the remaining tests.
    EXPECT_EXIT(runWithoutThreads(), testing::ExitedWithCode(0), "");
}

// ---- chunk starts --------------------------------------------------------------

std::vector<size_t> startsOf(const std::string& text, size_t chunkSize)
{
    // The array holds count + 1 offsets, the last being the end of the text, so chunk i spans
    // starts[i] to starts[i + 1]. The offsets are copied out before the chunks are freed.
    KelChunks chunks = kelChunkStarts(text.data(), text.size(), chunkSize);
    std::vector<size_t> starts(chunks.starts, chunks.starts + chunks.count + 1);
    kelFreeChunks(&chunks);
    return starts;
}

struct StartsCase {
    const char* name;
    std::string text;
    // The least distance from one start to the next; 0 asks for a single chunk.
    size_t chunkSize;
    // One entry more than there are chunks: {0, 16, 24} is two chunks, and an empty text gives {0,
    // 0}, one chunk of no bytes.
    std::vector<size_t> starts;  // the end included
};

class ChunkStarts : public testing::TestWithParam<StartsCase> {};

TEST_P(ChunkStarts, AreSafeLineStarts)
{
    const StartsCase& c = GetParam();
    EXPECT_EQ(startsOf(c.text, c.chunkSize), c.starts);
}

// In "searched_forward" offset 9 falls inside the second line, so the search moves on to 16; the
// next wanted offset, 25, is past the 24 bytes and the text ends there. In "backslash_joins_lines"
// the line at 8 begins with a letter but continues the line before it, so the first start is 14.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChunkStarts,
    testing::Values(
        StartsCase{"empty", "", 4, {0, 0}}, StartsCase{"one_chunk_when_size_zero", "v 1 2 3\nv 4 5 6\n", 0, {0, 16}},
        StartsCase{"shorter_than_a_chunk", "v 1 2 3\nv 4 5 6\n", 100, {0, 16}},
        StartsCase{"every_line", "v 1 2 3\nv 4 5 6\nf 1 2 3\n", 1, {0, 8, 16, 24}},
        StartsCase{"wanted_offset_is_a_line_start", "v 1 2 3\nv 4 5 6\nf 1 2 3\n", 8, {0, 8, 16, 24}},
        StartsCase{"searched_forward", "v 1 2 3\nv 4 5 6\nf 1 2 3\n", 9, {0, 16, 24}},
        StartsCase{"comment_line", "f 1 2 3\n# note\nf 1 2 3\n", 1, {0, 8, 15, 23}},
        StartsCase{"no_place_after_the_first_line", "f 1 2\n 3 4\n5 6\n", 1, {0, 15}},
        StartsCase{"digits_blanks_signs_and_points", "f 1 2\n3\n 4\n\t5\n-6\n+7\n.8\n\ng x\n", 1, {0, 24, 28}},
        StartsCase{"nan_and_inf_lines", "v 1 2\nnan\ninf\nNAN\nINF\nvt 1 2\n", 1, {0, 22, 29}},
        StartsCase{"other_letters", "v 1\no x\ns 1\nusemtl a\n", 1, {0, 4, 8, 12, 21}},
        StartsCase{"backslash_joins_lines", "f 1 2 \\\nf 3 4\ng a\n", 1, {0, 14, 18}},
        StartsCase{"backslash_before_crlf", "f 1 2 \\\r\nf 3 4\r\ng a\r\n", 1, {0, 16, 21}},
        StartsCase{"crlf_lines", "v 1 2 3\r\nv 4 5 6\r\n", 1, {0, 9, 18}},
        StartsCase{"backslash_inside_a_line", "g a\\b\nv 1\n", 1, {0, 6, 10}},
        StartsCase{"last_line_without_line_end", "v 1\nv 2", 1, {0, 4, 7}},
        StartsCase{"line_end_is_the_last_byte", "v 1\n", 1, {0, 4}},
        StartsCase{"non_ascii_first_byte", "v 1\n\xc3\xa9t\nv 2\n", 1, {0, 8, 12}}),
    [](const testing::TestParamInfo<StartsCase>& info) { return std::string(info.param.name); });

// The first byte of a line at `at` lets a chunk begin there.
bool safeStart(const std::string& text, size_t at)
{
    // Offset 0 is no boundary to search for, as the first chunk begins there anyway. Ruling it out
    // also keeps text[at - 1] and the substr below in range.
    if (at == 0 || at >= text.size() || text[at - 1] != '\n')
        return false;
    const char c = text[at];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A line beginning with i or n in either case may hold inf or nan, a number that could
    // continue the statement before it, just as a digit, sign or point could. The letter test
    // comes first because strchr would also find a zero byte, at the end of its string.
    if (!(c == '#' || (letter && !std::strchr("iInN", c))))
        return false;
    // Leaves out the line end itself, so that its last character is a backslash if the line is
    // continued, or a carriage return after one in a text with CRLF line ends.
    const std::string before = text.substr(0, at - 1);
    const bool joined = (before.size() >= 1 && before.back() == '\\') ||
                        (before.size() >= 2 && before.back() == '\r' && before[before.size() - 2] == '\\');
    return !joined;
}

TEST(ChunkStarts, AreTheFirstSafePlacesOnRandomTexts)
{
    // Texts of short lines drawn from pieces that make every rule matter,
    // cut at every chunk size from 1 to 40 bytes; each boundary must be the
    // first safe line start from the wanted offset.
    const char* pieces[] = {"v 1 2 3", "f 1 2 3", "",           " 4",    "5",  "nan", "inf",
                            "# c",     "g a \\",  "usemtl m\r", "x\\\r", "Nx", "Io",  "-1"};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(8);
    for (int round = 0; round < 200; round++) {
        std::string text;
        const int lines = int(random() % 30);
        // About one piece in eight gets no line end, so pieces run together into longer lines and
        // some texts end in the middle of a line.
        for (int i = 0; i < lines; i++)
            text += std::string(pieces[random() % std::size(pieces)]) + (random() % 8 ? "\n" : "");
        for (size_t chunkSize = 1; chunkSize <= 40; chunkSize++) {
            const std::vector<size_t> starts = startsOf(text, chunkSize);
            SCOPED_TRACE(testing::Message() << "text \"" << text << "\", chunk size " << chunkSize);
            // Holds for the empty text too, which gives the two offsets 0 and 0. The loop below
            // looks just at the entries between the first and the last.
            ASSERT_GE(starts.size(), 2u);
            ASSERT_EQ(starts.front(), 0u);
            ASSERT_EQ(starts.back(), text.size());
            size_t expected = 0;
            for (size_t i = 1; i + 1 < starts.size(); i++) {
                // The wanted offset is counted from the start found last, not in multiples of the
                // chunk size: after a start at 16 with size 9 the next search begins at 25, not at
                // 18.
                size_t at = expected + chunkSize;
                while (at < text.size() && !safeStart(text, at))
                    at++;
                // Reaching the end means the library reported a start where the plain search finds
                // none.
                ASSERT_LT(at, text.size());
                ASSERT_EQ(starts[i], at) << "chunk " << i;
                expected = at;
            }
            // After the last start there is no safe place far enough on.
            for (size_t at = expected + chunkSize; at < text.size(); at++)
                ASSERT_FALSE(safeStart(text, at)) << "missed a start at " << at;
        }
    }
}

TEST(ChunkStarts, TakeTheTestSettings)
{
    const std::string text = "v 1 2 3\nv 4 5 6\nf 1 2 3\n";
    EXPECT_EQ(kelChunkThreads(5), 5u);
    // The first setting overrides the chunk size and the second the thread count, whatever the
    // caller asks for. At size 3 the wanted offsets are 3, 11 and 19: the first two move on to 8
    // and 16, and from 19 on no line starts before the end.
    kelSetChunkTesting(3, 2);
    EXPECT_EQ(startsOf(text, size_t(1) << 20), (std::vector<size_t>{0, 8, 16, 24}));
    EXPECT_EQ(kelChunkThreads(5), 2u);
    // Zeros take both overrides back. They outlast the call that set them, so leaving them on
    // would change how later tests cut their texts.
    kelSetChunkTesting(0, 0);
    EXPECT_EQ(startsOf(text, size_t(1) << 20), (std::vector<size_t>{0, 24}));
    EXPECT_EQ(kelChunkThreads(5), 5u);
}

TEST(ChunkStarts, AreNoneWhenMemoryRunsOut)
{
    // Makes the next allocation fail; 0 switches this off again, before the checks, so that
    // nothing later is refused memory.
    kelcore::kelFailAllocationForTesting(1);
    KelChunks chunks = kelChunkStarts("v 1\nv 2\n", 8, 1);
    kelcore::kelFailAllocationForTesting(0);
    EXPECT_EQ(chunks.starts, nullptr);
    EXPECT_EQ(chunks.count, 0u);
    // Freeing the empty result is part of the check: callers may do so without testing starts
    // first.
    kelFreeChunks(&chunks);
}

// ---- whole texts ---------------------------------------------------------------

std::string patterned(size_t size)
{
    std::string text(size, '\0');
    // The pattern repeats every 11 bytes and includes a zero byte, so a text handled as a C string
    // would come out short. As 11 does not divide a page, pages begin at different places in the
    // pattern and a swapped or repeated page shows.
    for (size_t i = 0; i < size; i++)
        text[i] = "v 1 2 3\n#\0x"[i % 11];
    return text;
}

void expectText(const KelText& text, const std::string& bytes)
{
    ASSERT_NE(text.data, nullptr);
    ASSERT_EQ(text.size, bytes.size());
    EXPECT_EQ(std::memcmp(text.data, bytes.data(), bytes.size()), 0);
    // The byte just past the text must be readable and a blank, though size does not count it.
    EXPECT_EQ(text.data[text.size], ' ');
}

class FileText : public testing::TestWithParam<size_t> {};

// Read on four threads (files of more than one stripe are read side by
// side) and mapped (files of more than 0 bytes): the same text.
TEST_P(FileText, HoldsTheFileAndABlankAfterIt)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The page size is known only at run time, so SIZE_MAX stands in the list of sizes for exactly
    // three pages. Such a file leaves no room in its last page, and the blank needs a further one.
    const size_t size = GetParam() == SIZE_MAX ? 3 * page : GetParam();
    TempDir dir;
    const std::string bytes = patterned(size);
    const std::string path = dir.write("text.obj", bytes);
    for (bool map : {false, true}) {
        SCOPED_TRACE(map ? "mapped" : "read");
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        KelText text{};
        // An empty file cannot be mapped, so that way fails with EINVAL and leaves the text unset,
        // while reading it gives an empty text.
        if (map && size == 0) {
            EXPECT_EQ(kelMapFileText(fd, &text), KEL_FILE_FAILED);
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(text.data, nullptr);
            close(fd);
            continue;
        }
        // Compared with the count before, not with 0, so the check does not depend on texts held
        // elsewhere.
        const uint64_t held = kelTextsHeldForTesting();
        ASSERT_EQ(map ? kelMapFileText(fd, &text) : kelReadFileText(fd, 4, &text), KEL_FILE_READ);
        close(fd);  // the text outlives the descriptor
        EXPECT_EQ(kelTextsHeldForTesting(), held + 1);
        expectText(text, bytes);
        EXPECT_EQ(text.mappingSize % page, 0u);
        EXPECT_GE(text.mappingSize, size + 1);
        // The write happens in a child process, so the text is still whole here and can be
        // released below.
        EXPECT_DEATH(const_cast<char*>(text.data)[0] = 'x', "") << "the view is read-only";
        kelReleaseText(&text);
        EXPECT_EQ(kelTextsHeldForTesting(), held);
        EXPECT_EQ(text.data, nullptr);
        EXPECT_EQ(text.mapping, nullptr);
        // The blank went into the copy, not the file.
        EXPECT_EQ(kelreader::slurp(path), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileText, testing::Values(0, 1, 4095, 4096, 4097, SIZE_MAX, (size_t(9) << 20) + 3),
                         [](const testing::TestParamInfo<size_t>& info) {
    // Test names may hold only letters, digits and underscores; SIZE_MAX is named for the size it
    // stands for.
    return info.param == SIZE_MAX ? std::string("three_pages") : "bytes_" + std::to_string(info.param);
});

TEST(FileText, RefusesAPipe)
{
    // Nothing is written and the write end stays open, so a call that tried to read would wait
    // instead of failing at once.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    KelText text{};
    EXPECT_EQ(kelReadFileText(fds[0], 1, &text), KEL_FILE_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(kelMapFileText(fds[0], &text), KEL_FILE_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(text.data, nullptr);
    close(fds[0]);
    close(fds[1]);
}

// What kelReadText makes of a pipe that is given `bytes` and then closed:
// the result, and errno after a failure. The read end is closed before the
// writer is waited for, so that a read that stops early leaves no writer
// blocked.
bool readPipe(const std::string& bytes, size_t limit, KelText* text, int* error)
{
    // Writing to a pipe whose read end is closed would end the process by SIGPIPE. Ignored, it
    // makes write fail instead, and the writer leaves its loop.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // A pipe holds far less than the larger texts, so writing first and reading afterwards would
    // block for good. The writer's close gives the reader its end of file.
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            // A write may take just part of the bytes, so the rest is offered again from done on.
            const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        close(fds[1]);
    });
    // errno is saved before the close and the join, which could change it. It means something only
    // when the read failed.
    const bool read = kelReadText(fds[0], limit, text);
    *error = errno;
    close(fds[0]);
    writer.join();
    return read;
}

TEST(ReadText, TakesAPipeToItsEndUpToTheLimit)
{
    // Sizes at the limit and one past it, below the first region and past
    // it (so that it has to grow while it reads).
    const struct {
        // read is the result expected: true when the text is no longer than the limit, so {5, 5}
        // passes and {6, 5} fails.
        size_t size, limit;
        bool read;
    } cases[] = {
        {0, 0, true},
        {1, 0, false},
        {5, 5, true},
        {6, 5, false},
        {5, SIZE_MAX, true},
        {(size_t(1) << 20) - 1, (size_t(1) << 20) - 1, true},
        {size_t(1) << 20, (size_t(1) << 20) - 1, false},
        {size_t(3) << 20, size_t(3) << 20, true},
        {(size_t(3) << 20) + 1, size_t(3) << 20, false},
        {size_t(3) << 20, SIZE_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
        const std::string bytes = patterned(c.size);
        KelText text{};
        int error = 0;
        ASSERT_EQ(readPipe(bytes, c.limit, &text, &error), c.read);
        if (c.read) {
            // Also for 0 bytes, where data must still point at the blank.
            expectText(text, bytes);
            kelReleaseText(&text);
        } else {
            EXPECT_EQ(error, EFBIG);
            EXPECT_EQ(text.data, nullptr);
        }
    }
}

TEST(ReadText, FailsWhenItsMemoryIsRefused)
{
    // The first region, then its growth.
    for (uint64_t nth : {1, 2}) {
        SCOPED_TRACE(nth);
        KelText text{};
        int error = 0;
        // 3 MiB without a limit makes the text outgrow its first region, so the second allocation
        // is reached too.
        kelcore::kelFailAllocationForTesting(nth);
        const bool read = readPipe(patterned(size_t(3) << 20), SIZE_MAX, &text, &error);
        kelcore::kelFailAllocationForTesting(0);
        EXPECT_FALSE(read);
        EXPECT_EQ(error, ENOMEM);
        EXPECT_EQ(text.data, nullptr);
    }
}

TEST(ReadText, FailsOnADescriptorThatCannotBeRead)
{
    TempDir dir;
    // Opened for writing alone, so the first read fails with EBADF; the text must stay unset.
    const int fd = open(dir.write("w.obj", "v 1\n").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    KelText text{};
    EXPECT_FALSE(kelReadText(fd, SIZE_MAX, &text));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(text.data, nullptr);
    close(fd);
}

}  // namespace
