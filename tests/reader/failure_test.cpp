// The paths on which the readers end the process, and the checked
// preconditions, word for word. These programs run with leak detection off
// (see reader.cmake): a process that exits on purpose leaves its model.
#include "internal.h"
#include "support.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

const bool CHUNK_TESTING = kelreader::applyChunkTesting();

// A regular expression that matches exactly `text`.
std::string exactly(const std::string& text)
{
    std::string pattern = "^";
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// Runs the reader with its standard output sent to standard error, where a
// death test can compare it.
void readWithStdoutOnStderr(const std::string& path)
{
    dup2(STDERR_FILENO, STDOUT_FILENO);
    kelReadOBJ(path.c_str());
    std::fflush(stdout);
}

TEST(ReaderDeath, ObjFileThatCannotBeOpened)
{
    kelreader::TempDir dir;
    const std::string path = dir.file("missing.obj");
    EXPECT_EXIT(kelReadOBJ(path.c_str()), testing::ExitedWithCode(1),
                exactly("kelReadOBJ() failed: can't open data file \"" + path + "\".\n"));
}

TEST(ReaderDeath, MaterialLibraryThatCannotBeOpened)
{
    kelreader::TempDir dir;
    const std::string path = dir.write("m.obj", "v 0 0 0\nmtllib  /lib.mtl \n");
    // The library's name is appended to the OBJ file's directory as it is.
    EXPECT_EXIT(kelReadOBJ(path.c_str()), testing::ExitedWithCode(1),
                exactly("kelReadMTL() failed: can't open material file \"" + dir.file("") + "/lib.mtl\".\n"));
}

// Files that open but cannot be read as text are refused with their cause,
// before a byte is read: a folder, a device, and libraries that are one.
TEST(ReaderDeath, WhatIsNoFileThatCanBeRead)
{
    kelreader::TempDir dir;
    std::filesystem::create_directories(dir.file("folder"));
    EXPECT_EXIT(kelReadOBJ(dir.file("folder").c_str()), testing::ExitedWithCode(1),
                exactly("kelReadOBJ() failed: can't open data file \"" + dir.file("folder") + "\": is a directory.\n"));
    EXPECT_EXIT(kelReadOBJ("/dev/zero"), testing::ExitedWithCode(1),
                exactly("kelReadOBJ() failed: can't open data file \"/dev/zero\": is not a regular file.\n"));
    symlink("/dev/urandom", dir.file("random.mtl").c_str());
    ASSERT_EQ(mkfifo(dir.file("fifo.mtl").c_str(), 0600), 0);  // that nobody writes: not waited for
    for (const auto& [name, cause] : {std::pair<std::string, std::string>{"folder", "is a directory"},
                                      {"random.mtl", "is not a regular file"},
                                      {"fifo.mtl", "is not a regular file"}}) {
        const std::string path = dir.write("m.obj", "v 0 0 0\nmtllib " + name + "\n");
        EXPECT_EXIT(kelReadOBJ(path.c_str()), testing::ExitedWithCode(1),
                    exactly("kelReadMTL() failed: can't open material file \"" + dir.file(name) + "\": " + cause +
                            ".\n"));
    }
}

TEST(ReaderDeath, WordBeginningWithVThatIsNoVectorKeyword)
{
    const struct {
        const char* obj;
        const char* word;
    } cases[] = {
        {"v 0 0 0\nf 1 1 1\nvpx 0.5 0.5\n", "vpx"},
        {"vnt 0 0 1\n", "vnt"},
        {"vx", "vx"},
        {"\tv1 2 3\n", "v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.obj);
        kelreader::TempDir dir;
        const std::string path = dir.write("m.obj", c.obj);
        EXPECT_TRUE(kelreader::readWouldExit(path));
        EXPECT_EXIT(readWithStdoutOnStderr(path), testing::ExitedWithCode(1),
                    exactly(std::string("kelFirstPass(): Unknown token \"") + c.word + "\".\n"));
    }
}

// A NUL byte in the word is shown as \0, and what follows it too.
TEST(ReaderDeath, UnknownTokenWithANulByteIsPrintedWhole)
{
    kelreader::TempDir dir;
    const std::string path = dir.write("m.obj", std::string("vx\0yz 1\n", 9));
    EXPECT_EXIT(readWithStdoutOnStderr(path), testing::ExitedWithCode(1),
                exactly("kelFirstPass(): Unknown token \"vx\\0yz\".\n"));
}

TEST(ReaderDeath, UnknownTokenOfAnyLengthIsPrintedWhole)
{
    kelreader::TempDir dir;
    const std::string word = "vq" + std::string(300, 'z');
    const std::string path = dir.write("m.obj", word + "\n");
    EXPECT_EXIT(readWithStdoutOnStderr(path), testing::ExitedWithCode(1),
                exactly("kelFirstPass(): Unknown token \"" + word + "\".\n"));
}

TEST(PreconditionDeath, NameTheFailedExpression)
{
    EXPECT_DEATH(kelDestroy(nullptr), "Assertion `model' failed\\.");
    EXPECT_DEATH(kelFindGroup(nullptr, "x"), "Assertion `model' failed\\.");
    EXPECT_DEATH(kelAddGroup(nullptr, "x"), "Assertion `model' failed\\.");
}

}  // namespace
