// Measuring, centring and fitting, scaling, translating and reversing the
// winding of hand-built models.
#include "geometry_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace fixture;

namespace {

struct FitCase {
    const char* name;
    std::vector<Vec3> vertices;
    Vec3 size;                 // what kelMeasure gives
    float scale;               // what kelCenterAndFit returns
    std::vector<Vec3> fitted;  // the vertices afterwards
};

class FitTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitTest, MeasuresThenCentresAndScales)
{
    const FitCase& c = GetParam();
    Model m = makeModel(c.vertices, {});

    float size[3] = {-1, -1, -1};
    kelMeasure(m.get(), size);
    EXPECT_EQ(bits3(size), bits3(c.size));

    EXPECT_EQ(bits(kelCenterAndFit(m.get())), bits(c.scale));
    ASSERT_EQ(m->vertexcount, c.fitted.size());
    for (uint32_t i = 1; i <= m->vertexcount; i++)
        EXPECT_EQ(bits3(vertex(m.get(), i)), bits3(c.fitted[i - 1])) << "vertex " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Extents, FitTest,
    testing::Values(
        // The size is |max| + |min|, so 2..6 is 8 wide and the centre 4 moves to 0.
        FitCase{"XFrom2To6",
                {{2, 0, 0}, {6, 0, 0}, {4, 0, 0}},
                {8, 0, 0},
                0.25f,
                {{-0.5f, 0, 0}, {0.5f, 0, 0}, {0, 0, 0}}},
        // Extents around 0 with largest size 2: only the centre moves.
        FitCase{"AlreadyFits",
                {{-1, 0, 0.5f}, {1, 0.5f, -0.25f}},
                {2, 0.5f, 0.75f},
                1.0f,
                {{-1, -0.25f, 0.375f}, {1, 0.25f, -0.375f}}},
        // One vertex still has a size: 3 + 3 on x.
        FitCase{"SingleVertex", {{3, 0, 0}}, {6, 0, 0}, (float)(2.0 / 6.0), {{0, 0, 0}}},
        // Every size 0: nothing to scale by, so only the (zero) centre is
        // subtracted and the factor is 1.
        FitCase{"AllAtOrigin", {{0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, 1.0f, {{0, 0, 0}, {0, 0, 0}}},
        // The centre is taken in double precision: max + min of x overflows a
        // float but not a double, so x is centred to 0 rather than to NaN.
        FitCase{"CentreInDouble", {{3e38f, 0, 0}, {3e38f, 1, 0}}, {INFINITY, 1, 0}, 0.0f, {{0, -0.0f, 0}, {0, 0, 0}}}),
    [](const testing::TestParamInfo<FitCase>& info) { return info.param.name; });

TEST(Transform, ModelWithoutVerticesIsLeftAlone)
{
    Model m = makeModel({}, {});
    float size[3] = {-1, -1, -1};
    kelMeasure(m.get(), size);
    EXPECT_EQ(bits3(size), bits3(Vec3{0, 0, 0}));
    EXPECT_EQ(kelCenterAndFit(m.get()), 1.0f);
    const float offset[3] = {1, 2, 3};
    kelScale(m.get(), 2.0f);
    kelTranslate(m.get(), offset);
    EXPECT_EQ(m->vertexcount, 0u);
}

TEST(Transform, ScaleAndTranslateEveryVertex)
{
    Model m = makeModel({{1, -2, 0.5f}, {0, 3, 1e-3f}}, {});
    const std::vector<Vec3> before = {{1, -2, 0.5f}, {0, 3, 1e-3f}};
    const float zero[3] = {0, 0, 0};
    kelScale(m.get(), 1.0f);
    kelTranslate(m.get(), zero);
    for (uint32_t i = 1; i <= 2; i++)
        EXPECT_EQ(bits3(vertex(m.get(), i)), bits3(before[i - 1]));

    const float offset[3] = {0.25f, 1, -1};
    kelScale(m.get(), 3.0f);
    kelTranslate(m.get(), offset);
    EXPECT_EQ(bits3(vertex(m.get(), 1)), bits3(Vec3{3.25f, -5, 0.5f}));
    EXPECT_EQ(bits3(vertex(m.get(), 2)), bits3(Vec3{0.25f, 10, 1e-3f * 3.0f + -1.0f}));
}

TEST(Transform, FlipWindingSwapsCornersAndNegatesNormals)
{
    Model m = makeModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}});
    kelFacetNormals(m.get());
    setNormals(m.get(), {{0, 0, 1}, {0.6f, 0.8f, 0}, {-1, 0, 0}});
    KelTriangle& t = m->triangles[0];
    t.normalidx[0] = 1, t.normalidx[1] = 2, t.normalidx[2] = 3;
    m->texcoordcount = 1;  // only the count decides; no array is read
    t.texcoordidx[0] = 7, t.texcoordidx[1] = 8, t.texcoordidx[2] = 9;

    kelFlipWinding(m.get());
    EXPECT_EQ((Corners{t.vertexidx[0], t.vertexidx[1], t.vertexidx[2]}), (Corners{3, 2, 1}));
    EXPECT_EQ((Corners{t.normalidx[0], t.normalidx[1], t.normalidx[2]}), (Corners{3, 2, 1}));
    EXPECT_EQ((Corners{t.texcoordidx[0], t.texcoordidx[1], t.texcoordidx[2]}), (Corners{9, 8, 7}));
    EXPECT_EQ(t.facetidx, 1u);
    EXPECT_EQ(bits3(facet(m.get(), 1)), bits3(Vec3{-0.0f, -0.0f, -1}));
    EXPECT_EQ(bits3(normal(m.get(), 2)), bits3(Vec3{-0.6f, -0.8f, -0.0f}));

    kelFlipWinding(m.get());
    EXPECT_EQ((Corners{t.vertexidx[0], t.vertexidx[1], t.vertexidx[2]}), (Corners{1, 2, 3}));
    EXPECT_EQ((Corners{t.normalidx[0], t.normalidx[1], t.normalidx[2]}), (Corners{1, 2, 3}));
    EXPECT_EQ(bits3(facet(m.get(), 1)), bits3(Vec3{0, 0, 1}));
    EXPECT_EQ(bits3(normal(m.get(), 2)), bits3(Vec3{0.6f, 0.8f, 0}));
}

TEST(Transform, FlipWindingLeavesIndicesOfAbsentArraysAlone)
{
    Model m = makeModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}});
    KelTriangle& t = m->triangles[0];
    t.normalidx[0] = 11, t.normalidx[2] = 13;
    t.texcoordidx[0] = 21, t.texcoordidx[2] = 23;
    kelFlipWinding(m.get());
    EXPECT_EQ(t.normalidx[0], 11u);
    EXPECT_EQ(t.normalidx[2], 13u);
    EXPECT_EQ(t.texcoordidx[0], 21u);
    EXPECT_EQ(t.texcoordidx[2], 23u);
}

TEST(TransformDeathTest, PreconditionsNameTheExpression)
{
    float size[3];
    Model m = makeModel({{1, 1, 1}}, {});
    EXPECT_DEATH(kelMeasure(m.get(), nullptr), "Assertion `dimensions' failed");
    EXPECT_DEATH(kelCenterAndFit(nullptr), "Assertion `model' failed");
    EXPECT_DEATH(kelFlipWinding(nullptr), "Assertion `model' failed");
    std::free(m->vertices);
    m->vertices = nullptr;
    EXPECT_DEATH(kelMeasure(m.get(), size), "Assertion `model->vertices' failed");
}

}  // namespace
