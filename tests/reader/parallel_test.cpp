// The reader in chunks on several threads: a file of every kind of line
// reads to the same model and messages as on one thread, in chunks (not by
// reading it again whole); a file with faces that are skipped, or whose
// chunks would read otherwise, is read again whole to the same result.
#include "compare.h"
#include "read/reader.h"
#include "support.h"

using namespace kelcore;

using namespace kelread;

using kelreader::Messages;
using kelreader::modelDifference;
using kelreader::TempDir;

namespace {

// Many groups named more than once, materials set across "g" lines,
// relative indices, colours, polygons concave and convex, bad faces and
// unknown materials, every few hundred bytes.
std::string mixedObj(bool badFaces)
{
    std::string obj = "mtllib m.mtl\n";
    for (int block = 0; block < 6000; block++) {
        const std::string b = std::to_string(block);
        obj += "v 0 0 " + b + " 1 0.5 0\nv 2 0 " + b + "\nv 2 1 " + b + "\nv 1 1 " + b + "\nv 1 2 " + b + "\nv 0 2 " +
               b + "\n";
        obj += "vt 0." + b + " 1\nvn 0 0 1\n";
        obj += "g part" + std::to_string(block % 7) + "\n";
        if (block % 3 == 0)
            obj += "usemtl " + std::string(block % 2 ? "red" : "blue") + "\n";
        obj += "f -5/-1/-1 -4/-1/-1 -3/-1/-1 -2/-1/-1 -1/-1/-1 -6/-1/-1\n";
        obj += "f -6 -5 -4\n-3\n";
        if (block % 101 == 0)
            obj += badFaces ? "f 1 2 999999\nusemtl none\n" : "usemtl none\n";
        if (block % 13 == 0)
            obj += "# a comment line \\\nthat goes on\n";
        // Objects, smoothing groups, lines and points, now and then bad.
        if (block % 17 == 0)
            obj += "o thing " + std::to_string(block % 5) + "\n";
        if (block % 11 == 0)
            obj += block % 2 ? "s " + std::to_string(block % 4) + "\n" : "s off\n";
        if (block % 7 == 3)
            obj += "l -1/-1 -2/-1 -3\np -1 -2\n";
        if (block % 301 == 0)
            obj += badFaces ? "l 1\np\ns x\n" : "p 1 2 3 4\n";
    }
    return obj;
}

const char* const MIXED_MTL = "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\nNi 1.5\n";

struct Loaded {
    Messages messages;
    KelModel* model = nullptr;
    KelResult result;

    Loaded(const std::string& path, uint32_t threads)
    {
        const KelLoadOptions options = messages.options(threads);
        result = kelLoadOBJ(path.c_str(), &options, &model);
    }
    ~Loaded()
    {
        if (model)
            kelDestroy(model);
    }
};

TEST(Parallel, ReadsInChunksAsOnOneThread)
{
    kelSetChunkTesting(0, 0);
    TempDir dir;
    dir.write("m.mtl", MIXED_MTL);
    for (bool badFaces : {false, true}) {
        SCOPED_TRACE(badFaces);
        const std::string path = dir.write("m.obj", mixedObj(badFaces));
        Loaded one(path, 1);
        ASSERT_EQ(one.result, KEL_OK);
        // Every block's L-shaped hexagon is kept, cut by ear clipping, its
        // corners in the file's order, and the quad after it (its last
        // reference on the next line); the chunks must give the same record.
        ASSERT_EQ(one.model->polygoncount, 12000u);
        ASSERT_NE(one.model->polygoncorners, nullptr);
        const std::vector<kelfaces::Face> faces = kelfaces::facesOf(one.model);
        for (uint32_t block : {0u, 1u, 4321u, 5999u}) {
            const kelfaces::Face& hexagon = faces[2 * block];
            ASSERT_EQ(hexagon.size(), 6u);
            for (uint32_t k = 0; k < 6; k++)
                EXPECT_EQ(hexagon[k].vertex, 6 * block + (k + 1) % 6 + 1) << block << " " << k;
        }
        EXPECT_EQ(one.messages.text.find("face with an index out of range") != std::string::npos, badFaces);
        EXPECT_NE(one.messages.text.find("can't find material \"none\""), std::string::npos);
        for (uint32_t threads : {2u, 3u, 8u, 15u}) {
            SCOPED_TRACE(threads);
            const uint64_t rereads = kelRereadCountForTesting();
            Loaded many(path, threads);
            // Skipped faces move every later triangle: such a file is read
            // again on one thread.
            EXPECT_EQ(kelRereadCountForTesting() - rereads, badFaces ? 1u : 0u);
            ASSERT_EQ(many.result, KEL_OK);
            EXPECT_EQ(modelDifference(many.model, one.model), "");
            EXPECT_EQ(many.messages.text, one.messages.text);
        }
    }
    kelreader::applyChunkTesting();
}

TEST(Parallel, ReadsAgainWholeWhereChunksWouldReadOtherwise)
{
    TempDir dir;
    // The face's first reference is read as a word, across the line end:
    // "g" is taken for it, so that the "g x" line is no group.
    const std::string path = dir.write("m.obj", "v 0 0 0\nf\ng x\nf 1 1 1\n# end\n");
    // Chunks that begin at the "g x" line read it as a group, and the text
    // is read again whole; others read as the whole text does at once.
    Loaded whole(path, 1);
    for (size_t chunk : {1, 2, 5, 9}) {
        kelSetChunkTesting(chunk, 4);
        const uint64_t rereads = kelRereadCountForTesting();
        Loaded chunked(path, 4);
        if (chunk <= 2)
            EXPECT_GT(kelRereadCountForTesting(), rereads) << chunk;
        EXPECT_EQ(modelDifference(chunked.model, whole.model), "");
        EXPECT_EQ(chunked.model->groupcount, 1u);
    }
    kelreader::applyChunkTesting();
}

// A text read whole on one thread is read in one pass, which makes groups
// and reads libraries where it meets their lines and checks indices against
// the elements met so far. Where that could read otherwise than the two
// passes, it gives way to them: every text here reads as in chunks (two
// passes), model and messages, and only those that need it give way.
TEST(Parallel, OnePassReadsAsTwoPassesOrGivesWay)
{
    TempDir dir;
    dir.write("a.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    dir.write("b.mtl", "newmtl blue\nKd 0 1 0\n");
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    struct Case {
        const char* what;
        std::string text;
        bool givesWay;
    };
    const Case cases[] = {
        {"groups, materials, objects, smoothing, polygons, relative indices",
         "mtllib a.mtl\n" + square +
             "vt 0 0\nvn 0 0 1\ng a b\nusemtl red\no thing\ns 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n"
             "g c\nusemtl none\nf -4 -3 -2\ns off\ng a b\nusemtl blue\nf 1//1 3//1 4//1\n",
         false},
        {"libraries replaced before any material is used",
         "mtllib a.mtl\nmtllib b.mtl\n" + square + "usemtl blue\nf 1 2 3\nusemtl red\nf 1 3 4\n", false},
        {"a bad smoothing group and a comment that goes on", square + "s x\n# a \\\nf 9 9 9\nf 1 2 3\n", false},
        {"an index of a vertex further on", "f 1 2 5\n" + square + "v 2 2 0\n", true},
        {"an index out of range", square + "f 1 2 3\nf 1 2 0\nf 2 3 4\n", true},
        {"texture indices without vt lines", square + "f 1/1 2/2 3/3\n", true},
        {"a library after a material", square + "usemtl red\nf 1 2 3\nmtllib a.mtl\nf 1 3 4\n", true},
        {"a material between two libraries", "mtllib a.mtl\n" + square + "usemtl blue\nf 1 2 3\nmtllib b.mtl\n", true},
        {"vertex colours", "v 0 0 0\nv 1 0 0 1 0 0\nv 1 1 0\nf 1 2 3\n", true},
        {"lines and points", square + "l 1 2 3\np 4\nf 1 2 3\n", true},
        {"an unknown keyword", square + "f 1 2 3\nvx 1\n", true},
        {"a comment and a fourth number after the numbers",
         "v 0 0 0 # first\nv 1 0 0 1\nvt 0 0 0 o x\nv 1 1 0\r\nf 1 2 3\n", false},
        {"a library after the numbers", "mtllib b.mtl\n" + square + "vt 1 1 mtllib a.mtl\nusemtl red\nf 1 2 3\n", true},
        {"a group after the numbers", square + "v 2 2 2 g x\nf 1 2 3\n", true},
        {"a face after the numbers, on a joined line", square + "vn 0 0 1 \\\nf 1 2 3\nf 1 2 3\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("m.obj", c.text);
        kelSetChunkTesting(3, 2);
        Loaded chunked(path, 2);
        kelreader::applyChunkTesting();
        const uint64_t before = kelTwoPassCountForTesting();
        Loaded whole(path, 1);
        EXPECT_EQ(kelTwoPassCountForTesting() - before, c.givesWay ? 1u : 0u);
        ASSERT_EQ(whole.result, chunked.result);
        EXPECT_EQ(whole.messages.text, chunked.messages.text);
        if (whole.model) {
            EXPECT_EQ(modelDifference(whole.model, chunked.model), "");
        }
    }
}

}  // namespace
