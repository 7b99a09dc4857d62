// Planar and sphere-map texture coordinates.
#include "geometry_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace fixture;

namespace {

// Checks the two mappings that fill a model's texture coordinates: the planar one derives them
// from vertices, the sphere one from normals. Parameterised cases cover the planar values, a
// step-by-step helper supplies the less obvious sphere values, and a further test runs both
// mappings in turn on one model to see which triangle corners get new indices. Coordinates are
// compared without tolerance, so an expected value must round exactly as the tested result does.
struct PlanarCase {
    const char* name;
    std::vector<Vec3> vertices;
    std::vector<std::array<float, 2>> expected;  // one (u, v) per vertex
};

class PlanarTest : public testing::TestWithParam<PlanarCase> {};

TEST_P(PlanarTest, ProjectsOnXZAndScalesByTheLargestSize)
{
    // Expected pairs follow u = x * scale / 2 + 0.5, and v likewise from z. In XFrom2To6, x = 6
    // gives 6 * 0.25 / 2 + 0.5 = 1.25, so coordinates may leave the range 0 to 1.
    const PlanarCase& c = GetParam();
    Model m = makeModel(c.vertices, {});
    // No case has exactly one vertex, so a count left at 1 fails the check below.
    m->texcoordcount = 1;
    m->texcoords = allocVectors(1, 2);  // replaced, and released
    kelPlanarTexture(m.get());
    ASSERT_EQ(m->texcoordcount, m->vertexcount);
    for (uint32_t i = 1; i <= m->vertexcount; i++) {
        EXPECT_EQ(bits(texcoord(m.get(), i)[0]), bits(c.expected[i - 1][0])) << "u of " << i;
        EXPECT_EQ(bits(texcoord(m.get(), i)[1]), bits(c.expected[i - 1][1])) << "v of " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PlanarTest,
    testing::Values(
        // Sizes 2, 2, 2: scale 1, and y takes no part.
        PlanarCase{"UnitCube", {{-1, 0.3f, 1}, {1, -1, -1}, {0.5f, 1, 0}}, {{0, 1}, {1, 0}, {0.75f, 0.5f}}},
        // Sizes 8, 0, 0: scale 0.25, and the model is not re-centred.
        PlanarCase{"XFrom2To6", {{2, 0, 0}, {6, 0, 0}, {3, 0, 0}}, {{0.75f, 0.5f}, {1.25f, 0.5f}, {0.875f, 0.5f}}},
        // Sizes 1, 4, 1: the y extent alone sets the scale (0.5), though y
        // gives no coordinate.
        PlanarCase{"TallBox",
                   {{-0.5f, -2, -0.5f}, {0.5f, 2, 0.5f}, {0.5f, 0.7f, 0.5f}},
                   {{0.375f, 0.375f}, {0.625f, 0.625f}, {0.625f, 0.625f}}},
        // Every size 0: mapped with scale 1.
        PlanarCase{"AllAtOrigin", {{0, 0, 0}, {0, 0, 0}}, {{0.5f, 0.5f}, {0.5f, 0.5f}}}),
    [](const testing::TestParamInfo<PlanarCase>& info) { return info.param.name; });

// The sphere-map coordinate of one normal, computed step by step.
std::array<float, 2> sphereMap(float x, float y, float z)
{
    // Needs y or z to be nonzero: with r = 0 the division y / r below is 0 / 0 and u becomes NaN.
    const double r = std::sqrt((double)z * z + (double)y * y);
    const float rho = (float)std::sqrt(r * r + (double)x * x);
    const float theta = (float)std::acos((double)(x / rho));
    // The added constant is slightly less than pi / 2, so y / r = -1 gives about -1.8e-9 instead
    // of 0, and dividing by 3.14159265 leaves u near -5.7e-10.
    const float phi = (float)(std::asin((double)(y / (float)r)) + 1.570796325);
    return {(float)(phi / 3.14159265), (float)(theta / 3.14159265)};
}

TEST(SphereTexture, OneCoordinatePerNormal)
{
    const std::vector<Vec3> normals = {
        {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0.6f, 0.8f, 0}, {0.48f, -0.6f, 0.64f},
    };
    const std::vector<std::array<float, 2>> expected = {
        {1, 0.5f},
        {0.5f, 0.5f},
        {0.5f, 0.5f},
        sphereMap(0, -1, 0),  // a tiny negative u
        {0, 0},
        {0, 0},  // along x: r is 0
        {1, sphereMap(0.6f, 0.8f, 0)[1]},
        sphereMap(0.48f, -0.6f, 0.64f),
    };
    // Confirms that the helper really yields the negative value, so that the bitwise comparison
    // below tells it from 0.
    ASSERT_LT(expected[3][0], 0.0f);
    ASSERT_GT(expected[3][0], -1e-9f);

    // Fewer vertices than normals: the count follows the normals.
    Model m = makeModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}});
    setNormals(m.get(), normals);
    kelSphereTexture(m.get());
    ASSERT_EQ(m->texcoordcount, normals.size());
    for (uint32_t i = 1; i <= m->texcoordcount; i++) {
        EXPECT_EQ(bits(texcoord(m.get(), i)[0]), bits(expected[i - 1][0])) << "u of normal " << i;
        EXPECT_EQ(bits(texcoord(m.get(), i)[1]), bits(expected[i - 1][1])) << "v of normal " << i;
    }
}

TEST(Texture, OnlyGroupedTrianglesArePointedAtTheNewCoordinates)
{
    Model m = makeModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{1, 2, 3}, {2, 4, 3}});
    setGroupTriangles(m.get(), {1});
    setNormals(m.get(), {{0, 0, 1}, {0, 1, 0}});
    const Corners normals[2] = {{1, 1, 1}, {2, 1, 2}};
    for (int t = 0; t < 2; t++)
        for (int k = 0; k < 3; k++) {
            m->triangles[t].normalidx[k] = normals[t][k];
            // With 4 vertices and 2 normals neither mapping can produce index 9, so a surviving 9
            // shows that the corner was not written.
            m->triangles[t].texcoordidx[k] = 9;
        }

    kelPlanarTexture(m.get());
    const KelTriangle* t = m->triangles;
    // Planar coordinates are numbered like the vertices, so the grouped triangle takes over its
    // vertex indices.
    EXPECT_EQ((Corners{t[1].texcoordidx[0], t[1].texcoordidx[1], t[1].texcoordidx[2]}), (Corners{2, 4, 3}));
    EXPECT_EQ((Corners{t[0].texcoordidx[0], t[0].texcoordidx[1], t[0].texcoordidx[2]}), (Corners{9, 9, 9}));

    kelSphereTexture(m.get());  // replaces the planar coordinates
    EXPECT_EQ(m->texcoordcount, 2u);
    // Sphere coordinates are numbered like the normals, so the same corners now carry their normal
    // indices.
    EXPECT_EQ((Corners{t[1].texcoordidx[0], t[1].texcoordidx[1], t[1].texcoordidx[2]}), (Corners{2, 1, 2}));
    EXPECT_EQ((Corners{t[0].texcoordidx[0], t[0].texcoordidx[1], t[0].texcoordidx[2]}), (Corners{9, 9, 9}));
}

TEST(TextureDeathTest, PreconditionsNameTheExpression)
{
    // Has a vertex but no normals, so the sphere mapping gets past its model check and stops at
    // the normals.
    Model m = makeModel({{1, 1, 1}}, {});
    EXPECT_DEATH(kelPlanarTexture(nullptr), "Assertion `model' failed");
    EXPECT_DEATH(kelSphereTexture(m.get()), "Assertion `model->normals' failed");
}

}  // namespace
