// The reader in chunks on several threads: a file of every kind of line
// reads to the same model and messages as on one thread, in chunks (not by
// reading it again whole); a file with faces that are skipped, or whose
// chunks would read otherwise, is read again whole to the same result.
#include "compare.h"
#include "read/reader.h"
#include "support.h"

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
        obj += "v 0 0 " + b + " 1 0.5 0\nv 2 0 " + b + "\nv 2 1 " + b + "\nv 1 1 " + b + "\nv 1 2 " + b +
               "\nv 0 2 " + b + "\n";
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
    Loaded whole(path, 1);
    for (size_t chunk : {1, 2, 5, 9}) {
        kelSetChunkTesting(chunk, 4);
        const uint64_t rereads = kelRereadCountForTesting();
        Loaded chunked(path, 4);
        EXPECT_GT(kelRereadCountForTesting(), rereads);
        EXPECT_EQ(modelDifference(chunked.model, whole.model), "");
        EXPECT_EQ(chunked.model->groupcount, 1u);
    }
    kelreader::applyChunkTesting();
}

}  // namespace
