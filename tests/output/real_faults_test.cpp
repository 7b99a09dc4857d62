// Files that stay whole: kelWriteOBJ and kelSaveOBJ on real faults (a full
// tmpfs, the full device, a library path that is a folder, a folder the
// user may not write) leave the files that were there byte for byte and no
// temporary file, and say which file failed and why; on success they
// replace a file through its links, keep its permission bits, and write a
// device, a FIFO or a redirected standard output in place.
//
// Every fault here is a real one, made by the machine (a tmpfs mounted
// small, /dev/full, permissions, a user who is not root); the faults that
// only a test can make (a rename or a sync that fails, a disk without hard
// links) are injected_faults_test.cpp's.
#include "fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace {

const std::string GOLDEN = KEL_TEST_DATA "/output/";

// Bigger than the 1 MiB file system of the full-disk case, whatever the
// number format: each vertex line takes more than 20 bytes.
constexpr uint32_t BIG_VERTEX_COUNT = 60000;

// The sample model with BIG_VERTEX_COUNT vertices and other colours, so
// that neither of its files equals the good ones already in place.
KelModel* bigModel()
{
    KelModel* model = fixtureSampleModel();
    std::free(model->vertices);
    model->vertexcount = BIG_VERTEX_COUNT;
    model->vertices = static_cast<float*>(std::calloc(3 * size_t(BIG_VERTEX_COUNT + 1), sizeof(float)));
    for (size_t i = 3; i < 3 * size_t(BIG_VERTEX_COUNT + 1); i++)
        model->vertices[i] = float(i) * 0.001f;
    model->materials[1].diffuse[1] = 0.5f;
    return model;
}

// The good files a test puts in place before it fails a write.
void writeGoodFiles(const std::string& obj)
{
    ModelPtr model(fixtureSampleModel());
    const ChildRun run = fixtureRunInChild([&] { kelWriteOBJ(model.get(), obj.c_str(), KEL_MATERIAL); });
    ASSERT_EQ(run.status, 0) << run.err;
}

// Every regular file under `dir` with its content.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().string()] = fixtureReadFile(entry.path().string());
    return files;
}

// Drops to the user nobody for the rest of the (child) process, when the
// process runs as root.
void becomeNobody()
{
    if (geteuid() != 0)
        return;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || setgroups(0, nullptr) != 0 || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
        _exit(97);
}

// A tmpfs of 1 MiB on `dir`, unmounted again when the object goes away.
struct SmallTmpfs {
    explicit SmallTmpfs(const std::string& dir) : path(dir)
    {
        std::filesystem::create_directory(dir);
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
        cause = mounted ? 0 : errno;
    }
    ~SmallTmpfs()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    std::string path;
    bool mounted;
    int cause;
};

struct Failure {
    const char* name;
    uint32_t mode;
    bool big;                  // write bigModel() rather than the sample
    bool nobody;               // write as a user who is not root
    std::string obj;           // relative to the scratch folder
    std::string writeMessage;  // kelWriteOBJ's, with "@" for the scratch folder
    KelResult result;          // kelSaveOBJ's
    std::string saveMessage;   // kelSaveOBJ's, with "@" for the scratch folder
};

std::string inDir(std::string text, const std::string& dir)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, dir);
    return text;
}

// Runs kelWriteOBJ and kelSaveOBJ on the prepared folder and checks what
// each says, how it ends, and that every file in the folder is as it was.
void expectFailure(
    const Failure& c, const std::string& dir, const std::function<void()>& recheck = [] {})
{
    const std::map<std::string, std::string> before = snapshot(dir);
    const std::set<std::string> names = fixtureListDir(dir);
    const std::string obj = dir + "/" + c.obj;
    ModelPtr model(c.big ? bigModel() : fixtureSampleModel());

    const ChildRun written = fixtureRunInChild([&] {
        if (c.nobody)
            becomeNobody();
        kelWriteOBJ(model.get(), obj.c_str(), c.mode);
    });
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.err, inDir(c.writeMessage, dir));
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_EQ(fixtureListDir(dir), names);
    recheck();

    const ChildRun saved = fixtureRunInChild([&] {
        if (c.nobody)
            becomeNobody();
        _exit(kelSaveOBJ(model.get(), obj.c_str(), c.mode, nullptr));
    });
    EXPECT_EQ(saved.status, int(c.result));
    EXPECT_EQ(saved.err, inDir(c.saveMessage, dir));
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_EQ(fixtureListDir(dir), names);
    recheck();
}

TEST(SafeWrite, FullFileSystemKeepsTheGoodFiles)
{
    ScratchDir dir;
    SmallTmpfs disk(dir.file("disk"));
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk.cause);
    writeGoodFiles(dir.file("disk/out.obj"));
    ASSERT_TRUE(fixtureFileExists(dir.file("disk/sample.mtl")));
    expectFailure({"full tmpfs", KEL_MATERIAL, true, false, "disk/out.obj",
                   "kelWriteOBJ() failed: can't write file \"@/disk/out.obj\": No space left on device.\n",
                   KEL_ERROR_WRITE,
                   "kelSaveOBJ() failed: can't write file \"@/disk/out.obj\": No space left on device.\n"},
                  dir.path);
}

// The full device (c 1 7), made in the scratch folder: every write fails
// with ENOSPC. As the OBJ file it is written in place; as the library it
// fails the save before the good OBJ file is touched.
TEST(SafeWrite, FullDeviceIsWrittenInPlaceAndEveryWriteChecked)
{
    ScratchDir dir;
    if (mknod(dir.file("full.obj").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    ASSERT_EQ(mknod(dir.file("sample.mtl").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    auto stillDevices = [&] {
        for (const char* name : {"full.obj", "sample.mtl"}) {
            struct stat info;
            ASSERT_EQ(stat(dir.file(name).c_str(), &info), 0);
            EXPECT_TRUE(S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 7)) << name;
        }
    };
    expectFailure({"full device as the OBJ file", KEL_NONE, false, false, "full.obj",
                   "kelWriteOBJ() failed: can't write file \"@/full.obj\": No space left on device.\n", KEL_ERROR_WRITE,
                   "kelSaveOBJ() failed: can't write file \"@/full.obj\": No space left on device.\n"},
                  dir.path, stillDevices);

    fixtureWriteFile(dir.file("out.obj"), fixtureReadFile(GOLDEN + "sample-none.obj"));
    expectFailure({"full device as the library", KEL_MATERIAL, false, false, "out.obj",
                   "kelWriteMTL() failed: can't write file \"@/sample.mtl\": No space left on device.\n",
                   KEL_ERROR_WRITE,
                   "kelSaveOBJ() failed: can't write file \"@/sample.mtl\": No space left on device.\n"},
                  dir.path, stillDevices);
}

TEST(SafeWrite, UnopenableFilesLeaveEverythingAsItWas)
{
    ScratchDir dir;
    writeGoodFiles(dir.file("out.obj"));
    std::filesystem::remove(dir.file("sample.mtl"));
    std::filesystem::create_directory(dir.file("sample.mtl"));
    expectFailure({"library is a folder", KEL_MATERIAL, false, false, "out.obj",
                   "kelWriteMTL() failed: can't open file \"@/sample.mtl\".\n", KEL_ERROR_OPEN,
                   "kelSaveOBJ() failed: can't open file \"@/sample.mtl\" to write: Is a directory.\n"},
                  dir.path);
    expectFailure({"OBJ file is a folder", KEL_NONE, false, false, "sample.mtl",
                   "kelWriteOBJ() failed: can't open file \"@/sample.mtl\" to write.\n", KEL_ERROR_OPEN,
                   "kelSaveOBJ() failed: can't open file \"@/sample.mtl\" to write: Is a directory.\n"},
                  dir.path);
    ModelPtr model(fixtureSampleModel());
    testing::internal::CaptureStderr();
    EXPECT_EQ(kelSaveOBJ(model.get(), "", KEL_NONE, nullptr), KEL_ERROR_OPEN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelSaveOBJ() failed: can't open file \"\" to write: No such file or directory.\n");
    expectFailure({"missing folder", KEL_NONE, false, false, "no/such/dir.obj",
                   "kelWriteOBJ() failed: can't open file \"@/no/such/dir.obj\" to write.\n", KEL_ERROR_OPEN,
                   "kelSaveOBJ() failed: can't open file \"@/no/such/dir.obj\" to write: No such file or directory.\n"},
                  dir.path);
}

// A folder that only root may write, holding a file that anyone may write:
// replacing the file needs a new file in the folder, which nobody may make.
TEST(SafeWrite, ReadOnlyFolderForAUserWhoIsNotRoot)
{
    ScratchDir dir;
    if (geteuid() == 0 && !getpwnam("nobody"))
        GTEST_SKIP() << "no user nobody to write as";
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    std::filesystem::create_directory(dir.file("locked"));
    fixtureWriteFile(dir.file("locked/out.obj"), fixtureReadFile(GOLDEN + "sample-none.obj"));
    ASSERT_EQ(chmod(dir.file("locked/out.obj").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
    expectFailure({"read-only folder", KEL_NONE, false, true, "locked/out.obj",
                   "kelWriteOBJ() failed: can't open file \"@/locked/out.obj\" to write.\n", KEL_ERROR_OPEN,
                   "kelSaveOBJ() failed: can't open file \"@/locked/out.obj\" to write: Permission denied.\n"},
                  dir.path);
    chmod(dir.file("locked").c_str(), 0755);
}

// ---- replacing files that can be replaced ------------------------------------

void writeSample(const std::string& path, uint32_t mode = KEL_NONE)
{
    ModelPtr model(fixtureSampleModel());
    kelWriteOBJ(model.get(), path.c_str(), mode);
}

mode_t permissions(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(SafeWrite, ExistingFilesKeepTheirPermissionsAndNewOnesFollowTheUmask)
{
    ScratchDir dir;
    fixtureWriteFile(dir.file("old.obj"), "old\n");
    fixtureWriteFile(dir.file("sample.mtl"), "old\n");
    ASSERT_EQ(chmod(dir.file("old.obj").c_str(), 0640), 0);
    ASSERT_EQ(chmod(dir.file("sample.mtl").c_str(), 0604), 0);
    writeSample(dir.file("old.obj"), KEL_MATERIAL);
    EXPECT_EQ(fixtureReadFile(dir.file("old.obj")), fixtureReadFile(GOLDEN + "sample-material.obj"));
    EXPECT_EQ(fixtureReadFile(dir.file("sample.mtl")), fixtureReadFile(GOLDEN + "sample.mtl"));
    EXPECT_EQ(permissions(dir.file("old.obj")), 0640u);
    EXPECT_EQ(permissions(dir.file("sample.mtl")), 0604u);

    const mode_t previous = umask(027);
    writeSample(dir.file("new.obj"));
    umask(previous);
    EXPECT_EQ(permissions(dir.file("new.obj")), 0640u);
    EXPECT_EQ(fixtureListDir(dir.path), (std::set<std::string>{"old.obj", "sample.mtl", "new.obj"}));
}

TEST(SafeWrite, SymbolicLinksKeepPointingAtTheNewContents)
{
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("real/deeper"));
    fixtureWriteFile(dir.file("real/deeper/target.obj"), "old\n");
    // A relative link to a relative link, and a link to a file not there yet.
    std::filesystem::create_symlink("deeper/target.obj", dir.file("real/hop.obj"));
    std::filesystem::create_symlink("real/hop.obj", dir.file("link.obj"));
    std::filesystem::create_symlink(dir.file("real/fresh.obj"), dir.file("dangling.obj"));

    writeSample(dir.file("link.obj"));
    writeSample(dir.file("dangling.obj"));
    const std::string expected = fixtureReadFile(GOLDEN + "sample-none.obj");
    EXPECT_EQ(fixtureReadFile(dir.file("real/deeper/target.obj")), expected);
    EXPECT_EQ(fixtureReadFile(dir.file("real/fresh.obj")), expected);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.obj")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("real/hop.obj")));
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("link.obj")), "real/hop.obj");
    EXPECT_EQ(fixtureListDir(dir.file("real")), (std::set<std::string>{"deeper", "hop.obj", "fresh.obj"}));
    EXPECT_EQ(fixtureListDir(dir.file("real/deeper")), std::set<std::string>{"target.obj"});

    // Links that go round cannot be opened.
    std::filesystem::create_symlink("round2.obj", dir.file("round1.obj"));
    std::filesystem::create_symlink("round1.obj", dir.file("round2.obj"));
    ModelPtr model(fixtureSampleModel());
    EXPECT_EQ(kelSaveOBJ(model.get(), dir.file("round1.obj").c_str(), KEL_NONE, nullptr), KEL_ERROR_OPEN);
}

TEST(SafeWrite, FifoIsWrittenInPlace)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.obj").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = fixtureReadFile(dir.file("pipe.obj")); });
    writeSample(dir.file("pipe.obj"));
    reader.join();
    EXPECT_EQ(received, fixtureReadFile(GOLDEN + "sample-none.obj"));
    EXPECT_EQ(fixtureListDir(dir.path), std::set<std::string>{"pipe.obj"});
}

// /dev/stdout names the process's descriptor 1: redirected to a file, the
// file is written through it, not replaced by a new file of its name (the
// shell's descriptor would then point at a file no longer there). The
// test names the descriptor through a link of its own to /proc/self/fd/1,
// as /dev/stdout is one: a writer that replaced the name it is given
// would replace that link, never the machine's /dev/stdout.
TEST(SafeWrite, RedirectedStandardOutputIsWrittenInPlace)
{
    ScratchDir dir;
    const std::string file = dir.file("stdout.obj");
    fixtureWriteFile(file, "");
    ASSERT_EQ(symlink("/proc/self/fd/1", dir.file("stdout").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const ChildRun run = fixtureRunInChild([&] {
        dup2(open(file.c_str(), O_WRONLY), 1);
        writeSample(dir.file("stdout"));
    });
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fixtureReadFile(file), fixtureReadFile(GOLDEN + "sample-none.obj"));
    EXPECT_EQ(fixtureListDir(dir.path), (std::set<std::string>{"stdout", "stdout.obj"}));
    struct stat link;
    EXPECT_TRUE(lstat(dir.file("stdout").c_str(), &link) == 0 && S_ISLNK(link.st_mode));
}

}  // namespace
