// What both readers read differently from their first versions, each on a
// small file and on the real files that showed it: keywords as whole words,
// byte order marks and UTF-16, joined lines, several libraries on one
// "mtllib" line, vertex colours, texture names and the material lines kept
// as they stand.
#include "compare.h"
#include "internal.h"
#include "support.h"

#include <cmath>
#include <sstream>

using kelreader::Messages;
using kelreader::modelDifference;
using kelreader::ReadModel;
using kelreader::TempDir;

namespace {

const char* const ASSIMP_OBJ = "/usr/share/assimp/models/OBJ";

// Lists the three corners of each triangle in model order, so one comparison checks the number of
// triangles, their order and their winding together. Indices count from 1, as in the OBJ text.
std::vector<uint32_t> vertexIndices(const KelModel* model)
{
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < model->trianglecount; i++)
        indices.insert(indices.end(), model->triangles[i].vertexidx, model->triangles[i].vertexidx + 3);
    return indices;
}

TEST(Keywords, AreWholeWordsAndOtherWordsAreSkipped)
{
    // Reading happens while `m` is built, so the capture has to start before it. The empty text
    // expected below proves that the skipped words cause no message.
    testing::internal::CaptureStdout();
    ReadModel m(
        "mtllib m.mtl\n"
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
        "usemtl red\n"
        "mg 1 0.5\n"            // merging groups, not a library
        "maplib lib.mpl\n"
        "usemap tex\n"          // not a material
        "vp 0.5 0.5\n"          // parameter-space vertex, skipped
        "gx 1\n"                // not a group
        "fo 1 2 3\n"            // the old spelling of f
        "face 1 2 4\n"          // not a face
        "o thing\ns 1\nl 1 2\np 1\nbevel off\ncstype bspline\n"
        "f 2 4 3\n",
        "newmtl red\nKd 1 0 0\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    kelreader::expectInvariants(m.model);
    EXPECT_EQ(m->vertexcount, 4u);
    EXPECT_EQ(m->groupcount, 1u);
    // "fo 1 2 3" gives the first triangle and "f 2 4 3" the second. A "face" line read as "f"
    // would put 1, 2, 4 between them.
    EXPECT_EQ(vertexIndices(m.model), (std::vector<uint32_t>{1, 2, 3, 2, 4, 3}));
    EXPECT_EQ(m->groups->material, 1u);
    EXPECT_EQ(m->triangles[1].material, 1u);
}

TEST(Keywords, BlenderMaterialsKeepTheirShininessAndTheirOtherLines)
{
    ReadModel m("mtllib m.mtl\n",
                "# Blender MTL File\n"
                "newmtl Material\n"
                "Ns 250.000000\n"
                "Ka 1.000000 1.000000 1.000000\n"
                "Kd 0.800000 0.800000 0.800000\n"
                "Ks 0.500000 0.500000 0.500000\n"
                "Ke 0.000000 0.000000 0.000000\n"
                "Ni 1.450000\n"
                "d 1.000000\n"
                "illum 2\n"
                "map_Kd  textures/wood grain.png \r\n"
                "map_Bump -bm 0.5 bump.png\n"
                "newmtl Plain\n"
                "Kd 1 1 1\n");
    ASSERT_EQ(m->materialcount, 3u);
    const KelMaterial& material = m->materials[1];
    // The number is scaled from a range of 0 to 1000 to one of 0 to 128: 250 * 128 / 1000 = 32.
    EXPECT_EQ(material.shininess, 32.0f);
    EXPECT_EQ(material.ambient[0], 1.0f);
    EXPECT_EQ(material.specular[2], 0.5f);
    EXPECT_STREQ(material.texture, "textures/wood grain.png");
    EXPECT_EQ(material.given, unsigned(KEL_GIVEN_EMISSIVE | KEL_GIVEN_IOR | KEL_GIVEN_DISSOLVE | KEL_GIVEN_ILLUM));
    EXPECT_EQ(material.ior, 1.45f);
    EXPECT_EQ(material.dissolve, 1.0f);
    EXPECT_EQ(material.illum, 2);
    EXPECT_STREQ(material.maps[KEL_MAP_BUMP].file, "bump.png");
    EXPECT_EQ(material.maps[KEL_MAP_BUMP].bumpmultiplier, 0.5f);
    EXPECT_EQ(material.extra, nullptr);
    EXPECT_EQ(m->materials[2].texture, nullptr);
    EXPECT_EQ(m->materials[2].extra, nullptr);
    EXPECT_EQ(m->materials[0].extra, nullptr);
    EXPECT_EQ(m->materials[0].shininess, 65.0f);
}

TEST(Encodings, AByteOrderMarkIsSkipped)
{
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 1\n";
    ReadModel plain(obj);
    ReadModel marked("\xEF\xBB\xBF" + obj);
    EXPECT_EQ(modelDifference(marked.model, plain.model), "");
    EXPECT_EQ(marked->trianglecount, 2u);

    // A library with one reads the same as without.
    ReadModel library("mtllib m.mtl\nusemtl red\n", "\xEF\xBB\xBFnewmtl red\nKd 1 0 0\n");
    ASSERT_EQ(library->materialcount, 2u);
    EXPECT_STREQ(library->materials[1].name, "red");
}

// Encodes UTF-8 text as UTF-16 with a byte order mark in front, in either byte order. The input
// must be well-formed, since the lead byte decides how many bytes are read and nothing checks
// them.
std::string utf16(const std::string& text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (size_t i = 0; i < text.size();) {
        // The text is UTF-8: decode one code point.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t point = c;
        size_t length = 1;
        // The largest bound is tested first because a four-byte lead such as 0xF0 also passes the
        // tests for 0xE0 and 0xC0. The mask keeps the bits that belong to the code point.
        if (c >= 0xF0)
            point = c & 0x07, length = 4;
        else if (c >= 0xE0)
            point = c & 0x0F, length = 3;
        else if (c >= 0xC0)
            point = c & 0x1F, length = 2;
        // Each following byte adds six bits: for C3 BC the lead leaves 3, and 3 << 6 | 0x3C is
        // 0xFC, which is U+00FC.
        for (size_t k = 1; k < length; k++)
            point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        auto unit = [&](uint32_t u) {
            const char high = char(u >> 8), low = char(u & 0xFF);
            // The braces build the string from two characters, so a zero byte is kept. An ASCII
            // character has one in its unit, and a C string would end there.
            out += bigEndian ? std::string{high, low} : std::string{low, high};
        };
        // Past U+FFFF a code point needs two units. For U+1F600 the rest is 0xF600: its upper ten
        // bits 0x3D give D83D and its lower ten 0x200 give DE00.
        if (point >= 0x10000) {
            unit(0xD800 + ((point - 0x10000) >> 10));
            unit(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            unit(point);
        }
    }
    return out;
}

TEST(Encodings, Utf16WithAByteOrderMarkIsDecoded)
{
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\ng gr\xC3\xBC\xC3\x9F\xF0\x9F\x98\x80\nf 1 2 3\n";
    ReadModel plain(obj);
    for (bool bigEndian : {true, false}) {
        ReadModel decoded(utf16(obj, bigEndian));
        EXPECT_EQ(modelDifference(decoded.model, plain.model), "") << bigEndian;
    }
    // Equal models could both be wrong in the same way, so the name is also looked up byte for
    // byte. The blank that follows "g" is part of it.
    ASSERT_NE(kelFindGroup(plain.model, " gr\xC3\xBC\xC3\x9F\xF0\x9F\x98\x80"), nullptr);
}

// An odd byte at the end of a UTF-16 text, half a unit, is replaced by
// U+FFFD, not dropped.
TEST(Encodings, AnOddLastByteOfUtf16IsReplaced)
{
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian);
        // The mark and three characters take 8 bytes, and "x" is a ninth that no second byte
        // completes. As no line feed follows, its replacement ends up in the group name.
        ReadModel m(utf16("g a", bigEndian) + "x");
        EXPECT_NE(kelFindGroup(m.model, " a\xEF\xBF\xBD"), nullptr);
        EXPECT_EQ(m->groupcount, 2u);
    }
}

TEST(Encodings, AssimpsUtf16BoxIsTheBox)
{
    const std::string folder = ASSIMP_OBJ;
    if (!std::filesystem::exists(folder + "/box_UTF16BE.obj"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    testing::internal::CaptureStdout();
    KelModel* box = kelReadOBJ((folder + "/box.obj").c_str());
    KelModel* wide = kelReadOBJ((folder + "/box_UTF16BE.obj").c_str());
    testing::internal::GetCapturedStdout();
    std::free(wide->path);
    // The two files have different paths, so this leaves the contents as the only difference that
    // could show. It has to be a copy: both models are destroyed below, and each releases its own
    // path.
    wide->path = kelcore::kelCopyString(box->path);
    EXPECT_EQ(modelDifference(wide, box), "");
    EXPECT_EQ(box->vertexcount, 8u);
    EXPECT_EQ(box->trianglecount, 12u);
    kelDestroy(box);
    kelDestroy(wide);
}

// The cases are read after the same four corners of a square, so a face of four corners gives the
// fan 1, 2, 3 and 1, 3, 4. The second case shows that a join also parts words: "3" and "4" do not
// become 34. In "g last" the backslash has nothing after it to join.
TEST(JoinedLines, ABackslashBeforeALineEndJoinsTheNextLine)
{
    const struct {
        const char* obj;
        std::vector<uint32_t> vertices;  // of the triangles, in order
        const char* group;               // a group that must exist, or null
    } cases[] = {
        {"f 1 2 \\\n3 4\n", {1, 2, 3, 1, 3, 4}, nullptr},
        {"f 1 2 3\\\r\n4\n", {1, 2, 3, 1, 3, 4}, nullptr},
        {"f 1 \\\n\\\n 2 3\n", {1, 2, 3}, nullptr},
        // A comment goes on over the joined line, which is no vertex then.
        {"# a comment \\\nv 9 9 9\nf 1 2 3\n", {1, 2, 3}, nullptr},
        {"g a \\\nb\nf 1 2 3\n", {1, 2, 3}, " a b"},
        {"g last\\\n", {}, " last"},
        // A backslash that is no line's end is part of its word.
        {"g a\\b\nf 1 2 3 \\ 4\n", {1, 2, 3}, " a\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.obj);
        testing::internal::CaptureStdout();
        ReadModel m(std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n") + c.obj);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(m->vertexcount, 4u);
        EXPECT_EQ(vertexIndices(m.model), c.vertices);
        if (c.group) {
            EXPECT_NE(kelFindGroup(m.model, c.group), nullptr);
        }
    }
}

TEST(Libraries, OneLineMayNameSeveral)
{
    TempDir dir;
    dir.write("a.mtl", "newmtl a1\nKd 1 0 0\n");
    dir.write("b.mtl", "Kd 0.5 0.5 0.5\nnewmtl b1\nnewmtl b2\n");
    const std::string path = dir.write("m.obj", "mtllib a.mtl  b.mtl\nusemtl b2\n");
    KelModel* model = kelReadOBJ(path.c_str());
    ASSERT_EQ(model->materialcount, 4u);
    EXPECT_STREQ(model->materials[1].name, "a1");
    EXPECT_STREQ(model->materials[2].name, "b1");
    EXPECT_STREQ(model->materials[3].name, "b2");
    EXPECT_EQ(model->materials[0].diffuse[0], 0.5f);  // b's lines before its first newmtl
    EXPECT_EQ(model->groups->material, 3u);
    EXPECT_STREQ(model->mtllib, "a.mtl  b.mtl");
    kelDestroy(model);

    // A file whose name is the whole rest is that one library.
    dir.write("a.mtl  b.mtl", "newmtl whole\n");
    // The same OBJ file gives another result now, because the whole rest of the line, with both
    // its blanks, is tried as one name first. a.mtl and b.mtl still exist but are not read.
    model = kelReadOBJ(path.c_str());
    ASSERT_EQ(model->materialcount, 2u);
    EXPECT_STREQ(model->materials[1].name, "whole");
    kelDestroy(model);
}

TEST(Libraries, OneThatCannotBeReadIsAWarningForKelLoadOBJ)
{
    TempDir dir;
    dir.write("b.mtl", "newmtl b1\n");
    const std::string path = dir.write("m.obj", "v 0 0 0\nmtllib a.mtl b.mtl\nusemtl b1\n");
    Messages messages;
    const KelLoadOptions options = messages.options();
    KelModel* model = nullptr;
    ASSERT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK);
    EXPECT_EQ(messages.text, "W kelLoadOBJ() warning: " + path + ":2: can't open material file \"" + dir.file("") +
                                 "a.mtl\": No such file or directory.\n");
    ASSERT_EQ(model->materialcount, 2u);
    EXPECT_EQ(model->groups->material, 1u);
    kelDestroy(model);
}

TEST(Libraries, AssimpsCubeWithAMissingLibraryLoads)
{
    const std::string path = std::string(ASSIMP_OBJ) + "/cube_mtllib_after_g.obj";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    Messages messages;
    const KelLoadOptions options = messages.options();
    KelModel* model = nullptr;
    ASSERT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK);
    EXPECT_EQ(messages.text,
              "W kelLoadOBJ() warning: " + path + ":2: can't open material file \"" + ASSIMP_OBJ +
                  "/cube_mtllib_after_g.mat\": No such file or directory.\n"
                  "W kelLoadOBJ() warning: " + path + ":3: can't find material \"MyMaterial\".\n");
    EXPECT_EQ(model->vertexcount, 8u);
    EXPECT_EQ(model->trianglecount, 12u);
    EXPECT_EQ(model->materialcount, 1u);
    kelDestroy(model);
}

TEST(VertexColours, AreReadFromVLinesWithSixNumbers)
{
    // Only a fourth, fifth and sixth number together make a colour. The third line has one extra
    // number, which is no colour, the fourth has a seventh, which is skipped, and the fifth does
    // not borrow the numbers of the line after it.
    ReadModel m("v 0 0 0 1 0.5 0\nv 1 0 0\nv 0 1 0 4\nv 1 1 1 0 0 1 7\nv 2 2 2\n0.1 0.2 0.3\n");
    ASSERT_EQ(m->vertexcount, 5u);
    ASSERT_NE(m->colors, nullptr);
    // Slot 0 is unused, so five vertices take 6 * 3 = 18 floats. Vertices without a colour of
    // their own are white once one vertex has a colour.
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

namespace {

TEST(Inputs, ThePpmReaderRefusesFoldersAndDevices)
{
    TempDir dir;
    // Both devices give bytes without end, so the reader has to refuse them by their kind and not
    // by what they hold. The first pair spells out its type so that the others can be plain
    // braces.
    for (const auto& [path, cause] : {std::pair<std::string, std::string>{dir.file(""), "is a directory"},
                                      {"/dev/zero", "is not a regular file"},
                                      {"/dev/urandom", "is not a regular file"}}) {
        int width = -1, height = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(kelReadPPM(path.c_str(), &width, &height), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ": " + cause + "\n");
        EXPECT_EQ(width, -1);
    }
}

}  // namespace

namespace {

// The area of a triangle of the model, and the area of the polygon of
// vertices `corners` by Newell's normal.
double triangleArea(const KelModel* model, const KelTriangle& t)
{
    const float* a = &model->vertices[3 * t.vertexidx[0]];
    const float* b = &model->vertices[3 * t.vertexidx[1]];
    const float* c = &model->vertices[3 * t.vertexidx[2]];
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // The cross product is as long as the parallelogram's area, and half of it is the triangle.
    // The result has no sign, so overlapping triangles add up and cannot cancel.
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
}

TEST(ConcaveFaces, AreCutInsideTheirOutlineAndConvexOnesKeepTheFan)
{
    // An L of area 3 whose first corner does not see the whole of it, and a
    // convex quad.
    ReadModel m(
        "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\n"
        "f 2/1/1 3/2/1 4/3/1 5/4/1 6/5/1 1/6/1\n"
        "f 1 2 3 6\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt .5 .5\nvt .2 .2\nvn 0 0 1\n");
    // A face of n corners gives n - 2 triangles: four for the L and two for the quad.
    ASSERT_EQ(m->trianglecount, 6u);
    double area = 0;
    for (uint32_t i = 0; i < 4; i++) {
        const KelTriangle& t = m->triangles[i];
        area += triangleArea(m.model, t);
        // Every corner keeps its own texture coordinate: vertex v came with
        // coordinate v - 1, vertex 1 with 6.
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(t.texcoordidx[k], t.vertexidx[k] == 1 ? 6u : t.vertexidx[k] - 1) << i;
        double centre[2] = {0, 0};
        for (int k = 0; k < 3; k++)
            for (int axis = 0; axis < 2; axis++)
                centre[axis] += m->vertices[3 * t.vertexidx[k] + axis] / 3;
        // The L lacks the square where x and y both exceed 1. A fan from vertex 2 would contain
        // the triangle 2, 4, 5, whose centre (4/3, 1) fails this test.
        EXPECT_TRUE(centre[0] < 1 || centre[1] < 1) << "triangle " << i << " reaches outside the L";
    }
    // A plain fan from vertex 2 would have the areas 0.5, 0.5, 1 and 2, a sum of 4, as its second
    // triangle lies outside the L.
    EXPECT_DOUBLE_EQ(area, 3.0);
    const std::vector<uint32_t> all = vertexIndices(m.model);
    ASSERT_EQ(all.size(), 18u);
    const std::vector<uint32_t> quad(all.begin() + 12, all.end());
    EXPECT_EQ(quad, (std::vector<uint32_t>{1, 2, 3, 1, 3, 6}));
}

TEST(ConcaveFaces, AssimpsRingIsCutWithoutOverlap)
{
    const std::string path = std::string(ASSIMP_OBJ) + "/concave_polygon.obj";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    testing::internal::CaptureStdout();
    KelModel* model = kelReadOBJ(path.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_GT(model->trianglecount, 2u);
    // The ring lies in the plane x = -1.146: its area by the shoelace over
    // the corners of the first face equals the sum of its triangles' areas
    // exactly when they do not overlap.
    double sum = 0;
    for (uint32_t i = 0; i < model->trianglecount; i++)
        sum += triangleArea(model, model->triangles[i]);
    kelDestroy(model);
    const std::string text = kelreader::slurp(path);
    std::vector<float> y, z;
    std::vector<uint32_t> corners;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "v") {
            float x, a, b;
            words >> x >> a >> b;
            y.push_back(a);
            z.push_back(b);
        } else if (word == "f" && corners.empty()) {
            // stoul stops at the first character that is no digit, so "5/2/1" gives 5. One is
            // taken off because y and z count from 0. Only the first face is collected, since
            // `corners` is filled after it.
            for (std::string corner; words >> corner;)
                corners.push_back(uint32_t(std::stoul(corner)) - 1);
        }
    }
    ASSERT_GT(corners.size(), 4u);
    double shoelace = 0;
    for (size_t k = 0; k < corners.size(); k++) {
        const size_t next = (k + 1) % corners.size();
        shoelace += double(y[corners[k]]) * z[corners[next]] - double(y[corners[next]]) * z[corners[k]];
    }
    // The cross terms add up to twice the area, with a sign that depends on the winding, hence the
    // half and the absolute value. The tolerance grows with the area.
    EXPECT_NEAR(sum, std::abs(shoelace) / 2, 1e-4 * sum);
}

}  // namespace

namespace {

// Only a line feed ends a line: what stands after a lone carriage return on
// a line that is skipped is skipped with it, in every reading of the file.
TEST(Lines, ALoneCarriageReturnEndsNoLine)
{
    TempDir dir;
    const std::string path = dir.write("m.obj", "v 0 0 0\nf 1 1 1x\r\rvx 1\r\rmtllib missing.mtl\ng a\rg b\n");
    Messages messages;
    const KelLoadOptions options = messages.options();
    KelModel* model = nullptr;
    ASSERT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK);
    EXPECT_EQ(messages.text, "W kelLoadOBJ() warning: " + path +
                                 ":2: \"x\" after the statement is not read; the rest of the line skipped.\n");
    EXPECT_EQ(model->mtllib, nullptr);
    EXPECT_NE(kelFindGroup(model, " a\rg b"), nullptr);
    KelModel* legacy = kelReadOBJ(path.c_str());
    EXPECT_EQ(modelDifference(model, legacy), "");
    kelDestroy(legacy);
    kelDestroy(model);
}

}  // namespace
