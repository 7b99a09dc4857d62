// The OBJ reader: face forms and fans, index resolution and rejection,
// vectors, groups, materials on groups, and the word-stream rules.
#include "support.h"

#include <cmath>

using kelreader::ASSIMP_OBJ;
using kelreader::expectInvariants;
using kelreader::ReadModel;
using kelreader::vertexIndices;

namespace {

const char* const kVectors = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\nv 2 2 2\n"
                             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt .5 .5\nvt .2 .2\nvt .3 .3\nvt .4 .4\nvt .6 .6\n"
                             "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\nvn 0 0 -1\nvn 0 -1 0\nvn -1 0 0\n";

struct Tri {
    uint32_t v[3], t[3], n[3];
};

struct FaceCase {
    const char* lines;
    std::vector<Tri> triangles;
};

class FaceForms : public testing::TestWithParam<FaceCase> {};

TEST_P(FaceForms, BecomeTheseTriangles)
{
    const FaceCase& c = GetParam();
    ReadModel m(std::string(kVectors) + c.lines);
    expectInvariants(m.model);
    ASSERT_EQ(m->trianglecount, c.triangles.size());
    for (size_t i = 0; i < c.triangles.size(); i++) {
        const KelTriangle& t = m->triangles[i];
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(t.vertexidx[k], c.triangles[i].v[k]) << "triangle " << i << " corner " << k;
            EXPECT_EQ(t.texcoordidx[k], c.triangles[i].t[k]) << "triangle " << i << " corner " << k;
            EXPECT_EQ(t.normalidx[k], c.triangles[i].n[k]) << "triangle " << i << " corner " << k;
        }
        EXPECT_EQ(t.facetidx, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, FaceForms,
    testing::Values(
        FaceCase{
            "f 1 2 3 4 5\n",
            {{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}, {{1, 3, 4}, {0, 0, 0}, {0, 0, 0}}, {{1, 4, 5}, {0, 0, 0}, {0, 0, 0}}}},
        FaceCase{"f 1/1/1 2/2/2 3/3/3 4/4/4\n", {{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {{1, 3, 4}, {1, 3, 4}, {1, 3, 4}}}},
        FaceCase{"f 1//4 2//5 3//6\n", {{{1, 2, 3}, {0, 0, 0}, {4, 5, 6}}}},
        FaceCase{"f 1/7 2/8 3/9\n", {{{1, 2, 3}, {7, 8, 9}, {0, 0, 0}}}},
        FaceCase{"f 1 2\n", {{{1, 2, 2}, {0, 0, 0}, {0, 0, 0}}}},
        // The three indices of a corner differ and stay apart.
        FaceCase{"f 1/5/2 2/6/3 3/7/4\n", {{{1, 2, 3}, {5, 6, 7}, {2, 3, 4}}}},
        // A face goes on over line ends while the words are numbers.
        FaceCase{"f 1 2\n3\n4 # four\n", {{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}, {{1, 3, 4}, {0, 0, 0}, {0, 0, 0}}}},
        // A reference that reads only partly overwrites what it read; the
        // rest repeats the previous corner.
        FaceCase{"f 1/1/1 2/2 3/3/3\n", {{{1, 2, 3}, {1, 2, 3}, {1, 1, 3}}}},
        // Relative indices count back from the last element read.
        FaceCase{"f -3/-3/-3 -2/-2/-2 -1/-1/-1\n", {{{7, 8, 9}, {7, 8, 9}, {4, 5, 6}}}},
        FaceCase{"v 5 5 5\nf -1 -2 1\n", {{{10, 9, 1}, {0, 0, 0}, {0, 0, 0}}}},
        // Signs, CRLF line ends and tabs.
        FaceCase{"f\t+1 +2\t+3\r\n", {{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}}}));

TEST(Reader, SkipsFacesWithIndicesOutOfRangeWithOneWarningEach)
{
    // Lines: 1-3 vertices, 4 vt, 5 vn, then faces from line 6 on.
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\n"
                            "f 1 2 3\n"           // 6: kept
                            "f 1 2 3 4\n"         // 7: too large in its second triangle
                            "f 0 1 2\n"           // 8: zero
                            "f -4 1 2\n"          // 9: still negative after resolving
                            "f 1/1 2/2 3/2\n"     // 10: texture index 2 of 1
                            "f 1//1 2//1 3//0\n"  // 11: normal 0
                            "g other\n"
                            "f 3 2 1\n";  // 13: kept, in "other"
    testing::internal::CaptureStdout();
    ReadModel m(obj);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kelReadOBJ() warning: line 7: face with an index out of range skipped.\n"
                   "kelReadOBJ() warning: line 8: face with an index out of range skipped.\n"
                   "kelReadOBJ() warning: line 9: face with an index out of range skipped.\n"
                   "kelReadOBJ() warning: line 10: face with an index out of range skipped.\n"
                   "kelReadOBJ() warning: line 11: face with an index out of range skipped.\n");
    expectInvariants(m.model);
    ASSERT_EQ(m->trianglecount, 2u);
    EXPECT_EQ(m->triangles[1].vertexidx[0], 3u);
    const KelGroup* other = kelFindGroup(m.model, " other");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->trianglecount, 1u);
    EXPECT_EQ(other->triangles[0], 1u);
    EXPECT_EQ(kelFindGroup(m.model, "default")->trianglecount, 1u);
}

// Indices of 18 digits and more, at the limits of 64 bits and past them,
// in every slot: out of range, skipped, and read without an overflow (the
// reader tests run under UndefinedBehaviorSanitizer).
TEST(Reader, SkipsFacesWithIndicesOfAnyLength)
{
    std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\n";
    const char* const huge[] = {"-9223372036854775808", "9223372036854775807",  "-9223372036854775809",
                                "18446744073709551616", "99999999999999999999", "-999999999999999999"};
    const char* const forms[] = {
        "f %s 1 2\n",  "f 1 2 %s\n", "f 1/%s 2/1 3/1\n", "f 1//1 2//%s 3//1\n", "f 1/1/1 2/1/1 3/1/%s\n",
        "f 1 2 3 %s\n"};
    std::string expected;
    uint32_t line = 6;
    for (const char* form : forms)
        for (const char* index : huge) {
            char face[96];
            std::snprintf(face, sizeof face, form, index);
            obj += face;
            expected += "kelReadOBJ() warning: line " + std::to_string(line++) +
                        ": face with an index out of range skipped.\n";
        }
    testing::internal::CaptureStdout();
    ReadModel m(obj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    expectInvariants(m.model);
    EXPECT_EQ(m->trianglecount, 0u);
}

// Texture coordinate or normal indices in a file without vt or vn lines
// could name nothing: the face is kept, its positions being what loses
// least, without those indices (0), and one warning names its line.
TEST(Reader, KeepsFacesWithoutIndicesOfKindsTheFileHasNone)
{
    struct Case {
        const char* vectors;  // after the three vertices
        const char* face;
        uint32_t texcoord, normal;  // of the face's first corner
        const char* warning;        // after "line 5: face with "
    } cases[] = {
        {"# none\n", "f 1/4/7 2/5/8 3/6/-9\n", 0, 0, "texture coordinate and normal indices but no vt or vn lines"},
        {"vt 0 0\n", "f 1/1/9 2/1/9 3/1/9\n", 1, 0, "normal indices but no vn lines"},
        {"vn 0 0 1\n", "f 1/5/1 2/5/1 3/5/1\n", 0, 1, "texture coordinate indices but no vt lines"},
        {"# none\n", "f 1/2 2/2 3/2 1/2\n", 0, 0, "texture coordinate indices but no vt lines"},
        {"vt 0 0\n", "f 1//9 2//9 3//9\n", 0, 0, "normal indices but no vn lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        testing::internal::CaptureStdout();
        ReadModel m(std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\n") + c.vectors + c.face);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("kelReadOBJ() warning: line 5: face with ") + c.warning + "; kept without them.\n");
        expectInvariants(m.model);
        ASSERT_GE(m->trianglecount, 1u);
        const KelTriangle& t = m->triangles[0];
        EXPECT_EQ(std::vector<uint32_t>(t.vertexidx, t.vertexidx + 3), (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(t.texcoordidx[0], c.texcoord);
        EXPECT_EQ(t.normalidx[0], c.normal);
        for (int k = 0; k < 3; k++) {
            if (!m->texcoords)
                EXPECT_EQ(t.texcoordidx[k], 0u);
            if (!m->normals)
                EXPECT_EQ(t.normalidx[k], 0u);
        }
    }
    // A face out of range is skipped as before, with its one warning.
    testing::internal::CaptureStdout();
    ReadModel skipped("v 0 0 0\nf 1/1/1 1/1/1 2/1/1\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelReadOBJ() warning: line 2: face with an index out of range skipped.\n");
    EXPECT_EQ(skipped->trianglecount, 0u);
}

// An "mtllib" line whose name has no file part, or holds a NUL byte, is
// skipped with a warning, as if it were not there: the library named
// before it stays the model's, and nothing else is opened.
TEST(Reader, SkipsLibraryNamesThatNameNoFile)
{
    const std::string nul("mtllib m.mtl\0x\n", 15);
    const std::pair<std::string, std::string> cases[] = {
        {"mtllib\n", "\"\" names no file"},
        {"mtllib \t \n", "\"\" names no file"},
        {"mtllib lib/\n", "\"lib/\" names no file"},
        {nul, "\"m.mtl\\0x\" holds a NUL byte"},
    };
    for (const auto& [line, warning] : cases) {
        SCOPED_TRACE(line);
        testing::internal::CaptureStdout();
        ReadModel only("v 0 0 0\n" + line, "newmtl red\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "kelReadOBJ() warning: line 2: material library " + warning + "; skipped.\n");
        EXPECT_EQ(only->mtllib, nullptr);
        EXPECT_EQ(only->materials, nullptr);

        testing::internal::CaptureStdout();
        ReadModel after("mtllib m.mtl\n" + line, "newmtl red\n");
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(after->mtllib, "m.mtl");
        EXPECT_EQ(after->materialcount, 2u);
    }
}

TEST(Reader, ReadsVectorsAndFillsMissingNumbersWithZero)
{
    ReadModel m("v 1 2 3 4\n"  // a fourth number is dropped
                "v .5 +4 1e-3\n"
                "v -2.5e+2 inf -INF\n"
                "v 7\n"             // lacks y and z
                "v\n"               // lacks all
                "vt 0.25 0.75 9\n"  // a third number is dropped
                "vt 1\n"
                "vn 0 0 -1\n"
                "v 1e50 -1e50 1e-50\n");
    ASSERT_EQ(m->vertexcount, 6u);
    ASSERT_EQ(m->texcoordcount, 2u);
    ASSERT_EQ(m->normalcount, 1u);
    const float inf = INFINITY;
    const std::vector<float> vertices = {1, 2, 3, 0.5f, 4, 0.001f, -250, inf, -inf, 7, 0, 0, 0, 0, 0, inf, -inf, 0};
    for (size_t i = 0; i < vertices.size(); i++)
        EXPECT_EQ(m->vertices[3 + i], vertices[i]) << "float " << i;
    EXPECT_EQ(m->texcoords[2], 0.25f);
    EXPECT_EQ(m->texcoords[3], 0.75f);
    EXPECT_EQ(m->texcoords[4], 1.0f);
    EXPECT_EQ(m->texcoords[5], 0.0f);
    EXPECT_EQ(m->normals[5], -1.0f);
    EXPECT_EQ(m->trianglecount, 0u);
}

TEST(Reader, ModelWithoutElementsHasItsVertexArrayAndOneGroup)
{
    ReadModel m("# nothing here\no object\ns 1\nl 1 2\n");
    expectInvariants(m.model);
    EXPECT_STREQ(m->path, (m.dir.file("m.obj")).c_str());
    EXPECT_EQ(m->vertexcount, 0u);
    EXPECT_NE(m->vertices, nullptr);
    EXPECT_EQ(m->normals, nullptr);
    EXPECT_EQ(m->texcoords, nullptr);
    EXPECT_EQ(m->materials, nullptr);
    EXPECT_EQ(m->materialcount, 0u);
    EXPECT_EQ(m->mtllib, nullptr);
    EXPECT_EQ(m->groupcount, 1u);
    EXPECT_STREQ(m->groups->name, "default");
    EXPECT_EQ(m->origin[0], 0.0f);
}

std::vector<uint32_t> listOf(const KelGroup* group)
{
    return std::vector<uint32_t>(group->triangles, group->triangles + group->trianglecount);
}

TEST(Reader, CollectsTrianglesIntoGroupsInFileOrder)
{
    ReadModel m("v 0 0 0\nv 1 0 0\nv 1 1 0\n"
                "f 1 2 3\n"  // 0: default, before any g
                "g a\n"
                "f 1 2 3 1\n"  // 1, 2
                "g b\n"
                "f 1 2 3\n"  // 3
                "g a\n"
                "f 3 2 1\n");  // 4: a again
    expectInvariants(m.model);
    EXPECT_EQ(m->groupcount, 3u);
    // The list runs from the group named last back to "default".
    EXPECT_STREQ(m->groups->name, " b");
    EXPECT_STREQ(m->groups->next->name, " a");
    EXPECT_STREQ(m->groups->next->next->name, "default");
    EXPECT_EQ(listOf(kelFindGroup(m.model, " a")), (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(listOf(kelFindGroup(m.model, " b")), (std::vector<uint32_t>{3}));
    EXPECT_EQ(listOf(kelFindGroup(m.model, "default")), (std::vector<uint32_t>{0}));
}

// A file that names tens of thousands of groups, each of them twice, reads
// in time linear in its length and keeps the list and the lists' order.
TEST(Reader, ReadsFilesWithManyGroups)
{
    constexpr uint32_t groups = 40000;
    std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
    for (int round = 0; round < 2; round++)
        for (uint32_t i = 0; i < groups; i++)
            obj += "g part" + std::to_string(i) + "\nf 1 2 3\n";
    ReadModel m(obj);
    expectInvariants(m.model);
    ASSERT_EQ(m->groupcount, groups + 1);
    uint32_t expected = groups;
    for (const KelGroup* g = m->groups; g->next; g = g->next) {
        expected--;
        ASSERT_STREQ(g->name, (" part" + std::to_string(expected)).c_str());
        ASSERT_EQ(listOf(g), (std::vector<uint32_t>{expected, groups + expected}));
    }
}

TEST(Reader, TakesGroupNamesAsTheRestOfTheLine)
{
    ReadModel m("g\n"  // the empty name
                "g body\n"
                "g  two  words \r\n"  // blanks stay, the carriage return goes
                "g\tx\r\r\n"
                "g last");  // no line end at the end of the file
    expectInvariants(m.model);
    EXPECT_EQ(m->groupcount, 6u);
    for (const char* name : {"", " body", "  two  words ", "\tx", " last"})
        EXPECT_NE(kelFindGroup(m.model, name), nullptr) << '"' << name << '"';
}

TEST(Reader, ReadsNamesOfAnyLength)
{
    // Longer than any buffer: names and words are read whole.
    constexpr size_t longText = size_t(1) << 20;
    const std::string name(3 * longText + 17, 'n');
    const std::string word = "f" + std::string(longText + 5, '1');
    ReadModel m("v 0 0 0\ng " + name + "\nf 1 1 1\n" + word + "\ng x\n");
    expectInvariants(m.model);
    const KelGroup* group = kelFindGroup(m.model, (" " + name).c_str());
    ASSERT_NE(group, nullptr);
    // The long "f..." word is a face whose first reference is "g", no number.
    EXPECT_EQ(group->trianglecount, 1u);
    EXPECT_EQ(m->trianglecount, 1u);
}

struct MaterialCase {
    const char* obj;
    std::vector<std::pair<const char*, uint32_t>> groups;  // name, material
    const char* printed;
};

class GroupMaterials : public testing::TestWithParam<MaterialCase> {};

TEST_P(GroupMaterials, FollowTheLastSelection)
{
    const MaterialCase& c = GetParam();
    testing::internal::CaptureStdout();
    ReadModel m(std::string("mtllib m.mtl\n") + c.obj, "newmtl A\nnewmtl B\nnewmtl with blank\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    expectInvariants(m.model);
    for (const auto& [name, material] : c.groups) {
        const KelGroup* group = kelFindGroup(m.model, name);
        ASSERT_NE(group, nullptr) << name;
        EXPECT_EQ(group->material, material) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, GroupMaterials,
    testing::Values(
        MaterialCase{"usemtl B\n", {{"default", 2}}, ""},
        MaterialCase{"g a\nusemtl A\nusemtl B\n", {{" a", 2}, {"default", 0}}, ""},
        MaterialCase{"usemtl A\ng a\ng b\nusemtl B\ng a\n", {{" a", 2}, {" b", 2}, {"default", 1}}, ""},
        // The name is the rest of the line without the blanks around it.
        MaterialCase{"usemtl \t with blank \r\n", {{"default", 3}}, ""},
        MaterialCase{"usemtl red\n", {{"default", 0}}, "kelFindMaterial():  can't find material \"red\".\n"},
        MaterialCase{"usemtl\n", {{"default", 0}}, "kelFindMaterial():  can't find material \"\".\n"}));

TEST(Reader, LooksUpMaterialsOfAFileWithoutLibraryAsMissing)
{
    testing::internal::CaptureStdout();
    ReadModel m("g a\nusemtl A\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelFindMaterial():  can't find material \"A\".\n");
    EXPECT_EQ(m->materials, nullptr);
    EXPECT_EQ(kelFindGroup(m.model, " a")->material, 0u);
}

// The lowest index of a name wins, as in kelFindMaterial: the built-in
// "default" before the library's own, the first of two materials named
// alike before the second.
TEST(Reader, GivesGroupsTheLowestMaterialOfTheirName)
{
    testing::internal::CaptureStdout();
    ReadModel m("mtllib m.mtl\ng a\nusemtl red\ng b\nusemtl default\ng c\nusemtl blue\ng d\nusemtl Red\n",
                "newmtl blue\nnewmtl red\nnewmtl default\nnewmtl red\nnewmtl blue\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelFindMaterial():  can't find material \"Red\".\n");
    ASSERT_EQ(m->materialcount, 6u);
    EXPECT_EQ(kelFindGroup(m.model, " a")->material, 2u);
    EXPECT_EQ(kelFindGroup(m.model, " b")->material, 0u);
    EXPECT_EQ(kelFindGroup(m.model, " c")->material, 1u);
    EXPECT_EQ(kelFindGroup(m.model, " d")->material, 0u);
}

TEST(Reader, ReadsTheLibraryBesideTheFileAndKeepsTheLastOne)
{
    kelreader::TempDir dir;
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("mat"));
    dir.write("data/first.mtl", "newmtl one\n");
    dir.write("mat/second lib.mtl", "newmtl two\nnewmtl three\n");
    const std::string path = dir.write("data/ship.obj",
                                       "mtllib first.mtl\nmtllib  ../mat/second lib.mtl \nusemtl three\n");
    KelModel* model = kelReadOBJ(path.c_str());
    EXPECT_STREQ(model->mtllib, "../mat/second lib.mtl");
    ASSERT_EQ(model->materialcount, 3u);
    EXPECT_STREQ(model->materials[1].name, "two");
    EXPECT_EQ(model->groups->material, 2u);
    kelDestroy(model);
}

// Malformed files whose two passes meet different words: the filling pass
// reads numbers across line ends and acts on what the counting pass skipped.
// Whatever it meets, it stores no more than the counting pass counted.
TEST(Reader, StaysWithinTheCountsWhenThePassesDisagree)
{
    const char* files[] = {
        "v 1 2 3 f 1 1 1\n",
        "v 1 2 3 v 4 5 6\nf 1 2 -1\n",
        "v 1 2 3 g elsewhere\nf 1 1 1\n",
        "v 1 2 3 f\nv 4 5 6\nf 1 2 2\n",
        "v 1\n2 3 g x\nf 1 1 1\ng y\nf 1 1 1\n",
        "vt 1 2 f 1/1 1/1 1/1\nv 0 0 0\nvn 1 2 3 usemtl x\n",
        "mtllib m.mtl\nv 1 2 3 u\nf 1 1 1\n",
    };
    for (const char* obj : files) {
        SCOPED_TRACE(obj);
        testing::internal::CaptureStdout();
        ReadModel m(obj, "Kd 1 2 3 newmtl x\nKa 1\nnewmtl\nNs 1 newmtl y\n");
        testing::internal::GetCapturedStdout();
        expectInvariants(m.model);
        for (uint32_t i = 1; i <= m->vertexcount; i++)
            EXPECT_TRUE(std::isfinite(m->vertices[3 * i])) << "vertex " << i;
    }
}

TEST(Keywords, AreWholeWordsAndOtherWordsAreSkipped)
{
    testing::internal::CaptureStdout();
    ReadModel m("mtllib m.mtl\n"
                "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                "usemtl red\n"
                "mg 1 0.5\n"  // merging groups, not a library
                "maplib lib.mpl\n"
                "usemap tex\n"  // not a material
                "vp 0.5 0.5\n"  // parameter-space vertex, skipped
                "gx 1\n"        // not a group
                "fo 1 2 3\n"    // the old spelling of f
                "face 1 2 4\n"  // not a face
                "o thing\ns 1\nl 1 2\np 1\nbevel off\ncstype bspline\n"
                "f 2 4 3\n",
                "newmtl red\nKd 1 0 0\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    kelreader::expectInvariants(m.model);
    EXPECT_EQ(m->vertexcount, 4u);
    EXPECT_EQ(m->groupcount, 1u);
    EXPECT_EQ(vertexIndices(m.model), (std::vector<uint32_t>{1, 2, 3, 2, 4, 3}));
    EXPECT_EQ(m->groups->material, 1u);
    EXPECT_EQ(m->triangles[1].material, 1u);
}

TEST(VertexColours, AreReadFromVLinesWithSixNumbers)
{
    ReadModel m("v 0 0 0 1 0.5 0\nv 1 0 0\nv 0 1 0 4\nv 1 1 1 0 0 1 7\nv 2 2 2\n0.1 0.2 0.3\n");
    ASSERT_EQ(m->vertexcount, 5u);
    ASSERT_NE(m->colors, nullptr);
    const std::vector<float> colors(m->colors, m->colors + 18);
    EXPECT_EQ(colors, (std::vector<float>{0, 0, 0, 1, 0.5f, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(m->vertices[3 * 3 + 2], 0.0f);
    EXPECT_EQ(m->vertices[3 * 5 + 2], 2.0f);

    ReadModel none("v 0 0 0\nv 1 2 3 4\n");
    EXPECT_EQ(none->colors, nullptr);
}

TEST(VertexColours, AssimpsColouredCubes)
{
    for (const char* name : {"cube_with_vertexcolors.obj", "cube_with_vertexcolors_uni.obj"}) {
        const std::string path = std::string(ASSIMP_OBJ) + "/" + name;
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "assimp-testmodels is not installed";
        testing::internal::CaptureStdout();
        KelModel* model = kelReadOBJ(path.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_NE(model->colors, nullptr) << name;
        kelDestroy(model);
    }
}

}  // namespace
