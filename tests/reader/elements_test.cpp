// Objects, smoothing groups, lines and points as the OBJ reader keeps
// them, and the statements it skips with a warning.
#include "compare.h"
#include "support.h"

using kelreader::expectInvariants;
using kelreader::Messages;
using kelreader::ReadModel;

namespace {

const char* const SIX_VERTICES = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nvt 0 0\nvt 1 0\n";

std::vector<uint32_t> indices(const uint32_t* array, uint32_t count)
{
    return array ? std::vector<uint32_t>(array, array + count) : std::vector<uint32_t>{};
}

// The object name of each triangle, line and point set, in order.
std::vector<std::string> objectOf(const KelModel* model, uint32_t KelObject::*count)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < model->objectcount; i++)
        names.insert(names.end(), model->objects[i].*count, model->objects[i].name);
    return names;
}

TEST(Objects, AreRunsOfTheElementsAfterEachOLine)
{
    ReadModel m(std::string(SIX_VERTICES) + "f 1 2 3\n"  // before the first "o": the object "default"
                                            "o  Cube one \n"
                                            "f 1 3 4\nl 1 2\nf 2 3 4 5\np 1 2\n"
                                            "o Empty\n"     // nothing before the next "o": no object
                                            "o Cube one\n"  // the same name again: another object
                                            "p 3\n");
    expectInvariants(m.model);
    ASSERT_EQ(m->objectcount, 3u);
    EXPECT_EQ(objectOf(m.model, &KelObject::trianglecount),
              (std::vector<std::string>{"default", "Cube one", "Cube one", "Cube one"}));
    EXPECT_EQ(objectOf(m.model, &KelObject::linecount), (std::vector<std::string>{"Cube one"}));
    EXPECT_EQ(objectOf(m.model, &KelObject::pointsetcount), (std::vector<std::string>{"Cube one", "Cube one"}));
    EXPECT_EQ(m->objects[2].firstpointset, 1u);
    EXPECT_EQ(m->objects[2].trianglecount, 0u);

    // Without "o" lines there are no objects; an "o" line after every
    // element leaves them all in "default".
    ReadModel plain(std::string(SIX_VERTICES) + "f 1 2 3\nl 1 2\n");
    expectInvariants(plain.model);
    EXPECT_EQ(plain->objectcount, 0u);
    EXPECT_EQ(plain->objects, nullptr);
    ReadModel late(std::string(SIX_VERTICES) + "f 1 2 3\nl 1 2\no late\n");
    expectInvariants(late.model);
    ASSERT_EQ(late->objectcount, 1u);
    EXPECT_STREQ(late->objects[0].name, "default");
}

TEST(Smoothing, EachFaceKeepsTheGroupInForce)
{
    ReadModel m(std::string(SIX_VERTICES) + "f 1 2 3\n"
                                            "s 1\nf 1 2 3 4\n"  // two triangles in group 1
                                            "s off\nf 1 2 3\n"
                                            "s 2\ns 7\nf 2 3 4\n"  // "s 2" covers no face
                                            "s 7\nf 3 4 5\n"       // the same group again changes nothing
                                            "s 0\nf 1 2 5\ns 4294967295\nf 1 2 6\ns 3\n");
    expectInvariants(m.model);
    // The last "s 3" covers no face either.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{1, 1}, {3, 0}, {4, 7}, {6, 0}, {7, 4294967295u}};
    ASSERT_EQ(m->smoothingcount, expected.size());
    for (uint32_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(m->smoothing[i].firsttriangle, expected[i].first) << i;
        EXPECT_EQ(m->smoothing[i].group, expected[i].second) << i;
    }

    ReadModel none(std::string(SIX_VERTICES) + "s off\nf 1 2 3\ns 0\n");
    EXPECT_EQ(none->smoothingcount, 0u);
    EXPECT_EQ(none->smoothing, nullptr);
}

TEST(LinesAndPoints, KeepTheirCornersTextureIndicesAndMaterials)
{
    ReadModel m(std::string("mtllib m.mtl\n") + SIX_VERTICES +
                    "l 1 2 3\n"
                    "usemtl red\n"
                    "l 1/1 -1/-1\n"  // negative indices count back from the last element read
                    "l 4 5\\\n 6\n"  // a joined line
                    "p 1 2 3\np -1\n",
                "newmtl red\nKd 1 0 0\n");
    expectInvariants(m.model);
    ASSERT_EQ(m->linecount, 3u);
    EXPECT_EQ(indices(m->linevertexidx, m->linecornercount), (std::vector<uint32_t>{1, 2, 3, 1, 6, 4, 5, 6}));
    EXPECT_EQ(indices(m->linetexcoordidx, m->linecornercount), (std::vector<uint32_t>{0, 0, 0, 1, 2, 0, 0, 0}));
    EXPECT_EQ(m->lines[0].material, 0u);
    EXPECT_EQ(m->lines[1].material, 1u);
    EXPECT_EQ(m->lines[2].first, 5u);
    EXPECT_EQ(m->lines[2].count, 3u);
    ASSERT_EQ(m->pointsetcount, 2u);
    EXPECT_EQ(indices(m->pointvertexidx, m->pointcount), (std::vector<uint32_t>{1, 2, 3, 6}));
    EXPECT_EQ(m->pointsets[1].first, 3u);
    EXPECT_EQ(m->pointsets[1].material, 1u);

    // Without texture indices there is no texture index array.
    ReadModel bare(std::string(SIX_VERTICES) + "l 1 2\n");
    EXPECT_EQ(bare->linetexcoordidx, nullptr);
    EXPECT_EQ(bare->linecornercount, 2u);
}

// A "#" ends a line or point statement as it ends a face: what follows it
// is a comment, with or without a blank before it.
TEST(LinesAndPoints, EndAtAComment)
{
    const struct {
        const char* statement;
        std::vector<uint32_t> lineCorners, points;
    } cases[] = {
        {"l 1 2 # c", {1, 2}, {}}, {"l 1 2#c", {1, 2}, {}}, {"l 1 2 3#", {1, 2, 3}, {}}, {"l 1 2 #9 x", {1, 2}, {}},
        {"p 1 2 # c", {}, {1, 2}}, {"p 1 2#c", {}, {1, 2}}, {"p 3 #1 2", {}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        testing::internal::CaptureStdout();
        ReadModel m(std::string(SIX_VERTICES) + c.statement + "\nf 1 2 3 # c\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        expectInvariants(m.model);
        EXPECT_EQ(m->trianglecount, 1u);
        EXPECT_EQ(indices(m->linevertexidx, m->linecornercount), c.lineCorners);
        EXPECT_EQ(indices(m->pointvertexidx, m->pointcount), c.points);
    }
    // The words before the comment are the whole statement.
    testing::internal::CaptureStdout();
    ReadModel shortLine(std::string(SIX_VERTICES) + "l 1 # 2\np # 1\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelReadOBJ() warning: line 9: line with fewer than two corners skipped.\n"
              "kelReadOBJ() warning: line 10: point statement without points skipped.\n");
    EXPECT_EQ(shortLine->linecount, 0u);
    EXPECT_EQ(shortLine->pointsetcount, 0u);
}

// Reads `obj` with kelLoadOBJMemory and with kelReadOBJ, expecting one
// warning about its line 2 in each one's wording (`warning` after
// "NAME:2: " or "line 2: "), and checks both models with `check`.
template <typename Check>
void readWithWarning(const std::string& obj, const char* warning, Check check)
{
    Messages messages;
    const KelLoadOptions options = messages.options();
    KelModel* model = nullptr;
    ASSERT_EQ(kelLoadOBJMemory(obj.data(), obj.size(), nullptr, &options, &model), KEL_OK);
    EXPECT_EQ(messages.text, std::string("W kelLoadOBJ() warning: (memory):2: ") + warning + "\n");
    expectInvariants(model);
    check(model);
    kelDestroy(model);

    testing::internal::CaptureStdout();
    ReadModel read(obj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("kelReadOBJ() warning: line 2: ") + warning + "\n");
    check(read.model);
}

// A bad statement is skipped with one warning naming its line; everything
// around it is kept, read by both interfaces with their own wording.
TEST(LinesAndPoints, BadStatementsAreSkippedWithAWarning)
{
    const struct {
        const char* line;
        const char* warning;
        uint32_t lines, points;
    } cases[] = {
        {"s x", "smoothing group \"x\" is neither a number nor off; skipped.", 1, 1},
        {"s 1.5", "smoothing group \"1.5\" is neither a number nor off; skipped.", 1, 1},
        {"s 4294967296", "smoothing group \"4294967296\" is neither a number nor off; skipped.", 1, 1},
        {"s", "smoothing group \"\" is neither a number nor off; skipped.", 1, 1},
        {"l 1", "line with fewer than two corners skipped.", 1, 1},
        {"l", "line with fewer than two corners skipped.", 1, 1},
        {"l 1 7", "line with an index out of range skipped.", 1, 1},
        {"l 1 -7", "line with an index out of range skipped.", 1, 1},
        {"l 1/3 2", "line with an index out of range skipped.", 1, 1},
        {"l 1 0", "line with an index out of range skipped.", 1, 1},
        {"l 1//1 2", "line with an index out of range skipped.", 1, 1},
        {"l 1 x", "line with an index out of range skipped.", 1, 1},
        {"p", "point statement without points skipped.", 1, 1},
        {"p 1 7 2", "point with an index out of range skipped.", 1, 3},  // points 1 and 2 are kept
        {"p 1/1", "point with an index out of range skipped.", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string obj = std::string("v 0 0 0\n") + c.line +
                                "\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nf 1 2 3\nl 1 2\np 3\n";
        readWithWarning(obj, c.warning, [&](const KelModel* model) {
            EXPECT_EQ(model->trianglecount, 1u);
            EXPECT_EQ(model->linecount, c.lines);
            EXPECT_EQ(model->pointcount, c.points);
            EXPECT_EQ(model->smoothingcount, 0u);
        });
    }
}

// Texture indices of a line in a file without vt lines could name nothing:
// the line is kept with its positions and without them (0), with one
// warning, as a face is; its other faults skip it as before.
TEST(LinesAndPoints, KeepLinesWithoutTextureIndicesTheFileHasNone)
{
    const struct {
        const char* line;
        const char* warning;
        std::vector<uint32_t> corners;
    } cases[] = {
        {"l 1/1 2/2", "line with texture coordinate indices but no vt lines; kept without them.", {1, 2, 1, 2}},
        {"l 3 1/1 -1/-4", "line with texture coordinate indices but no vt lines; kept without them.", {3, 1, 1, 1, 2}},
        {"l 1/0 2/9 # c", "line with texture coordinate indices but no vt lines; kept without them.", {1, 2, 1, 2}},
        {"l 1/1 7/1", "line with an index out of range skipped.", {1, 2}},
        {"l 1/x 2", "line with an index out of range skipped.", {1, 2}},
        {"l 1/1", "line with fewer than two corners skipped.", {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string obj = std::string("v 0 0 0\n") + c.line + "\nv 1 0 0\nv 0 1 0\nf 1 2 3\nl 1 2\n";
        readWithWarning(obj, c.warning, [&](const KelModel* model) {
            EXPECT_EQ(indices(model->linevertexidx, model->linecornercount), c.corners);
            EXPECT_EQ(model->linetexcoordidx, nullptr);
            EXPECT_EQ(model->trianglecount, 1u);
        });
    }
}

}  // namespace

namespace {

// The operations that renumber vertices or texture coordinates keep lines
// and points pointing at the right ones.
TEST(LinesAndPoints, FollowMergedVerticesAndGeneratedTextureCoordinates)
{
    ReadModel m("v 0 0 0\nv 0 0 0\nv 1 0 0\nvt 0 0\nl 2/1 3/1\np 3 2\n");
    kelMergeVertices(m.model, 0.5f);
    EXPECT_EQ(m->vertexcount, 2u);
    EXPECT_EQ(indices(m->linevertexidx, m->linecornercount), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(indices(m->pointvertexidx, m->pointcount), (std::vector<uint32_t>{2, 1}));
    kelPlanarTexture(m.model);
    EXPECT_EQ(indices(m->linetexcoordidx, m->linecornercount), (std::vector<uint32_t>{1, 2}));
    kelFacetNormals(m.model);
    kelSmoothingNormals(m.model);
    kelSphereTexture(m.model);
    EXPECT_EQ(m->linetexcoordidx, nullptr);
}

}  // namespace
