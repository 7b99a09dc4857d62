// A model read from an OBJ file through every edit of this area in the
// documented order; the sanitizers check that each replaced array is
// released exactly once.
#include "geometry_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace fixture;

namespace {

// A cube from 0 to 2 whose faces each carry their own four corners.
std::string cubeWithOwnCorners()
{
    const int faces[6][4][3] = {
        {{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}}, {{0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}},
        {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}}, {{0, 2, 0}, {0, 2, 2}, {2, 2, 2}, {2, 2, 0}},
        {{0, 0, 0}, {0, 0, 2}, {0, 2, 2}, {0, 2, 0}}, {{2, 0, 0}, {2, 2, 0}, {2, 2, 2}, {2, 0, 2}},
    };
    std::string obj;
    for (const auto& face : faces)
        for (const auto& c : face)
            obj += "v " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    for (int f = 0; f < 6; f++)
        obj += "f " + std::to_string(4 * f + 1) + " " + std::to_string(4 * f + 2) + " " + std::to_string(4 * f + 3) +
               " " + std::to_string(4 * f + 4) + "\n";
    return obj;
}

TEST(Pipeline, ReadCubeIsFittedMergedSmoothedAndMapped)
{
    std::string dir = (std::filesystem::temp_directory_path() / "kel-geometry-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/cube.obj";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(cubeWithOwnCorners().c_str(), f);
    std::fclose(f);
    Model m(kelReadOBJ(path.c_str()));
    std::filesystem::remove_all(dir);
    ASSERT_EQ(m->vertexcount, 24u);
    ASSERT_EQ(m->trianglecount, 12u);

    EXPECT_EQ(kelCenterAndFit(m.get()), 1.0f);  // sizes 2: only centred
    kelMergeVertices(m.get(), 1e-4f);
    EXPECT_EQ(m->vertexcount, 8u);
    kelFacetNormals(m.get());
    // Faces meet at right angles, so at 90 degrees all are averaged: one
    // normal per vertex, in vertex order, pointing out of the corner.
    kelVertexNormals(m.get(), 90.0f);
    EXPECT_EQ(m->normalcount, 8u);
    for (uint32_t i = 1; i <= m->normalcount; i++)
        for (int axis = 0; axis < 3; axis++)
            EXPECT_GT(normal(m.get(), i)[axis] * vertex(m.get(), i)[axis], 0.0f) << "normal " << i;
    kelSphereTexture(m.get());
    EXPECT_EQ(m->texcoordcount, 8u);
    kelPlanarTexture(m.get());
    EXPECT_EQ(m->texcoordcount, 8u);
    kelFacetNormals(m.get());
    // At 45 degrees only the facets of the reference face (an x face, the
    // latest at every vertex) share a normal; every other corner keeps a
    // copy: 36 corners, less one at the 4 vertices where the reference
    // face's two triangles meet on its diagonal.
    kelVertexNormals(m.get(), 45.0f);
    EXPECT_EQ(m->normalcount, 32u);
    kelFlipWinding(m.get());
    EXPECT_EQ(bits3(facet(m.get(), 1)), bits3(Vec3{-0.0f, -0.0f, 1}));
}

}  // namespace
