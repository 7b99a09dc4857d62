// The faces kept as the file wrote them: each face of more than three
// corners in the record of polygons, its corners in the file's order with
// their texture coordinate and normal indices, whether its triangles are
// its fan or ear clipping's cut; nothing for a file of triangles; the same
// record from a file and from memory, and from kelReadOBJ.
#include "compare.h"
#include "read/triangulate.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

using namespace kelread;

using namespace kelscan;

using kelfaces::Corner;
using kelfaces::Face;
using kelfaces::facesOf;
using kelreader::ASSIMP_OBJ;
using kelreader::Messages;
using kelreader::modelDifference;
using kelreader::ReadModel;
using kelreader::vertexIndices;

namespace {

// An L-shaped hexagon (concave: ear clipping cuts it), a square and a point
// off them.
const std::string VERTICES = "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\nv 5 5 0\n";

// The vertex indices of each face.
std::vector<std::vector<uint32_t>> vertexFaces(const KelModel* model)
{
    std::vector<std::vector<uint32_t>> faces;
    for (const Face& face : facesOf(model)) {
        faces.emplace_back();
        for (const Corner& corner : face)
            faces.back().push_back(corner.vertex);
    }
    return faces;
}

TEST(Polygons, KeepEveryFaceAsWritten)
{
    const struct {
        const char* what;
        std::string obj;
        std::vector<std::vector<uint32_t>> faces;
        uint32_t polygons;
        bool slots;  // polygoncorners made: a face was cut by ear clipping
    } cases[] = {
        {"triangles only", VERTICES + "f 1 2 3\nf 1 3 4\n", {{1, 2, 3}, {1, 3, 4}}, 0, false},
        {"a convex quad between triangles",
         VERTICES + "f 1 2 7\nf 1 2 3 4\nf 3 4 7\n",
         {{1, 2, 7}, {1, 2, 3, 4}, {3, 4, 7}},
         1,
         false},
        {"a concave hexagon, from a corner where the fan fails",
         VERTICES + "f 4 5 6 1 2 3\nf 1 2 3 4\n",
         {{4, 5, 6, 1, 2, 3}, {1, 2, 3, 4}},
         2,
         true},
        {"relative indices, a joined line and a comment",
         VERTICES + "f -7 -6 \\\n -5 -4 # four\n",
         {{1, 2, 3, 4}},
         1,
         false},
        {"a face skipped for an index out of range leaves no record",
         VERTICES + "f 1 2 3 99\nf 2 3 4 1\n",
         {{2, 3, 4, 1}},
         1,
         false},
        {"a repeated corner", VERTICES + "f 1 2 2 3\n", {{1, 2, 2, 3}}, 1, false},
        {"groups, objects and smoothing between polygons",
         VERTICES + "o a\ng x\ns 1\nf 1 2 3 4\ng y\ns off\nf 3 4 5 6\no b\ng x\nf 1 2 3 4 5 6\n",
         {{1, 2, 3, 4}, {3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
         3,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadModel model(c.obj);
        kelreader::expectInvariants(model.model);
        EXPECT_EQ(vertexFaces(model.model), c.faces);
        EXPECT_EQ(model->polygoncount, c.polygons);
        EXPECT_EQ(model->polygons != nullptr, c.polygons > 0);
        EXPECT_EQ(model->polygoncorners != nullptr, c.slots);

        // kelLoadOBJ and kelLoadOBJMemory give the same record.
        Messages messages;
        const KelLoadOptions options = messages.options(0);
        KelModel* loaded = nullptr;
        ASSERT_EQ(kelLoadOBJMemory(c.obj.data(), c.obj.size(), nullptr, &options, &loaded), KEL_OK);
        EXPECT_EQ(modelDifference(loaded, model.model), "");
        kelDestroy(loaded);
    }
}

TEST(Polygons, CornersKeepTheirTextureCoordinatesAndNormals)
{
    // Each corner names its own vt and vn, so that a corner given the
    // indices of another would show.
    std::string obj = VERTICES + "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 2 2\nvt 3 3\n";
    obj += "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\nvn 0 0 -1\nvn 0 -1 0\nvn -1 0 0\n";
    obj += "f 4/1/6 5/2/5 6/3/4 1/4/3 2/5/2 3/6/1\nf 1/6/1 2/5/2 3/4/3 4/3/4\n";
    ReadModel model(obj);
    ASSERT_NE(model->polygoncorners, nullptr);
    const std::vector<Face> expected = {
        {{4, 1, 6}, {5, 2, 5}, {6, 3, 4}, {1, 4, 3}, {2, 5, 2}, {3, 6, 1}},
        {{1, 6, 1}, {2, 5, 2}, {3, 4, 3}, {4, 3, 4}},
    };
    EXPECT_EQ(facesOf(model.model), expected);
}

// The reader cuts quads that are surely convex without kelTriangulate:
// random quads, convex, concave, bent, with corners turning just above and
// below its straight turns, and repeated or far-off corners, are cut as
// kelTriangulate cuts them.
TEST(Polygons, QuadsAreCutAsKelTriangulateCutsThem)
{
    std::mt19937 random(29);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::string obj;
    std::vector<float> positions(3, 0.0f);  // slot 0
    const uint32_t quads = 6000;
    for (uint32_t q = 0; q < quads; q++) {
        const float scale = std::ldexp(1.0f, int(q % 40) - 20);
        float corner[4][3];
        for (int k = 0; k < 4; k++) {
            // A square around the origin, its corners moved by a random
            // amount that runs from far off to a hair.
            const float square[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            const float wobble = std::ldexp(1.0f, -int(q % 26));
            corner[k][0] = scale * (square[k][0] + wobble * unit(random));
            corner[k][1] = scale * (square[k][1] + wobble * unit(random));
            corner[k][2] = scale * wobble * unit(random) * float(q % 3);
        }
        if (q % 7 == 0)  // a corner on the line of its neighbours, or a hair off it
            for (int i = 0; i < 3; i++)
                corner[1][i] = (corner[0][i] + corner[2][i]) / 2 + (q % 14 ? scale * 1e-6f * unit(random) : 0.0f);
        if (q % 11 == 0)  // a dent
            for (int i = 0; i < 2; i++)
                corner[2][i] *= 0.1f;
        if (q % 13 == 0)  // a repeated corner
            for (int i = 0; i < 3; i++)
                corner[3][i] = corner[2][i];
        for (int k = 0; k < 4; k++) {
            char line[128];
            std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", corner[k][0], corner[k][1], corner[k][2]);
            obj += line;
            std::sscanf(line + 2, "%f %f %f", &corner[k][0], &corner[k][1], &corner[k][2]);
            positions.insert(positions.end(), corner[k], corner[k] + 3);
        }
        const uint32_t v = 4 * q + 1;
        obj += "f " + std::to_string(v) + " " + std::to_string(v + 1) + " " + std::to_string(v + 2) + " " +
               std::to_string(v + 3) + "\n";
    }
    ReadModel model(obj);
    ASSERT_EQ(model->trianglecount, 2 * quads);
    std::vector<char> scratch(kelTriangulateScratchBytes(4));
    uint32_t cut = 0;
    for (uint32_t q = 0; q < quads; q++) {
        const uint32_t corners[4] = {4 * q + 1, 4 * q + 2, 4 * q + 3, 4 * q + 4};
        uint32_t triangles[2][3];
        cut += !kelTriangulate(positions.data(), corners, 4, triangles, scratch.data());
        for (int t = 0; t < 2; t++)
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(model->triangles[2 * q + t].vertexidx[k], corners[triangles[t][k]]) << "quad " << q;
    }
    EXPECT_GT(cut, 50u);  // concave ones were among them
}

// Quads read at once give what reading them face by face gives: the model
// and the messages, of a file of the quads at every decision of the fast
// path (of every shape, in range or not, relative, going on after their
// line, in a run of quads, after triangles and larger faces, in groups and
// materials), read whole, in windows of a few bytes, and in chunks of a few
// bytes on four threads.
TEST(Polygons, QuadsReadAtOnceAsFaceByFace)
{
    std::string obj = "mtllib m.mtl\n";
    for (int block = 0; block < 300; block++) {
        obj += "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 1 0\n";
        obj += "g part" + std::to_string(block % 5) + "\n";
        if (block % 3 == 0)
            obj += block % 2 ? "usemtl red\n" : "usemtl none\n";
        const int v = 6 * block + 1, t = 3 * block + 1, n = 2 * block + 1;
        auto ref = [&](int vi, int ti, int ni) {
            return std::to_string(v + vi) + "/" + std::to_string(t + ti) + "/" + std::to_string(n + ni);
        };
        obj += "f " + ref(0, 0, 0) + " " + ref(1, 1, 0) + " " + ref(2, 2, 1) + " " + ref(3, 0, 1) + "\n";
        obj += "f " + ref(1, 0, 0) + " " + ref(4, 1, 0) + " " + ref(5, 2, 1) + " " + ref(2, 0, 1) + "\n";
        obj += "f " + std::to_string(v) + " " + std::to_string(v + 1) + " " + std::to_string(v + 2) + " " +
               std::to_string(v + 3) + "\n";
        obj += "f " + std::to_string(v) + "//" + std::to_string(n) + " " + std::to_string(v + 1) + "//" +
               std::to_string(n) + " " + std::to_string(v + 2) + "//" + std::to_string(n + 1) + " " +
               std::to_string(v + 3) + "//" + std::to_string(n) + "\n";
        obj += "f " + std::to_string(v) + "/" + std::to_string(t) + " " + std::to_string(v + 1) + "/" +
               std::to_string(t) + " " + std::to_string(v + 2) + "/" + std::to_string(t + 1) + " " +
               std::to_string(v + 3) + "/" + std::to_string(t + 2) + "\n";
        obj += "f -6 -5 -4 -3\n";
        switch (block % 8) {
        case 0: obj += "f 1 2 3 999999\n"; break;                   // out of range: skipped with a warning
        case 1: obj += "f 1 2 3\n4\n"; break;                       // goes on after its line
        case 2: obj += "f 1/1 2/1 3/1 4\n"; break;                  // a lone vertex index
        case 3: obj += "f 1 2 3\nf 1 2 3 4\nf 1 2 3 4 5\n"; break;  // after a triangle, before a pentagon
        case 4: obj += "f 1 2 3 0\n"; break;
        case 5: obj += "f 1 2 \\\n3 4\n"; break;  // a joined line
        case 6: obj += "f 1 2 3 4 # a comment\n"; break;
        default: obj += "f 1/1/1 2/2/2 3/3/3 4/4/4\r\n"; break;
        }
    }
    kelreader::TempDir dir;
    dir.write("m.mtl", "newmtl red\nKd 1 0 0\n");
    const std::string path = dir.write("q.obj", obj);
    struct Way {
        const char* what;
        uint32_t threads;
        size_t chunk, window;
    };
    const Way ways[] = {{"whole", 1, 0, 0}, {"in windows", 1, 0, 37}, {"in chunks", 4, 29, 0}};
    auto load = [&](const Way& way, bool quads, Messages* messages) {
        const bool was = kelSetQuadFacesForTesting(quads);
        kelSetChunkTesting(way.chunk, way.threads);
        kelSetWindowTesting(way.window, way.window > 0);
        const KelLoadOptions options = messages->options(way.threads);
        KelModel* model = nullptr;
        EXPECT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK);
        kelSetWindowTesting(0, true);
        kelSetChunkTesting(0, 0);
        kelSetQuadFacesForTesting(was);
        return model;
    };
    Messages expectedMessages;
    KelModel* expected = load(ways[0], false, &expectedMessages);
    ASSERT_NE(expected, nullptr);
    EXPECT_GT(expected->polygoncount, 300u * 6);
    EXPECT_NE(expectedMessages.text.find("out of range"), std::string::npos);
    for (const Way& way : ways)
        for (bool quads : {true, false}) {
            SCOPED_TRACE(std::string(way.what) + (quads ? ", quads at once" : ", face by face"));
            Messages messages;
            KelModel* model = load(way, quads, &messages);
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(modelDifference(model, expected), "");
            EXPECT_EQ(messages.text, expectedMessages.text);
            kelDestroy(model);
        }
    kelDestroy(expected);
}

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
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
}

TEST(ConcaveFaces, AreCutInsideTheirOutlineAndConvexOnesKeepTheFan)
{
    // An L of area 3 whose first corner does not see the whole of it, and a
    // convex quad.
    ReadModel m("v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\n"
                "f 2/1/1 3/2/1 4/3/1 5/4/1 6/5/1 1/6/1\n"
                "f 1 2 3 6\n"
                "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt .5 .5\nvt .2 .2\nvn 0 0 1\n");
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
        EXPECT_TRUE(centre[0] < 1 || centre[1] < 1) << "triangle " << i << " reaches outside the L";
    }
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
    EXPECT_NEAR(sum, std::abs(shoelace) / 2, 1e-4 * sum);
}

}  // namespace
