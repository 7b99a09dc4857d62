// How a save puts its files in place, on the faults a real disk gives:
// renames and links that fail, file systems without hard links or unnamed
// files (as FAT and some network mounts are), a folder that cannot be
// synced, a file size limit, and a process killed while it writes. Each
// leaves the old OBJ file and its library byte for byte, together, and no
// temporary file. And a target that is no regular file gets no library
// beside it.
//
// The faults are injected by this program's own rename, renameat2, link,
// linkat, open and fsync, which stand before the C library's in the link
// and pass every call through to it unless a fault is armed. The faults a
// real file system makes by itself (full, read-only, links, devices) are
// real_faults_test.cpp's.
#include "fixture.h"
#include "write/safe_file.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Faults {
    bool noUnnamed = false;        // open(O_TMPFILE) fails with EOPNOTSUPP
    bool noLinks = false;          // link and linkat fail with EPERM, as on FAT
    bool noExchange = false;       // renameat2(RENAME_EXCHANGE) fails with EINVAL
    std::string renameInto;        // renames onto this path fail ...
    int renameError = 0;           // ... with this error ...
    int renameFailures = 0;        // ... this many times
    int nameError = 0;             // linking an unnamed file to a name fails with this
    int folderSyncError = 0;       // fsync of a folder fails with this
    std::vector<std::string> log;  // "rename NAME", "exchange NAME", "sync file", "sync folder"
};
Faults faults;

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::string leaf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool failRenameInto(const char* path)
{
    if (faults.renameFailures == 0 || faults.renameInto != path)
        return false;
    faults.renameFailures--;
    errno = faults.renameError;
    return true;
}

int openWith(const char* name, const char* path, int flags, mode_t mode)
{
    if (faults.noUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to)
{
    faults.log.push_back("rename " + leaf(to));
    if (failRenameInto(to))
        return -1;
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    if (flags & RENAME_EXCHANGE) {
        faults.log.push_back("exchange " + leaf(to));
        if (faults.noExchange) {
            errno = EINVAL;
            return -1;
        }
    } else {
        faults.log.push_back("rename " + leaf(to));
    }
    return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to, flags);
}

extern "C" int link(const char* from, const char* to)
{
    if (faults.noLinks) {
        errno = EPERM;
        return -1;
    }
    return real<int (*)(const char*, const char*)>("link")(from, to);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    if (faults.noLinks || faults.nameError) {
        errno = faults.noLinks ? EPERM : faults.nameError;
        return -1;
    }
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from, toDir, to, flags);
}

extern "C" int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openWith("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openWith("open64", path, flags, mode);
}

extern "C" int fsync(int fd)
{
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        faults.log.push_back("sync file");
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        faults.log.push_back("sync folder");
        if (faults.folderSyncError) {
            errno = faults.folderSyncError;
            return -1;
        }
    }
    return real<int (*)(int)>("fsync")(fd);
}

namespace {

const std::string GOLDEN = KEL_TEST_DATA "/output/";

// The file systems whose lacks the writer meets.
struct Disk {
    const char* name;
    bool noUnnamed, noLinks, noExchange;
};
const Disk DISKS[] = {
    {"ext4", false, false, false},  // unnamed files and hard links
    {"no unnamed files", true, false, false},
    {"vfat", true, true, false},  // no hard links, names exchanged
    {"exfat", true, true, true},  // neither: the old file moved aside
};

void arm(const Disk& disk)
{
    faults = Faults{};
    faults.noUnnamed = disk.noUnnamed;
    faults.noLinks = disk.noLinks;
    faults.noExchange = disk.noExchange;
}

// The sample with `vertices` vertices and another red, so that neither of
// its files equals the sample's.
KelModel* otherModel(uint32_t vertices = 5)
{
    KelModel* model = fixtureSampleModel();
    if (vertices != model->vertexcount) {
        std::free(model->vertices);
        model->vertexcount = vertices;
        model->vertices = static_cast<float*>(std::calloc(3 * size_t(vertices + 1), sizeof(float)));
        for (size_t i = 3; i < 3 * size_t(vertices + 1); i++)
            model->vertices[i] = float(i) * 1.0001e-3f;
    }
    model->materials[1].diffuse[0] = 0.5f;
    return model;
}

// Every file in `dir` (not below it) with its content.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : fixtureListDir(dir))
        files[name] = fixtureReadFile(dir + "/" + name);
    return files;
}

// The sample's OBJ file and library in `dir`, saved with nothing armed.
std::map<std::string, std::string> putOldFiles(const std::string& dir)
{
    faults = Faults{};
    ModelPtr model(fixtureSampleModel());
    EXPECT_EQ(kelSaveOBJ(model.get(), (dir + "/out.obj").c_str(), KEL_MATERIAL, nullptr), KEL_OK);
    return snapshot(dir);
}

// What putOldFiles puts in place: the sample saved with KEL_MATERIAL.
std::map<std::string, std::string> samplePair()
{
    ScratchDir dir;
    return putOldFiles(dir.path);
}

std::string saveMessage(const KelModel* model, const std::string& obj, KelResult expected,
                        const KelSaveOptions* options = nullptr)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(kelSaveOBJ(model, obj.c_str(), KEL_MATERIAL, options), expected);
    return testing::internal::GetCapturedStderr();
}

size_t indexOf(const std::vector<std::string>& log, const std::string& entry)
{
    for (size_t i = log.size(); i-- > 0;)
        if (log[i] == entry)
            return i;
    return SIZE_MAX;
}

TEST(Commit, EveryDiskReplacesBothFilesAndSyncsTheFolderAfterTheRenames)
{
    for (const Disk& disk : DISKS) {
        SCOPED_TRACE(disk.name);
        ScratchDir dir;
        putOldFiles(dir.path);
        arm(disk);
        ModelPtr model(fixtureSampleModel());
        ModelPtr other(otherModel());
        EXPECT_EQ(saveMessage(other.get(), dir.file("out.obj"), KEL_OK), "");
        EXPECT_NE(snapshot(dir.path), samplePair());
        arm(disk);
        EXPECT_EQ(saveMessage(model.get(), dir.file("out.obj"), KEL_OK), "");
        EXPECT_EQ(snapshot(dir.path), samplePair());
        const size_t objRename = indexOf(faults.log, "rename out.obj");
        ASSERT_NE(objRename, SIZE_MAX);
        const size_t sync = indexOf(faults.log, "sync folder");
        EXPECT_TRUE(sync != SIZE_MAX && sync > objRename) << "the folder is not synced after the renames";
        // Both files reach the disk before either takes its name.
        const size_t firstRename = std::min(indexOf(faults.log, "rename out.obj"),
                                            indexOf(faults.log, "rename sample.mtl"));
        EXPECT_EQ(std::count(faults.log.begin(), faults.log.begin() + long(firstRename), "sync file"), 2)
            << "a file is renamed before it is synced";
    }
}

// The library is replaced before the OBJ file; when the OBJ file's rename
// (or the library's, or the naming of the OBJ file's unnamed file) then
// fails, the old library comes back from its second name, made without a
// hard link where the disk has none.
TEST(Commit, FailedRenameOrLinkLeavesTheOldPairOnEveryDisk)
{
    struct Fault {
        const char* name;
        const char* file;  // whose rename fails; NULL: the naming of the unnamed files
        int error;
        const char* named;  // the file the message names
    };
    const Fault FAULTS[] = {
        {"the OBJ file's rename", "out.obj", EIO, "out.obj"},
        {"the library's rename", "sample.mtl", EACCES, "sample.mtl"},
        {"naming the unnamed files", nullptr, ENOSPC, "sample.mtl"},
    };
    for (const Disk& disk : DISKS)
        for (const Fault& fault : FAULTS) {
            // Without unnamed files nothing is named; where the names are
            // exchanged, the library is never renamed over.
            if ((!fault.file && disk.noUnnamed) ||
                (fault.file && std::strcmp(fault.file, "sample.mtl") == 0 && disk.noLinks && !disk.noExchange))
                continue;
            SCOPED_TRACE(std::string(disk.name) + ", " + fault.name);
            ScratchDir dir;
            const std::map<std::string, std::string> before = putOldFiles(dir.path);
            arm(disk);
            if (fault.file) {
                faults.renameInto = dir.file(fault.file);
                faults.renameError = fault.error;
                faults.renameFailures = 1;
            } else {
                faults.nameError = fault.error;
            }
            ModelPtr model(otherModel());
            EXPECT_EQ(saveMessage(model.get(), dir.file("out.obj"), KEL_ERROR_WRITE),
                      "kelSaveOBJ() failed: can't write file \"" + dir.file(fault.named) +
                          "\": " + std::strerror(fault.error) + ".\n");
            EXPECT_EQ(snapshot(dir.path), before);
        }
}

// kelWriteOBJ shares the writer: the same fault ends the process with its
// own message, the old pair in place.
TEST(Commit, FailedRenameEndsKelWriteOBJWithTheOldPairInPlace)
{
    ScratchDir dir;
    const std::map<std::string, std::string> before = putOldFiles(dir.path);
    arm(DISKS[3]);
    faults.renameInto = dir.file("out.obj");
    faults.renameError = EIO;
    faults.renameFailures = 1;
    ModelPtr model(otherModel());
    const ChildRun run = fixtureRunInChild(
        [&] { kelWriteOBJ(model.get(), dir.file("out.obj").c_str(), KEL_MATERIAL); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelWriteOBJ() failed: can't write file \"" + dir.file("out.obj") + "\": Input/output error.\n");
    EXPECT_EQ(snapshot(dir.path), before);
}

TEST(Commit, NewPairIsRemovedWhenTheOBJFileCannotTakeItsPlace)
{
    for (const Disk& disk : DISKS) {
        SCOPED_TRACE(disk.name);
        ScratchDir dir;
        arm(disk);
        faults.renameInto = dir.file("out.obj");
        faults.renameError = EIO;
        faults.renameFailures = 1;
        ModelPtr model(otherModel());
        saveMessage(model.get(), dir.file("out.obj"), KEL_ERROR_WRITE);
        EXPECT_EQ(fixtureListDir(dir.path), std::set<std::string>{});
    }
}

// The folder's sync is the last step: when it fails the new files are in
// place (the one failure that leaves them, as kel.h says), with no
// temporary file, and the save is not reported as done.
TEST(Commit, FolderThatCannotBeSyncedFailsTheSave)
{
    ScratchDir dir;
    putOldFiles(dir.path);
    arm(DISKS[0]);
    faults.folderSyncError = EIO;
    ModelPtr model(fixtureSampleModel());
    EXPECT_EQ(saveMessage(model.get(), dir.file("out.obj"), KEL_ERROR_WRITE),
              "kelSaveOBJ() failed: can't write file \"" + dir.file("sample.mtl") + "\": Input/output error.\n");
    EXPECT_EQ(fixtureListDir(dir.path), (std::set<std::string>{"out.obj", "sample.mtl"}));
    // A file system that cannot sync folders at all is taken at its word.
    faults.folderSyncError = EINVAL;
    EXPECT_EQ(saveMessage(model.get(), dir.file("out.obj"), KEL_OK), "");
}

// ---- limits and kills -------------------------------------------------------------

constexpr uint32_t BIG_VERTICES = 400000;  // about 12 MB of OBJ text

// Under `ulimit -f` with SIGXFSZ ignored, the write that passes the limit
// fails with EFBIG and is reported; with the signal's default the process
// dies of it, and leaves nothing behind.
TEST(Commit, FileSizeLimitIsReportedOrKillsWithoutATrace)
{
    ScratchDir dir;
    const std::map<std::string, std::string> before = putOldFiles(dir.path);
    ModelPtr model(otherModel(BIG_VERTICES));
    for (const Disk& disk : {DISKS[0], DISKS[1]}) {
        SCOPED_TRACE(disk.name);
        arm(disk);
        const ChildRun ignored = fixtureRunInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1 << 20, 1 << 20};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(kelSaveOBJ(model.get(), dir.file("out.obj").c_str(), KEL_MATERIAL, nullptr));
        });
        EXPECT_EQ(ignored.status, KEL_ERROR_WRITE);
        EXPECT_EQ(ignored.err,
                  "kelSaveOBJ() failed: can't write file \"" + dir.file("out.obj") + "\": File too large.\n");
        EXPECT_EQ(snapshot(dir.path), before);
    }
    arm(DISKS[0]);
    const ChildRun killed = fixtureRunInChild([&] {
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        kelWriteOBJ(model.get(), dir.file("out.obj").c_str(), KEL_MATERIAL);
    });
    EXPECT_EQ(killed.status, 128 + SIGXFSZ);
    EXPECT_EQ(snapshot(dir.path), before);
}

// A child that saves the big model and stops, SIGKILLed, at the progress
// call `at` (SIZE_MAX: the last, once both files are complete and synced).
struct KillAt {
    size_t at;
    int ready;  // the pipe the child tells its parent on
};

int stopForTheKill(void* user, uint64_t done, uint64_t total)
{
    KillAt* kill = static_cast<KillAt*>(user);
    static size_t calls = 0;
    if (calls++ == kill->at || (kill->at == SIZE_MAX && done == total)) {
        const char byte = 1;
        if (write(kill->ready, &byte, 1) == 1)
            for (;;)
                pause();
    }
    return 0;
}

TEST(Commit, KillWhileWritingLeavesNoFile)
{
    ModelPtr model(otherModel(BIG_VERTICES));
    for (size_t at : {size_t(0), size_t(1), size_t(5), SIZE_MAX}) {
        SCOPED_TRACE("killed at progress call " + (at == SIZE_MAX ? std::string("last") : std::to_string(at)));
        ScratchDir dir;
        const std::map<std::string, std::string> before = putOldFiles(dir.path);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            KillAt plan{at, ready[1]};
            KelSaveOptions options{};
            options.progress = stopForTheKill;
            options.user = &plan;
            _exit(kelSaveOBJ(model.get(), dir.file("out.obj").c_str(), KEL_MATERIAL, &options));
        }
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the child ended before the call";
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

// A writer of many files (a glTF file with its images) closes each before
// it opens the next. Unnamed files hold their descriptors until the
// commit; past half the process's limit they are named at their close, so
// a save of more files than the limit allows still goes through whole.
TEST(Commit, ManyFilesAtOnceDoNotRunOutOfDescriptors)
{
    ScratchDir dir;
    faults = Faults{};
    const ChildRun run = fixtureRunInChild([&] {
        const int lowest = dup(0);
        close(lowest);
        const rlimit limit{rlim_t(lowest + 16), rlim_t(lowest + 16)};
        setrlimit(RLIMIT_NOFILE, &limit);
        constexpr size_t COUNT = 40;
        std::vector<kelwrite::KelSafeFile> files(COUNT);
        std::vector<kelwrite::KelSafeFile*> order;
        for (size_t i = 0; i < COUNT; i++) {
            const std::string path = dir.file("part" + std::to_string(i));
            if (!kelwrite::kelSafeOpen(&files[i], path.c_str())) {
                std::printf("open %zu: %s\n", i, std::strerror(files[i].error));
                _exit(1);
            }
            kelwrite::kelSafeWrite(&files[i], path.data(), path.size());
            if (!kelwrite::kelSafeClose(&files[i])) {
                std::printf("close %zu: %s\n", i, std::strerror(files[i].error));
                _exit(1);
            }
            order.push_back(&files[i]);
        }
        const size_t failed = kelwrite::kelSafeCommit(order.data(), COUNT);
        for (kelwrite::KelSafeFile& file : files)
            kelwrite::kelSafeDiscard(&file);
        _exit(failed == COUNT ? 0 : 2);
    });
    EXPECT_EQ(run.status, 0) << run.out;
    const std::set<std::string> names = fixtureListDir(dir.path);
    EXPECT_EQ(names.size(), 40u);
    for (const std::string& name : names)
        EXPECT_EQ(fixtureReadFile(dir.file(name)), dir.file(name));
}

// ---- targets that are no regular file ----------------------------------------------

// The null device made in the scratch folder, descriptor 1 (named through
// a link there as /dev/stdout names it) redirected into a file there, and
// a FIFO: each gets the OBJ text, "mtllib" line
// included, and no library is written into its folder unless the caller
// names one.
TEST(Commit, TargetThatIsNoRegularFileGetsNoLibraryBesideIt)
{
    ScratchDir dir;
    faults = Faults{};
    ModelPtr model(fixtureSampleModel());
    const std::string objText = samplePair()["out.obj"];
    if (mknod(dir.file("null.obj").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_EQ(saveMessage(model.get(), dir.file("null.obj"), KEL_OK), "");
        const ChildRun run = fixtureRunInChild(
            [&] { kelWriteOBJ(model.get(), dir.file("null.obj").c_str(), KEL_MATERIAL); });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(fixtureListDir(dir.path), std::set<std::string>{"null.obj"});
        std::remove(dir.file("null.obj").c_str());
    }

    ASSERT_EQ(mkfifo(dir.file("pipe.obj").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = fixtureReadFile(dir.file("pipe.obj")); });
    EXPECT_EQ(saveMessage(model.get(), dir.file("pipe.obj"), KEL_OK), "");
    reader.join();
    EXPECT_EQ(received, objText);
    EXPECT_EQ(fixtureListDir(dir.path), std::set<std::string>{"pipe.obj"});
    std::remove(dir.file("pipe.obj").c_str());

    // Descriptor 1, named as /dev/stdout names it, through the test's own
    // link to /proc/self/fd/1 (so that a fault can replace or write beside
    // nothing but that link): no library beside it.
    ASSERT_EQ(symlink("/proc/self/fd/1", dir.file("stdout").c_str()), 0);
    const std::string standardOutput = dir.file("stdout");
    const ChildRun run = fixtureRunInChild([&] {
        dup2(open(dir.file("stdout.obj").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        _exit(kelSaveOBJ(model.get(), standardOutput.c_str(), KEL_MATERIAL, nullptr));
    });
    EXPECT_EQ(run.status, KEL_OK) << run.err;
    EXPECT_EQ(fixtureReadFile(dir.file("stdout.obj")), objText);
    EXPECT_EQ(fixtureListDir(dir.path), (std::set<std::string>{"stdout", "stdout.obj"}));

    // Named by the caller, it is written where it is named, and the
    // "mtllib" line names it.
    KelSaveOptions named{};
    const std::string library = dir.file("named.mtl");
    named.library = library.c_str();
    const ChildRun namedRun = fixtureRunInChild([&] {
        dup2(open(dir.file("stdout.obj").c_str(), O_WRONLY | O_TRUNC), 1);
        _exit(kelSaveOBJ(model.get(), standardOutput.c_str(), KEL_MATERIAL, &named));
    });
    EXPECT_EQ(namedRun.status, KEL_OK) << namedRun.err;
    std::string expected = objText;
    expected.replace(expected.find("mtllib sample.mtl"), 17, "mtllib named.mtl");
    EXPECT_EQ(fixtureReadFile(dir.file("stdout.obj")), expected);
    EXPECT_EQ(fixtureReadFile(library), samplePair()["sample.mtl"]);

    // So is one for a model that names none.
    std::free(model->mtllib);
    model->mtllib = nullptr;
    std::remove(library.c_str());
    EXPECT_EQ(saveMessage(model.get(), dir.file("plain.obj"), KEL_OK, &named), "");
    EXPECT_EQ(fixtureReadFile(dir.file("plain.obj")), expected);
    EXPECT_EQ(fixtureReadFile(library), samplePair()["sample.mtl"]);
}

}  // namespace
