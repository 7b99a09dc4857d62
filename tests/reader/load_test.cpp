// kelLoadOBJ and kelLoadOBJMemory: every way a load fails, with its result,
// its message word for word and nothing left behind; input that is no
// regular file; and the same models as kelReadOBJ, from files, memory,
// pipes and FIFOs.
#include "compare.h"
#include "internal.h"
#include "read/reader.h"
#include "read/source.h"
#include "read/windows.h"
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

using namespace kelcore;

using namespace kelread;

using kelreader::Messages;
using kelreader::modelDifference;
using kelreader::TempDir;

namespace {

const bool CHUNK_TESTING = kelreader::applyChunkTesting();

// A load with the messages it gave.
struct Load {
    Messages messages;
    KelModel* model = nullptr;
    KelResult result;

    explicit Load(const std::string& path, uint32_t threads = 0, uint32_t flags = 0)
    {
        KelLoadOptions options = messages.options(threads);
        options.flags = flags;
        result = kelLoadOBJ(path.c_str(), &options, &model);
    }
    Load(const std::string& text, const char* folder, uint32_t threads = 0)
    {
        const KelLoadOptions options = messages.options(threads);
        result = kelLoadOBJMemory(text.data(), text.size(), folder, &options, &model);
    }
    ~Load()
    {
        if (model)
            kelDestroy(model);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
};

// kelReadOBJ's model of `path`, its standard output thrown away.
KelModel* readQuietly(const std::string& path)
{
    testing::internal::CaptureStdout();
    KelModel* model = kelReadOBJ(path.c_str());
    testing::internal::GetCapturedStdout();
    return model;
}

const char* const CUBE_OBJ = "mtllib m.mtl\n"
                             "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                             "vt 0 0\nvt 1 0\nvt 1 1\n"
                             "g side\nusemtl red\n"
                             "f 1/1 2/2 3/3 4/1\n"
                             "f 1/1 2/2 9/3\n"
                             "usemtl blue\n"
                             "f 4/1 3/2 2/3\n";
const char* const CUBE_MTL = "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n";

TEST(Load, GivesTheModelOfKelReadOBJAndItsWarningsThroughTheCallback)
{
    TempDir dir;
    dir.write("m.mtl", CUBE_MTL);
    const std::string path = dir.write("m.obj", CUBE_OBJ);
    Load load(path);
    ASSERT_EQ(load.result, KEL_OK);
    EXPECT_EQ(load.messages.text,
              "W kelLoadOBJ() warning: " + path + ":12: face with an index out of range skipped.\n");
    KelModel* legacy = readQuietly(path);
    EXPECT_EQ(modelDifference(load.model, legacy), "");
    kelDestroy(legacy);
    EXPECT_EQ(load.model->trianglecount, 3u);
    EXPECT_EQ(load.model->triangles[2].material, 2u);
}

TEST(Load, ReportsMissingMaterialsWithFileAndLine)
{
    TempDir dir;
    const std::string path = dir.write("m.obj", "g a\nusemtl red\n");
    Load load(path);
    ASSERT_EQ(load.result, KEL_OK);
    EXPECT_EQ(load.messages.text, "W kelLoadOBJ() warning: " + path + ":2: can't find material \"red\".\n");
}

TEST(Load, WritesToStandardErrorWithoutACallback)
{
    TempDir dir;
    const std::string path = dir.file("missing.obj");
    KelModel* model = reinterpret_cast<KelModel*>(&dir);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kelLoadOBJ(path.c_str(), nullptr, &model), KEL_ERROR_OPEN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelLoadOBJ() failed: can't open data file \"" + path + "\": No such file or directory.\n");
    EXPECT_EQ(model, nullptr);
}

TEST(Load, RefusesWhatIsNoFileThatCanBeRead)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("folder"));
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.obj"), "No such file or directory"},
        {dir.file("folder"), "is a directory"},
        {"/dev/zero", "is not a regular file"},
        {"/dev/urandom", "is not a regular file"},
        {"/dev/null", "is not a regular file"},
    };
    for (const auto& [path, cause] : cases) {
        SCOPED_TRACE(path);
        Load load(path);
        EXPECT_EQ(load.result, KEL_ERROR_OPEN);
        EXPECT_EQ(load.model, nullptr);
        EXPECT_EQ(load.messages.text, "E kelLoadOBJ() failed: can't open data file \"" + path + "\": " + cause + ".\n");
    }
}

// Root reads every file; the refusal is checked in a child that has given
// up root.
TEST(Load, RefusesAFileItMayNotRead)
{
    TempDir dir;
    const std::string path = dir.write("m.obj", "v 0 0 0\n");
    chmod(dir.file("").c_str(), 0755);
    chmod(path.c_str(), 0);
    if (geteuid() != 0 && access(path.c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user can read a file of mode 0";
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            Load load(path);
            const bool refused = load.result == KEL_ERROR_OPEN && load.model == nullptr &&
                                 load.messages.text == "E kelLoadOBJ() failed: can't open data file \"" + path +
                                                           "\": Permission denied.\n";
            _exit(refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Load, FailsOnUnknownWordsBeginningWithVWithFileAndLine)
{
    TempDir dir;
    const std::string path = dir.write("m.obj", "v 0 0 0\nvp 1 2\n\n  vertex 1 2 3\nvx\n");
    Load load(path);
    EXPECT_EQ(load.result, KEL_ERROR_SYNTAX);
    EXPECT_EQ(load.model, nullptr);
    EXPECT_EQ(load.messages.text, "E kelLoadOBJ() failed: " + path + ":4: unknown token \"vertex\".\n");
}

// A text long enough for progress calls within each pass.
std::string longObj()
{
    std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
    while (obj.size() < 3 * (size_t(1) << 20))
        obj += "f 1 2 3\n# a comment that makes the lines a little longer\n";
    return obj;
}

struct Progress {
    int calls = 0;
    int cancelAt = 0;  // the call that returns non-zero; 0: none
    uint64_t lastDone = 0;
    uint64_t total = 0;
    bool monotonic = true;

    static int report(void* user, uint64_t done, uint64_t total)
    {
        Progress* p = static_cast<Progress*>(user);
        p->calls++;
        p->monotonic &= done >= p->lastDone && done <= total;
        p->lastDone = done;
        p->total = total;
        return p->calls == p->cancelAt;
    }
};

TEST(Load, ReportsProgressAndCancelsAtEveryCall)
{
    // Only the calling thread reports, so the calls are counted on one.
    kelSetChunkTesting(0, 1);
    TempDir dir;
    const std::string obj = longObj();
    const std::string path = dir.write("m.obj", obj);
    Progress whole;
    {
        Messages messages;
        KelLoadOptions options = messages.options(1);
        options.progress = Progress::report;
        options.user = &whole;
        KelModel* model = nullptr;
        ASSERT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK);
        kelDestroy(model);
    }
    EXPECT_TRUE(whole.monotonic);
    EXPECT_EQ(whole.total, obj.size());
    EXPECT_EQ(whole.lastDone, obj.size());
    // Start, about every MiB of the one pass a text read whole on one thread
    // takes, end.
    EXPECT_GE(whole.calls, 4);

    for (int at = 1; at <= whole.calls; at++) {
        SCOPED_TRACE(at);
        Progress progress;
        progress.cancelAt = at;
        KelLoadOptions options{};
        options.threads = 1;
        options.progress = Progress::report;
        options.user = &progress;
        KelModel* model = reinterpret_cast<KelModel*>(&progress);
        testing::internal::CaptureStderr();
        EXPECT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_ERROR_CANCELLED);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelLoadOBJ() failed: " + path + ": cancelled.\n");
        EXPECT_EQ(model, nullptr);
        EXPECT_EQ(progress.calls, at);
    }
    kelreader::applyChunkTesting();
}

// A text read in chunks whose passes disagree (a face out of range is
// counted by the counting pass and skipped by the filling pass) is read a
// second time, whole: its progress pauses there and never runs back, on any
// number of threads, and ends at the file's size.
TEST(Load, ProgressNeverFallsWhenTheTextIsReadAgain)
{
    kelSetChunkTesting(0, 0);
    TempDir dir;
    const std::string obj = longObj() + "f 1 2 9\n" + longObj();
    const std::string path = dir.write("m.obj", obj);
    for (uint32_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        const uint64_t rereads = kelRereadCountForTesting();
        Progress progress;
        KelLoadOptions options{};
        options.threads = threads;
        options.message = [](void*, KelSeverity, const char*) {};  // the face's warning
        options.progress = Progress::report;
        options.user = &progress;
        KelModel* model = nullptr;
        ASSERT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK);
        kelDestroy(model);
        EXPECT_EQ(kelRereadCountForTesting() - rereads, threads > 1 ? 1u : 0u);
        EXPECT_TRUE(progress.monotonic);
        EXPECT_EQ(progress.total, obj.size());
        EXPECT_EQ(progress.lastDone, obj.size());
    }
    kelreader::applyChunkTesting();
}

// `total` is the size of the bytes given, and `done` ends there, whatever
// the reader leaves out of them or decodes.
TEST(LoadMemory, ProgressRunsToTheSizeOfTheBuffer)
{
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    std::string wide = "\xFF\xFE";
    for (const char c : obj)
        wide += std::string{c, '\0'};
    const std::pair<const char*, std::string> cases[] = {
        {"a last line feed", obj},
        {"no last line feed", obj + "f 3 2 1"},
        {"a byte order mark", "\xEF\xBB\xBF" + obj},
        {"UTF-16", wide},
        {"one line feed", "\n"},
        {"nothing", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Progress progress;
        KelLoadOptions options{};
        options.progress = Progress::report;
        options.user = &progress;
        KelModel* model = nullptr;
        ASSERT_EQ(kelLoadOBJMemory(text.data(), text.size(), nullptr, &options, &model), KEL_OK);
        kelDestroy(model);
        EXPECT_TRUE(progress.monotonic);
        EXPECT_EQ(progress.total, text.size());
        EXPECT_EQ(progress.lastDone, text.size());
        EXPECT_GE(progress.calls, 2);
    }
}

// A second process that cuts the file `path` to a third of `text` and
// writes it whole again, over and over, until it is stopped (by its
// process id, also when the test fails), or its parent ends.
class Cutter {
public:
    Cutter(const std::string& path, const std::string& text)
    {
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ != 0)
            return;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(1);
        const int fd = open(path.c_str(), O_WRONLY);
        for (;;) {
            if (fd < 0 || ftruncate(fd, off_t(text.size() / 3)) != 0 ||
                pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))
                _exit(1);
        }
    }
    ~Cutter()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Cutter(const Cutter&) = delete;
    Cutter& operator=(const Cutter&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_;
};

// A file that another process cuts shorter and writes again while it is
// read ends no process: each load gives the model of the bytes it read, or
// fails with the cause, on one thread, on two and on fifteen. (A mapped file raises
// SIGBUS on its lost pages here, see below: this test reads, also where
// the others map.)
TEST(Load, AFileCutWhileItIsReadFailsWithACause)
{
    kelSetMapForTesting(false);
    TempDir dir;
    std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
    while (text.size() < (size_t(12) << 20))
        text += "f 1 2 3\nf -1 -2 -3\nv 0.125 0.25 0.5\n";
    const std::string path = dir.write("cut.obj", text);
    const std::string changed = "E kelLoadOBJ() failed: can't open data file \"" + path +
                                "\": changed while being read.\n";
    Cutter cutter(path, text);
    ASSERT_TRUE(cutter.started());
    for (uint32_t threads : {1u, 2u, 15u}) {
        SCOPED_TRACE(threads);
        int failed = 0;
        for (int attempt = 0; attempt < 200 && failed < 3; attempt++) {
            Load load(path, threads);
            if (load.result == KEL_OK) {
                kelreader::expectInvariants(load.model);
                continue;
            }
            ASSERT_EQ(load.result, KEL_ERROR_OPEN);
            ASSERT_EQ(load.messages.text, changed);
            failed++;
        }
        EXPECT_EQ(failed, 3) << "the file never changed during a read";
    }
    kelreader::applyChunkTesting();
}

// A file cut shorter, grown or written again in place while it is read in
// windows fails with the cause at every thread count, however the threads
// share its parts: the change is made at the read's first progress call,
// after the file was opened and before a window was read.
TEST(Load, AFileChangedWhileItIsReadInWindowsFailsAtEveryThreadCount)
{
    if (!kelWindowsWanted())
        GTEST_SKIP() << "files are read whole, before the first progress call";
    kelSetMapForTesting(false);
    TempDir dir;
    std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
    while (text.size() < (size_t(3) << 20))
        text += "f 1 2 3\nf -1 -2 -3\nv 0.125 0.25 0.5\n";
    enum Change { CUT, GROWN, REWRITTEN };
    struct Case {
        Change change;
        const char* what;
    };
    struct Changer {
        std::string path, text;
        Change change;
        bool done = false;
        static int progress(void* user, uint64_t, uint64_t)
        {
            Changer* changer = static_cast<Changer*>(user);
            if (changer->done)
                return 0;
            changer->done = true;
            const int fd = open(changer->path.c_str(), O_WRONLY);
            const std::string& text = changer->text;
            if (changer->change == CUT)
                EXPECT_EQ(ftruncate(fd, off_t(text.size() / 3)), 0);
            else if (changer->change == GROWN)
                EXPECT_EQ(pwrite(fd, "v 1 1 1\n", 8, off_t(text.size())), 8);
            else
                EXPECT_EQ(pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
            close(fd);
            return 0;
        }
    };
    for (const Case& c : {Case{CUT, "cut"}, Case{GROWN, "grown"}, Case{REWRITTEN, "rewritten"}}) {
        for (uint32_t threads : {1u, 2u, 15u}) {
            SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(threads));
            const std::string path = dir.write("changed.obj", text);
            // The times of a change are the system's coarse clock: let it
            // move on, so that a file written again in place tells.
            struct timespec pause {
                0, 20 * 1000 * 1000
            };
            nanosleep(&pause, nullptr);
            Changer changer{path, text, c.change};
            KelLoadOptions options{};
            options.threads = threads;
            options.progress = Changer::progress;
            options.user = &changer;
            testing::internal::CaptureStderr();
            KelModel* model = nullptr;
            EXPECT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_ERROR_OPEN);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "kelLoadOBJ() failed: can't open data file \"" + path + "\": changed while being read.\n");
            EXPECT_EQ(model, nullptr);
        }
    }
    kelreader::applyChunkTesting();
}

// The status of a child whose SIGBUS handler ran.
constexpr int SIGBUS_STATUS = 77;

// What KEL_LOAD_MAP costs, as kel.h says: a mapped file cut shorter while
// it is read raises SIGBUS. (The child handles it itself, so that the
// sanitizers' own handlers cannot change how it ends.)
TEST(LoadMappedDeathTest, AFileCutWhileItIsReadRaisesSigbus)
{
    TempDir dir;
    std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
    while (text.size() < (size_t(12) << 20))
        text += "f 1 2 3\nf -1 -2 -3\nv 0.125 0.25 0.5\n";
    const std::string path = dir.write("cut.obj", text);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct sigaction action {};
            action.sa_handler = [](int) { _exit(SIGBUS_STATUS); };
            sigaction(SIGBUS, &action, nullptr);
            Cutter cutter(path, text);
            for (int attempt = 0; attempt < 2000; attempt++)
                Load load(path, 1, KEL_LOAD_MAP);
            _exit(0);
        },
        testing::ExitedWithCode(SIGBUS_STATUS), "");
}

// A regular file whose size says 0 but that gives bytes, as the files of
// /proc do, is read to its end instead of being taken for a changed file.
TEST(Load, ReadsFilesWhoseSizeSaysZeroToTheirEnd)
{
    struct stat info;
    ASSERT_EQ(stat("/proc/version", &info), 0);
    ASSERT_EQ(info.st_size, 0);
    Load load("/proc/version", 1);
    ASSERT_EQ(load.result, KEL_OK) << load.messages.text;
    EXPECT_EQ(load.messages.text,
              "W kelLoadOBJ() warning: /proc/version:1: statement \"Linux\" is not one kel reads; skipped.\n");
    EXPECT_EQ(load.model->vertexcount, 0u);
}

// ---- input that is no regular file ----------------------------------------------

// Writes `text` into the write end of a pipe or FIFO from a thread of its
// own, and closes it.
class Feeder {
public:
    Feeder(std::string path, std::string text)
        : thread_([path, text] {
              const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd < 0)
                  return;
              for (size_t at = 0; at < text.size();) {
                  const ssize_t put = write(fd, text.data() + at, text.size() - at);
                  if (put <= 0)
                      break;
                  at += size_t(put);
              }
              close(fd);
          })
    {
    }
    ~Feeder() { thread_.join(); }

private:
    std::thread thread_;
};

// Every allocation of a read fails in turn, on `threads` threads: each
// failure returns KEL_ERROR_MEMORY with its message, and leaves no model,
// no text of the file held (LeakSanitizer does not see that memory, which
// is no heap) and (as LeakSanitizer checks at exit) nothing allocated. The read that
// meets no failure gives `expected`. When `fed` is given, `path` is a FIFO
// that is fed those bytes for each read.
void failEveryAllocation(const std::string& path, uint32_t threads, const KelModel* expected, const char* fed = nullptr)
{
    const uint64_t textsBefore = kelTextsHeldForTesting();
    int failures = 0;
    for (uint64_t nth = 1;; nth++) {
        Messages messages;
        const KelLoadOptions options = messages.options(threads);
        KelModel* model = nullptr;
        KelResult result;
        {
            std::optional<Feeder> feeder;
            if (fed)
                feeder.emplace(path, fed);
            kelcore::kelFailAllocationForTesting(nth);
            result = kelLoadOBJ(path.c_str(), &options, &model);
            kelcore::kelFailAllocationForTesting(0);
        }
        if (result == KEL_OK) {
            EXPECT_EQ(modelDifference(model, expected), "");
            kelDestroy(model);
            break;
        }
        failures++;
        ASSERT_EQ(result, KEL_ERROR_MEMORY) << "allocation " << nth;
        EXPECT_EQ(model, nullptr);
        EXPECT_EQ(kelTextsHeldForTesting(), textsBefore) << "allocation " << nth << ": the file's text is still held";
        const std::string last = "E kelLoadOBJ() failed: " + path + ": out of memory.\n";
        ASSERT_GE(messages.text.size(), last.size());
        EXPECT_EQ(messages.text.substr(messages.text.size() - last.size()), last) << "allocation " << nth;
    }
    EXPECT_GT(failures, 10);
}

TEST(Load, FailsCleanlyAtEveryAllocation)
{
    TempDir dir;
    dir.write("m.mtl", std::string(CUBE_MTL) + "map_Kd wood.png\nNi 1.5\nillum 2\n");
    const std::string path = dir.write("m.obj",
                                       std::string(CUBE_OBJ) + "v 0 0 0 1 0 0\ng b\nf 1 2 3 4\nusemtl nothing\n");
    KelModel* expected = readQuietly(path);
    failEveryAllocation(path, 1, expected);
    kelDestroy(expected);
}

// Faces that are not convex, in a text cut into chunks read by two threads:
// the chunk starts, each chunk's notes and the cut of its faces.
TEST(Load, FailsCleanlyAtEveryAllocationInChunksAndCutFaces)
{
    TempDir dir;
    dir.write("m.mtl", CUBE_MTL);
    const std::string path = dir.write("m.obj", "mtllib m.mtl\n"
                                                "v 0 0 0\nv 2 1 0\nv 4 0 0\nv 2 3 0\n"
                                                "v 0 0 1\nv 2 0 1\nv 2 1 1\nv 1 1 1\nv 1 2 1\nv 0 2 1\n"
                                                "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n"
                                                "g dart\nusemtl red\nf 1/1/1 2/2/1 3/3/1 4/1/1\n"
                                                "g ell\nusemtl blue\nf 5 6 7 8 9 10\n"
                                                "g dart\nf 4/1 3/2 2/3 1/1\nf 1 3 4\nf 5 6 7 10\n"
                                                "g ell\nf 10 9 8 7 6 5\n");
    kelSetChunkTesting(0, 1);
    KelModel* expected = readQuietly(path);
    // The dart is cut, not fanned from its first corner.
    const uint32_t* first = expected->triangles[0].vertexidx;
    EXPECT_NE(std::vector<uint32_t>(first, first + 3), (std::vector<uint32_t>{1, 2, 3}));
    kelSetChunkTesting(48, 2);
    failEveryAllocation(path, 2, expected);

    // kelReadOBJ, on the same core, ends the process with its message
    // wherever memory runs out.
    const uint64_t before = kelcore::kelAllocationCountForTesting();
    kelDestroy(readQuietly(path));
    const uint64_t requests = kelcore::kelAllocationCountForTesting() - before;
    EXPECT_GT(requests, 10u);
    for (uint64_t nth = 1; nth <= requests; nth++)
        EXPECT_DEATH(
            {
                kelcore::kelFailAllocationForTesting(nth);
                readQuietly(path);
            },
            "^kelReadOBJ\\(\\) failed: out of memory\\.\n$")
            << "allocation " << nth;
    kelreader::applyChunkTesting();
    kelDestroy(expected);
}


TEST(Load, ReadsFifosAndPipesAsTheFileItself)
{
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    dir.write("m.mtl", CUBE_MTL);
    const std::string path = dir.write("m.obj", CUBE_OBJ);
    KelModel* file = readQuietly(path);

    const std::string fifo = dir.file("fifo.obj");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (uint32_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        {
            Feeder feeder(fifo, CUBE_OBJ);
            Load load(fifo, threads);
            ASSERT_EQ(load.result, KEL_OK);
            EXPECT_EQ(modelDifference(load.model, file), "");
            EXPECT_EQ(load.messages.text,
                      "W kelLoadOBJ() warning: " + fifo + ":12: face with an index out of range skipped.\n");
        }
        {
            Feeder feeder(fifo, CUBE_OBJ);
            KelModel* legacy = readQuietly(fifo);
            EXPECT_EQ(modelDifference(legacy, file), "");
            kelDestroy(legacy);
        }
    }

    // A pipe, named as /dev/stdin names one.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string pipePath = "/proc/self/fd/" + std::to_string(ends[0]);
    std::thread writer([&] {
        const std::string text = CUBE_OBJ;
        ssize_t put = write(ends[1], text.data(), text.size());
        (void)put;
        close(ends[1]);
    });
    {
        testing::internal::CaptureStdout();
        Load load(pipePath, 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(load.result, KEL_OK);
        // Libraries are looked up beside the pipe, where there are none.
        EXPECT_EQ(load.model->vertexcount, file->vertexcount);
        EXPECT_EQ(load.model->trianglecount, file->trianglecount);
    }
    writer.join();
    close(ends[0]);
    kelDestroy(file);
}

TEST(Load, FailsCleanlyAtEveryAllocationFromAFifo)
{
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    dir.write("m.mtl", CUBE_MTL);
    KelModel* expected = readQuietly(dir.write("m.obj", CUBE_OBJ));
    const std::string fifo = dir.file("fifo.obj");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    failEveryAllocation(fifo, 1, expected, CUBE_OBJ);
    kelDestroy(expected);
}

TEST(Load, StopsReadingAStreamAtItsLimit)
{
    signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const std::string fifo = dir.file("fifo.obj");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    kelSetStreamLimitForTesting(100000);
    {
        Feeder feeder(fifo, longObj());
        Load load(fifo);
        EXPECT_EQ(load.result, KEL_ERROR_LIMIT);
        EXPECT_EQ(load.model, nullptr);
        EXPECT_EQ(load.messages.text, "E kelLoadOBJ() failed: " + fifo + ": more than 100000 bytes from a pipe.\n");
    }
    kelSetStreamLimitForTesting(0);
}

TEST(Load, WarnsAboutLibrariesThatAreNoFileThatCanBeRead)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("folder"));
    std::string up;
    for (const char c : dir.file(""))
        if (c == '/')
            up += "../";
    symlink("/dev/zero", dir.file("zero").c_str());
    // A FIFO that nobody writes is refused at once, as a device is, rather
    // than waited for.
    ASSERT_EQ(mkfifo(dir.file("fifo.mtl").c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"folder", "is a directory"},
        {up + "dev/urandom", "is not a regular file"},
        {"zero", "is not a regular file"},
        {"fifo.mtl", "is not a regular file"},
        {"missing.mtl", "No such file or directory"},
    };
    for (const auto& [name, cause] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.write("m.obj", "v 0 0 0\nmtllib " + name + "\nusemtl default\n");
        Load load(path);
        ASSERT_EQ(load.result, KEL_OK);
        EXPECT_EQ(load.messages.text, "W kelLoadOBJ() warning: " + path + ":2: can't open material file \"" +
                                          dir.file("") + name + "\": " + cause + ".\n");
        // The built-in material stays, and the lookup finds it.
        ASSERT_EQ(load.model->materialcount, 1u);
        EXPECT_STREQ(load.model->materials[0].name, "default");
        EXPECT_STREQ(load.model->mtllib, name.c_str());
    }
}

// The warnings of names that can name nothing, word for word, and the NUL
// byte shown as \0 with what follows it.
TEST(Load, WarnsAboutNamesThatNameNothing)
{
    TempDir dir;
    dir.write("m.mtl", CUBE_MTL);
    const std::string obj = std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\n"
                                        "mtllib m.mtl\n"
                                        "mtllib lib/\n"
                                        "mtllib m.mtl\0.x\n"
                                        "f 1/1/1 2/2/2 3/3/3\n"
                                        "usemtl red\0er\n"
                                        "f 1 2 3\n",
                                        107);
    const std::string path = dir.write("m.obj", obj);
    Load load(path);
    ASSERT_EQ(load.result, KEL_OK);
    EXPECT_EQ(load.messages.text, "W kelLoadOBJ() warning: " + path +
                                      ":5: material library \"lib/\" names no file; skipped.\n"
                                      "W kelLoadOBJ() warning: " +
                                      path +
                                      ":6: material library \"m.mtl\\0.x\" holds a NUL byte; skipped.\n"
                                      "W kelLoadOBJ() warning: " +
                                      path +
                                      ":7: face with texture coordinate and normal indices but no vt or vn "
                                      "lines; kept without them.\n"
                                      "W kelLoadOBJ() warning: " +
                                      path + ":8: can't find material \"red\\0er\".\n");
    EXPECT_STREQ(load.model->mtllib, "m.mtl");
    ASSERT_EQ(load.model->trianglecount, 2u);
    EXPECT_EQ(load.model->triangles[1].material, 0u) << "red\\0er is not red";

    const std::string token("v 0 0 0\nvx\0yz 1\n", 16);
    Load unknown(token, nullptr);
    EXPECT_EQ(unknown.result, KEL_ERROR_SYNTAX);
    EXPECT_EQ(unknown.messages.text, "E kelLoadOBJ() failed: (memory):2: unknown token \"vx\\0yz\".\n");

    Load smoothing(std::string("v 0 0 0\ns 1\0x\n", 14), nullptr);
    EXPECT_EQ(smoothing.messages.text,
              "W kelLoadOBJ() warning: (memory):2: smoothing group \"1\\0x\" is neither a number nor off; skipped.\n");
}

// A blank "mtllib" line, or one that names a folder, leaves the model
// without a library name, so that it can be saved.
TEST(Load, AModelWithALibraryLineThatNamesNoFileCanBeSaved)
{
    TempDir dir;
    dir.write("m.mtl", CUBE_MTL);
    std::filesystem::create_directories(dir.file("out"));
    const std::pair<std::string, std::string> cases[] = {
        {"mtllib\n", "W kelSaveOBJ() warning: material output requested with no materials defined.\n"},
        {"mtllib m.mtl\nmtllib sub/\n", ""},
    };
    for (const auto& [lines, warnings] : cases) {
        SCOPED_TRACE(lines);
        const std::string path = dir.write("m.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\n" + lines + "f 1 2 3\n");
        Load load(path);
        ASSERT_EQ(load.result, KEL_OK);
        Messages messages;
        KelSaveOptions options{};
        options.message = Messages::collect;
        options.user = &messages;
        EXPECT_EQ(kelSaveOBJ(load.model, dir.file("out/saved.obj").c_str(), KEL_MATERIAL, &options), KEL_OK);
        EXPECT_EQ(messages.text, warnings);
    }
    EXPECT_NE(kelreader::slurp(dir.file("out/m.mtl")).find("newmtl red"), std::string::npos)
        << "the library named before";
}

// ---- memory ------------------------------------------------------------------------

TEST(LoadMemory, GivesTheModelOfTheSameBytesInAFile)
{
    TempDir dir;
    dir.write("m.mtl", CUBE_MTL);
    const std::string slashed = dir.file("");
    const std::string folder = slashed.substr(0, slashed.size() - 1);
    for (std::string text :
         {std::string(CUBE_OBJ), std::string(CUBE_OBJ) + "g last", std::string("\xEF\xBB\xBF") + CUBE_OBJ,
          std::string(CUBE_OBJ) + "g x\\\n", std::string("")}) {
        SCOPED_TRACE(text);
        const std::string path = dir.write("m.obj", text);
        Load file(path);
        Load memory(text, folder.c_str());
        ASSERT_EQ(file.result, KEL_OK);
        ASSERT_EQ(memory.result, KEL_OK);
        EXPECT_EQ(modelDifference(memory.model, file.model), "");
        std::string expected = file.messages.text;
        for (size_t at; (at = expected.find(path)) != std::string::npos;)
            expected.replace(at, path.size(), "(memory)");
        EXPECT_EQ(memory.messages.text, expected);
        EXPECT_EQ(memory.model->path, folder + "/");
    }
}

// The folder "" is the current one: names are looked up as they stand.
TEST(LoadMemory, LooksUpLibrariesAsTheyStandInTheFolderThatIsEmpty)
{
    Load load(std::string("mtllib missing.mtl\nv 0 0 0\n"), "");
    ASSERT_EQ(load.result, KEL_OK);
    EXPECT_STREQ(load.model->path, "");
    EXPECT_EQ(load.messages.text, "W kelLoadOBJ() warning: (memory):1: can't open material file \"missing.mtl\": "
                                  "No such file or directory.\n");
}

TEST(LoadMemory, ReadsNoLibrariesWithoutAFolder)
{
    Load load(std::string(CUBE_OBJ), nullptr);
    ASSERT_EQ(load.result, KEL_OK);
    EXPECT_STREQ(load.model->mtllib, "m.mtl");
    EXPECT_EQ(load.model->materials, nullptr);
    EXPECT_STREQ(load.model->path, "");
    EXPECT_EQ(load.messages.text, "W kelLoadOBJ() warning: (memory):10: can't find material \"red\".\n"
                                  "W kelLoadOBJ() warning: (memory):12: face with an index out of range skipped.\n"
                                  "W kelLoadOBJ() warning: (memory):13: can't find material \"blue\".\n");
}

// ---- the same models as kelReadOBJ ---------------------------------------------------

// Every file both readers accept, read by both and, for kelLoadOBJ, at
// several thread counts, mapped (with the same messages) and from memory:
// the same model. kelLoadOBJ skips faces of fewer than three readable
// references, which kelReadOBJ reads as its corners repeated: for a file
// with such a face every load gives the model of the first.
void expectBothReadersAgree(const std::string& path)
{
    if (kelreader::readWouldExit(path))
        return;
    KelModel* legacy = readQuietly(path);
    {
        Load first(path, 1);
        if (first.result == KEL_OK &&
            first.messages.text.find("face with fewer than three readable references") != std::string::npos) {
            kelDestroy(legacy);
            legacy = first.model;
            first.model = nullptr;
        }
    }
    for (uint32_t threads : {1u, 2u, 0u}) {
        Load load(path, threads);
        ASSERT_EQ(load.result, KEL_OK) << path;
        EXPECT_EQ(modelDifference(load.model, legacy), "") << path << " with " << threads << " threads";
        Load mapped(path, threads, KEL_LOAD_MAP);
        ASSERT_EQ(mapped.result, KEL_OK) << path;
        EXPECT_EQ(modelDifference(mapped.model, legacy), "") << path << " mapped, with " << threads << " threads";
        EXPECT_EQ(mapped.messages.text, load.messages.text) << path << " mapped";
    }
    const std::string text = kelreader::slurp(path);
    const std::string folder = path.substr(0, path.rfind('/'));
    Load memory(text, folder.c_str());
    ASSERT_EQ(memory.result, KEL_OK);
    KelModel* model = memory.model;
    // Only the path differs.
    std::free(model->path);
    model->path = kelcore::kelCopyString(legacy->path);
    EXPECT_EQ(modelDifference(model, legacy), "") << path << " from memory";
    kelDestroy(legacy);
}

TEST(Differential, FixturesAndAssimpModels)
{
    std::vector<std::string> files;
    for (const char* folder : {KEL_TEST_DATA "/reader", "/usr/share/assimp/models/OBJ"})
        if (std::filesystem::is_directory(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().extension() == ".obj")
                    files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    EXPECT_GE(files.size(), 2u);
    for (const std::string& path : files)
        expectBothReadersAgree(path);
}

TEST(Differential, FuzzCorpus)
{
    TempDir dir;
    size_t inputs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KEL_TEST_DATA "/reader/fuzz")) {
        if (!entry.is_regular_file())
            continue;
        const std::string input = kelreader::slurp(entry.path().string());
        const size_t split = input.find('\0');
        std::filesystem::remove(dir.file("m.mtl"));
        if (split != std::string::npos)
            dir.write("m.mtl", input.substr(split + 1));
        expectBothReadersAgree(dir.write("f.obj", input.substr(0, split)));
        inputs++;
    }
    EXPECT_GT(inputs, 0u);
}

}  // namespace
