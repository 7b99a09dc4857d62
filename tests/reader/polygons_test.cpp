// The faces kept as the file wrote them: each face of more than three
// corners in the record of polygons, its corners in the file's order with
// their texture coordinate and normal indices, whether its triangles are
// its fan or ear clipping's cut; nothing for a file of triangles; the same
// record from a file and from memory, and from kelReadOBJ.
#include "compare.h"
#include "support.h"

#include <gtest/gtest.h>

using kelfaces::Corner;
using kelfaces::Face;
using kelfaces::facesOf;
using kelreader::Messages;
using kelreader::modelDifference;
using kelreader::ReadModel;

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
        {"a convex quad between triangles", VERTICES + "f 1 2 7\nf 1 2 3 4\nf 3 4 7\n",
         {{1, 2, 7}, {1, 2, 3, 4}, {3, 4, 7}}, 1, false},
        {"a concave hexagon, from a corner where the fan fails", VERTICES + "f 4 5 6 1 2 3\nf 1 2 3 4\n",
         {{4, 5, 6, 1, 2, 3}, {1, 2, 3, 4}}, 2, true},
        {"relative indices, a joined line and a comment", VERTICES + "f -7 -6 \\\n -5 -4 # four\n",
         {{1, 2, 3, 4}}, 1, false},
        {"a face skipped for an index out of range leaves no record", VERTICES + "f 1 2 3 99\nf 2 3 4 1\n",
         {{2, 3, 4, 1}}, 1, false},
        {"a repeated corner", VERTICES + "f 1 2 2 3\n", {{1, 2, 2, 3}}, 1, false},
        {"groups, objects and smoothing between polygons",
         VERTICES + "o a\ng x\ns 1\nf 1 2 3 4\ng y\ns off\nf 3 4 5 6\no b\ng x\nf 1 2 3 4 5 6\n",
         {{1, 2, 3, 4}, {3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}}, 3, true},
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

}  // namespace
