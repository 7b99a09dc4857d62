// What kelLoadOBJ cannot read whole is named with its line, word for word;
// kelReadOBJ reads the same lines as it always has, without a word; a
// strict load fails at the first warning; a text that is mostly no text is
// refused; and the read's own mends: messages in line order, UTF-16 alike
// from memory and from a file, a file renamed over while it is read, and
// files read in windows.
#include "compare.h"
#include "read/reader.h"
#include "support.h"

#include <cstdio>
#include <random>

using namespace kelcore;

using namespace kelread;

using kelreader::Messages;
using kelreader::modelDifference;
using kelreader::TempDir;

namespace {

const bool CHUNK_TESTING = kelreader::applyChunkTesting();

struct Loaded {
    Messages messages;
    KelModel* model = nullptr;
    KelResult result;

    Loaded(const std::string& text, uint32_t flags = 0)
    {
        KelLoadOptions options = messages.options();
        options.flags = flags;
        result = kelLoadOBJMemory(text.data(), text.size(), nullptr, &options, &model);
    }
    Loaded(const char* path, uint32_t threads, uint32_t flags = 0)
    {
        KelLoadOptions options = messages.options(threads);
        options.flags = flags;
        result = kelLoadOBJ(path, &options, &model);
    }
    ~Loaded()
    {
        if (model)
            kelDestroy(model);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
};

const std::string TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

struct Case {
    const char* what;
    std::string text;
    uint32_t triangles;
    std::string warnings;  // after "W kelLoadOBJ() warning: (memory):"
};

const Case CASES[] = {
    {"a number that does not convert", "v 1 abc 5\n", 0,
     "1: \"abc\" is not a number; it and the numbers after it read as 0.\n"},
    {"a normal's number that does not convert", "vn 0 0 +\n", 0,
     "1: \"+\" is not a number; it and the numbers after it read as 0.\n"},
    {"words after a vertex", "v 1 2 3 abc\n", 0,
     "1: \"abc\" after the statement is not read; the rest of the line skipped.\n"},
    {"words after a face", TRIANGLE + "f 1 2 3 x 4\n", 1,
     "4: \"x\" after the statement is not read; the rest of the line skipped.\n"},
    {"a reference that does not convert", TRIANGLE + "f 1 x 3\n", 0,
     "4: face with fewer than three readable references skipped.\n"},
    {"two references", TRIANGLE + "f 1 2\nf 1 2 3\n", 1,
     "4: face with fewer than three readable references skipped.\n"},
    {"a face without references", TRIANGLE + "f\n", 0, "4: face with fewer than three readable references skipped.\n"},
    {"statements kel does not model", "xyz 1 2\ncstype bspline\ncurv 0 1 1 2\nlod 1\nvp 0.5\n", 0,
     "1: statement \"xyz\" is not one kel reads; skipped.\n"
     "W kelLoadOBJ() warning: (memory):2: statement \"cstype\" is not one kel reads; skipped.\n"
     "W kelLoadOBJ() warning: (memory):3: statement \"curv\" is not one kel reads; skipped.\n"
     "W kelLoadOBJ() warning: (memory):4: statement \"lod\" is not one kel reads; skipped.\n"
     "W kelLoadOBJ() warning: (memory):5: statement \"vp\" is not one kel reads; skipped.\n"},
    {"a line of bytes that cannot be text", TRIANGLE + "\x01\x7f\x02 junk\nf 1 2 3\n", 1,
     "4: line of bytes that cannot be text skipped.\n"},
    {"a long word, shown in part", "v 1 " + std::string(60, 'a') + "\n", 0,
     "1: \"" + std::string(40, 'a') + "\" is not a number; it and the numbers after it read as 0.\n"},
};

// Each case alone, and all of them in one text (on the lines they then
// stand on): the warnings word for word, and what the model keeps.
TEST(Warnings, NameEveryStatementThatIsNotReadWhole)
{
    for (const Case& c : CASES) {
        Loaded load(c.text);
        ASSERT_EQ(load.result, KEL_OK) << c.what;
        EXPECT_EQ(load.messages.text, "W kelLoadOBJ() warning: (memory):" + c.warnings) << c.what;
        EXPECT_EQ(load.model->trianglecount, c.triangles) << c.what;
        kelreader::expectInvariants(load.model);
    }
    Loaded bad("v 1 abc 5\n");
    EXPECT_EQ(bad.model->vertices[3], 1.0f);
    EXPECT_EQ(bad.model->vertices[4], 0.0f);
    EXPECT_EQ(bad.model->vertices[5], 0.0f);
}

// What a sound file holds, every statement kel reads and the numbers and
// comments it drops by design, gives no warning.
TEST(Warnings, ASoundFileGivesNone)
{
    Loaded load("# a comment\n\no thing\ng side\ns 1\n" + TRIANGLE +
                "v 1 1 0 1\nvt 0 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 # a comment\nf 1 2 3 \\\n 4\n"
                "l 1 2\np 1\ns off\nf -3 -2 -1\n");
    ASSERT_EQ(load.result, KEL_OK);
    EXPECT_EQ(load.messages.text, "");
    EXPECT_EQ(load.model->trianglecount, 4u);
}

// kelReadOBJ keeps its reading: a face of two references is a triangle
// with its last corner repeated, and nothing it skips is named.
TEST(Warnings, KelReadOBJReadsAsItAlwaysHas)
{
    kelreader::ReadModel model(TRIANGLE + "f 1 2\nxyz 1\nv 1 abc 5\n");
    testing::internal::CaptureStdout();
    KelModel* again = kelReadOBJ((model.dir.file("m.obj")).c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(again->trianglecount, 1u);
    EXPECT_EQ(again->triangles[0].vertexidx[1], 2u);
    EXPECT_EQ(again->triangles[0].vertexidx[2], 2u);
    EXPECT_EQ(again->vertexcount, 4u);
    kelDestroy(again);
}

// With KEL_LOAD_STRICT the first warning in line order fails the load,
// alone and as an error; a text without one reads as without the bit.
TEST(Warnings, AStrictLoadFailsAtTheFirst)
{
    for (const Case& c : CASES) {
        Loaded load(c.text, KEL_LOAD_STRICT);
        EXPECT_EQ(load.result, KEL_ERROR_PARSE) << c.what;
        EXPECT_EQ(load.model, nullptr);
        const std::string first = c.warnings.substr(0, c.warnings.find('\n') + 1);
        EXPECT_EQ(load.messages.text, "E kelLoadOBJ() failed: (memory):" + first) << c.what;
    }
    TempDir dir;
    const std::string path = dir.write("m.obj", TRIANGLE + "f 1 2 3\nusemtl red\nf 1 2\n");
    Loaded file(path.c_str(), 1, KEL_LOAD_STRICT);
    EXPECT_EQ(file.result, KEL_ERROR_PARSE);
    EXPECT_EQ(file.messages.text, "E kelLoadOBJ() failed: " + path + ":5: can't find material \"red\".\n");
    Loaded sound(TRIANGLE + "f 1 2 3\n", KEL_LOAD_STRICT);
    EXPECT_EQ(sound.result, KEL_OK);
    EXPECT_EQ(sound.messages.text, "");
}

// A text whose start is mostly no text is refused before a line of it is
// read, from a file (read in windows or whole) and from memory; a text in
// a one-byte encoding is read.
TEST(Warnings, ATextThatIsMostlyNoTextIsRefused)
{
    std::mt19937 random(27);
    std::string binary(4096, '\0');
    for (char& byte : binary)
        byte = char(random());
    binary += "\nv 0 0 0\n";
    TempDir dir;
    const std::string path = dir.write("b.obj", binary);
    for (uint32_t threads : {1u, 0u}) {
        Loaded load(path.c_str(), threads);
        EXPECT_EQ(load.result, KEL_ERROR_SYNTAX);
        EXPECT_EQ(load.messages.text, "E kelLoadOBJ() failed: " + path + ": not an OBJ text file.\n");
    }
    Loaded memory(binary);
    EXPECT_EQ(memory.result, KEL_ERROR_SYNTAX);
    EXPECT_EQ(memory.messages.text, "E kelLoadOBJ() failed: (memory): not an OBJ text file.\n");

    std::string latin1;
    for (int i = 0; i < 200; i++)
        latin1 += "g caf\xe9 cr\xe8me br\xfbl\xe9\x65\n";
    Loaded text(TRIANGLE + latin1 + "f 1 2 3\n");
    EXPECT_EQ(text.result, KEL_OK);
    EXPECT_EQ(text.messages.text, "");
}

// Messages come in the order of their lines, whatever step of the read
// found them: a library line's after an earlier face's.
TEST(Warnings, ComeInTheOrderOfTheirLines)
{
    Loaded load("v 0 0 0\nf 1 2 3\nmtllib \nf 1 x\n");
    EXPECT_EQ(load.messages.text,
              "W kelLoadOBJ() warning: (memory):2: face with an index out of range skipped.\n"
              "W kelLoadOBJ() warning: (memory):3: material library \"\" names no file; skipped.\n"
              "W kelLoadOBJ() warning: (memory):4: face with fewer than three readable references skipped.\n");
}

// UTF-16 bytes give the same model from memory as from a file, a last
// line feed that is half a code unit included.
TEST(Warnings, Utf16ReadsAlikeFromMemoryAndFromAFile)
{
    const std::string texts[] = {
        std::string("\xff\xfeg\0 \0a\0b\0\n", 11),
        std::string("\xfe\xff\0g\0 \0a\0b\n", 11),
        std::string("\xff\xfeg\0 \0a\0b\0\n\0", 12),
    };
    TempDir dir;
    for (const std::string& text : texts) {
        const std::string path = dir.write("u.obj", text);
        Loaded file(path.c_str(), 0);
        Loaded memory(text);
        ASSERT_EQ(file.result, KEL_OK);
        ASSERT_EQ(memory.result, KEL_OK);
        ASSERT_NE(file.model->groups, nullptr);
        EXPECT_STREQ(memory.model->groups->name, file.model->groups->name);
    }
}

// ---- files read in windows -------------------------------------------------------

// Every load here reads its file on one thread in windows of a few bytes,
// whatever the test's variant sets.
class Windows : public testing::Test {
protected:
    void SetUp() override
    {
        kelSetChunkTesting(0, 0);
        kelSetMapForTesting(false);
        kelSetWindowTesting(64, true);
    }
    void TearDown() override { kelreader::applyChunkTesting(); }
};

// A UTF-8 byte order mark is left out, its first line read; "o" names stay
// whole when the window they were read from has moved on. (No face names
// the first vertex, which would make the read give way to two passes.)
TEST_F(Windows, ReadTheFirstLineAfterAMarkAndNamesOfEveryWindow)
{
    std::string text = "\xef\xbb\xbfv 1 2 3\nv 4 5 6\nv 7 8 9\n";
    for (int i = 0; i < 20; i++)
        text += "o object number " + std::to_string(i) + "\nf -1 -1 -1\n";
    TempDir dir;
    const std::string path = dir.write("w.obj", text);
    Loaded load(path.c_str(), 1);
    ASSERT_EQ(load.result, KEL_OK);
    EXPECT_EQ(load.messages.text, "");
    ASSERT_EQ(load.model->vertexcount, 3u);
    EXPECT_EQ(load.model->vertices[3], 1.0f);
    EXPECT_EQ(load.model->vertices[5], 3.0f);
    ASSERT_EQ(load.model->objectcount, 20u);
    for (uint32_t i = 0; i < 20; i++)
        EXPECT_EQ(std::string(load.model->objects[i].name), "object number " + std::to_string(i));
}

// A word that begins the first line after a UTF-8 byte order mark begins
// its line, in windows as in the text read whole: the mark is no word
// before it. On one thread and in parts on several.
TEST_F(Windows, AWordRightAfterAMarkBeginsItsLine)
{
    TempDir dir;
    const std::string path = dir.write("w.obj", "\xef\xbb\xbf 0 0\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
    const std::string said = "W kelLoadOBJ() warning: " + path + ":1: statement \"0\" is not one kel reads; skipped.\n";
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        kelSetChunkTesting(threads > 1 ? 7 : 0, threads);
        Loaded windows(path.c_str(), threads);
        ASSERT_EQ(windows.result, KEL_OK);
        EXPECT_EQ(windows.messages.text, said);
        EXPECT_EQ(windows.model->trianglecount, 1u);
    }
}

// glTF after a byte order mark is told as in the text read whole, on one
// thread and on several: a GLB's magic, and a JSON text that names an asset.
TEST_F(Windows, GltfAfterAMarkIsToldAsInTheWholeText)
{
    TempDir dir;
    const std::string mark = "\xef\xbb\xbf";
    const std::string texts[] = {mark + "glTF" + std::string(24, '\0') + "\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n",
                                 mark + "{\"asset\": {\"version\": \"2.0\"}}\n"};
    for (const std::string& text : texts) {
        const std::string path = dir.write("w.obj", text);
        kelSetWindowTesting(0, false);
        Loaded whole(path.c_str(), 1);
        EXPECT_EQ(whole.result, KEL_ERROR_SYNTAX);
        EXPECT_NE(whole.messages.text.find("is a glTF file"), std::string::npos);
        for (uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(threads);
            kelSetWindowTesting(64, true);
            kelSetChunkTesting(threads > 1 ? 7 : 0, threads);
            Loaded windows(path.c_str(), threads);
            EXPECT_EQ(windows.result, whole.result);
            EXPECT_EQ(windows.messages.text, whole.messages.text);
        }
    }
}

// What one pass over the windows cannot read (lines, points, an index of a
// vertex further on, a library after a "usemtl" line) is read in two passes
// over the windows, counting and then filling, to the model of the file
// read whole: the text is never whole in memory.
TEST_F(Windows, ReadInTwoPassesWhereOnePassGivesWay)
{
    TempDir dir;
    dir.write("m.mtl", "newmtl red\nKd 1 0 0\n");
    std::string text = "v 0 0 0\nv 1 0 0\n";
    for (int i = 0; i < 30; i++)
        text += "g part " + std::to_string(i) + "\nusemtl red\nf 1 2 3\nl 1 2 3\np 1\n";
    text += "v 0 1 0 0.5 0.5 0.5\nmtllib m.mtl\n";
    const std::string path = dir.write("w.obj", text);
    const uint64_t before = kelWindowedTwoPassCountForTesting();
    Loaded windows(path.c_str(), 1);
    EXPECT_EQ(kelWindowedTwoPassCountForTesting(), before + 1);
    kelSetWindowTesting(0, false);
    Loaded whole(path.c_str(), 1);
    ASSERT_EQ(windows.result, KEL_OK);
    EXPECT_EQ(modelDifference(windows.model, whole.model), "");
    EXPECT_EQ(windows.messages.text, whole.messages.text);
    EXPECT_EQ(windows.model->trianglecount, 30u);
    EXPECT_EQ(windows.model->linecount, 30u);
    EXPECT_EQ(windows.model->groupcount, 31u);
    EXPECT_EQ(windows.model->materialcount, 2u);
}

// A face whose first reference is the next line's word reads on past a
// window's cut, in one pass and in two: the file is read whole at last,
// from the descriptor the windows read, to the model of the file read whole
// from the start. Written to meanwhile, it fails, as a file read in windows
// fails, also where no window saw the change.
TEST_F(Windows, ReadTheFileWholeWhereTwoPassesReadOnPastACut)
{
    TempDir dir;
    const std::string text = TRIANGLE +
                             "\tf\novt2\ng\n1\n\r\tlv\n1vt\tf/2\ng\t\n-xlxlvtxo##vt/p22\r/f1 v2\tx\tl2vopvt g\r";
    const std::string path = dir.write("w.obj", text);
    struct timespec pause {
        0, 20 * 1000 * 1000
    };
    nanosleep(&pause, nullptr);
    const uint64_t before = kelWholeFileReadCountForTesting();
    Loaded windows(path.c_str(), 1);
    EXPECT_EQ(kelWholeFileReadCountForTesting(), before + 1);
    kelSetWindowTesting(0, false);
    Loaded whole(path.c_str(), 1);
    kelSetWindowTesting(64, true);
    ASSERT_EQ(windows.result, KEL_OK);
    ASSERT_EQ(whole.result, KEL_OK);
    EXPECT_EQ(windows.messages.text, whole.messages.text);
    EXPECT_EQ(modelDifference(windows.model, whole.model), "");

    // The same bytes written over the first: the size stays, the time of
    // the change does not.
    Messages messages;
    KelLoadOptions options = messages.options(1);
    bool written = false;
    struct Writer {
        const std::string* path;
        bool* written;
    } writer{&path, &written};
    options.user = &writer;
    options.message = nullptr;
    options.progress = [](void* user, uint64_t, uint64_t) -> int {
        Writer* writer = static_cast<Writer*>(user);
        if (!*writer->written) {
            *writer->written = true;
            std::FILE* file = std::fopen(writer->path->c_str(), "r+b");
            std::fputc('v', file);
            std::fclose(file);
        }
        return 0;
    };
    testing::internal::CaptureStderr();
    KelModel* model = nullptr;
    const KelResult result = kelLoadOBJ(path.c_str(), &options, &model);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(written);
    EXPECT_EQ(result, KEL_ERROR_OPEN);
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(said, "kelLoadOBJ() failed: can't open data file \"" + path + "\": changed while being read.\n");
}

// A file another process writes to while it is read fails; one renamed over
// (the atomic save of an editor) keeps every byte that was read, and reads.
TEST_F(Windows, FailOnlyWhenTheBytesReadMayBeMixed)
{
    TempDir dir;
    const std::string path = dir.write("w.obj", TRIANGLE + std::string(2000, '#') + "\nf 1 2 3\n");
    const std::string replacement = dir.write("new.obj", "v 9 9 9\n");
    // The times of a change are the system's coarse clock: let it move on.
    struct timespec pause {
        0, 20 * 1000 * 1000
    };
    nanosleep(&pause, nullptr);
    struct Change {
        std::string path, replacement;
        bool rename;
        bool done = false;
    };
    for (bool rename : {true, false}) {
        Change change{path, replacement, rename};
        Messages messages;
        KelLoadOptions options = messages.options(1);
        options.user = &change;
        options.message = nullptr;
        options.progress = [](void* user, uint64_t, uint64_t) -> int {
            Change* change = static_cast<Change*>(user);
            if (!change->done) {
                change->done = true;
                if (change->rename) {
                    std::rename(change->replacement.c_str(), change->path.c_str());
                } else {
                    std::FILE* file = std::fopen(change->path.c_str(), "ab");
                    std::fputs("v 1 1 1\n", file);
                    std::fclose(file);
                }
            }
            return 0;
        };
        testing::internal::CaptureStderr();
        KelModel* model = nullptr;
        const KelResult result = kelLoadOBJ(path.c_str(), &options, &model);
        const std::string said = testing::internal::GetCapturedStderr();
        if (rename) {
            EXPECT_EQ(result, KEL_OK) << said;
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(model->trianglecount, 1u);
            kelDestroy(model);
        } else {
            EXPECT_EQ(result, KEL_ERROR_OPEN);
            EXPECT_EQ(said, "kelLoadOBJ() failed: can't open data file \"" + path + "\": changed while being read.\n");
        }
    }
}

}  // namespace
