// Facet normals and smooth vertex normals: the angle thresholds, the layout
// of the normal array, zero-area triangles and unused vertices.
#include "geometry_fixture.h"
#include "vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

using namespace fixture;

namespace {

Corners normalIndices(const KelTriangle& t)
{
    return {t.normalidx[0], t.normalidx[1], t.normalidx[2]};
}

TEST(FacetNormals, OneUnitNormalPerTriangleInWindingOrder)
{
    Model m = makeModel({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 5}}, {{1, 2, 3}, {1, 3, 2}, {1, 2, 4}});
    kelFacetNormals(m.get());
    kelFacetNormals(m.get());  // replaces the first array
    ASSERT_EQ(m->facetnormcount, 3u);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(m->triangles[i].facetidx, i + 1);
    EXPECT_EQ(bits3(facet(m.get(), 1)), bits3(Vec3{0, 0, 1}));
    EXPECT_EQ(bits3(facet(m.get(), 2)), bits3(Vec3{0, 0, -1}));
    EXPECT_EQ(bits3(facet(m.get(), 3)), bits3(Vec3{0, -1, 0}));
}

TEST(FacetNormals, ZeroAreaTriangleGetsNaN)
{
    Model m = makeModel({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{1, 2, 3}, {1, 1, 2}});
    kelFacetNormals(m.get());
    for (uint32_t i = 1; i <= 2; i++)
        for (int axis = 0; axis < 3; axis++)
            EXPECT_TRUE(std::isnan(facet(m.get(), i)[axis]));
}

// Two triangles sharing vertex 1 at the origin. Triangle 1, the later one,
// is the reference there; its facet normal is (0, 0, 1). Triangle 0 has its
// own vertices 4 and 5, placed to give it the facet normal under test.
struct ThresholdCase {
    const char* name;
    float angle;
    Vec3 p1, p2;    // corners of triangle 0 after the origin
    bool averaged;  // does triangle 0 join vertex 1's smooth normal
    uint32_t normalcount;
};

class ThresholdTest : public testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, DecidesWhichFacetsShareTheNormal)
{
    const ThresholdCase& c = GetParam();
    Model m = makeModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.p1, c.p2}, {{1, 4, 5}, {1, 2, 3}});
    kelFacetNormals(m.get());
    kelVertexNormals(m.get(), c.angle);

    EXPECT_EQ(m->normalcount, c.normalcount);
    const uint32_t mine = m->triangles[0].normalidx[0];
    const uint32_t reference = m->triangles[1].normalidx[0];
    EXPECT_EQ(mine == reference, c.averaged);
    for (const KelTriangle* t = m->triangles; t != m->triangles + 2; t++)
        for (uint32_t n : t->normalidx)
            EXPECT_TRUE(n >= 1 && n <= m->normalcount);
}

INSTANTIATE_TEST_SUITE_P(Angles, ThresholdTest,
                         testing::Values(
                             // cos(90 degrees) with pi rounded to a float is a hair below 0, so a
                             // perpendicular facet (dot exactly 0) is averaged.
                             ThresholdCase{"Perpendicular90", 90, {0, 1, 0}, {0, 0, 1}, true, 5},
                             // Likewise cos(60 degrees) is a hair below 0.5; this facet normal is
                             // (0.8660254, 0, 0.5), its dot with (0, 0, 1) exactly 0.5.
                             ThresholdCase{"HalfDot60", 60, {0, 1, 0}, {-1, 0, 1.7320508f}, true, 5},
                             ThresholdCase{"HalfDot59", 59, {0, 1, 0}, {-1, 0, 1.7320508f}, false, 6},
                             // 180 gives -1: every facet but an exactly opposite one.
                             ThresholdCase{"Opposite180", 180, {0, 1, 0}, {1, 0, 0}, false, 6},
                             ThresholdCase{"Tilted180", 180, {0, 1, 0}, {1, 0, -0.001f}, true, 5},
                             // 0 gives exactly 1: not even a facet's own normal passes.
                             ThresholdCase{"Coplanar0", 0, {1, 0, 0}, {0, 1, 0}, false, 6}),
                         [](const testing::TestParamInfo<ThresholdCase>& info) { return info.param.name; });

TEST(VertexNormals, HalfDotFixtureReallyHasDotOneHalf)
{
    Model m = makeModel({{0, 0, 0}, {0, 1, 0}, {-1, 0, 1.7320508f}}, {{1, 2, 3}});
    kelFacetNormals(m.get());
    const float up[3] = {0, 0, 1};
    EXPECT_EQ(kelDot(facet(m.get(), 1), up), 0.5f);
}

TEST(VertexNormals, ArrayListsEachVertexSmoothNormalThenCopies)
{
    // At 45 degrees the perpendicular facet of triangle 0 does not join
    // vertex 1's smooth normal: vertex 1 gets the smooth normal (slot 1) and
    // a copy of triangle 0's facet normal (slot 2); vertices 2 to 5 follow
    // with one normal each.
    Model m = makeModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 4, 5}, {1, 2, 3}});
    kelFacetNormals(m.get());
    kelVertexNormals(m.get(), 45);
    ASSERT_EQ(m->normalcount, 6u);
    const std::vector<Vec3> expected = {{0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
    for (uint32_t i = 1; i <= 6; i++)
        EXPECT_EQ(bits3(normal(m.get(), i)), bits3(expected[i - 1])) << "normal " << i;
    EXPECT_EQ(normalIndices(m->triangles[0]), (Corners{2, 5, 6}));
    EXPECT_EQ(normalIndices(m->triangles[1]), (Corners{1, 3, 4}));

    // At 90 both meet at vertex 1 in one averaged normal, and the second
    // call replaces the first result.
    kelVertexNormals(m.get(), 90);
    ASSERT_EQ(m->normalcount, 5u);
    const float half = 1.0f / (float)std::sqrt(2.0);
    EXPECT_EQ(bits3(normal(m.get(), 1)), bits3(Vec3{1 / (float)std::sqrt(2.0), 0, half}));
    EXPECT_EQ(normalIndices(m->triangles[0]), (Corners{1, 4, 5}));
    EXPECT_EQ(normalIndices(m->triangles[1]), (Corners{1, 2, 3}));
}

TEST(VertexNormals, ZeroAreaReferenceLetsNoFacetPass)
{
    // Triangle 1 has zero area and is the reference at vertex 1, so its NaN
    // normal fails every comparison there: each corner at vertex 1 gets a
    // copy of its own facet normal, NaN included.
    Model m = makeModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {{1, 2, 3}, {1, 2, 4}});
    kelFacetNormals(m.get());
    kelVertexNormals(m.get(), 90);
    // Vertex 2 has the same reference; vertex 3 (triangle 0 only) has a
    // smooth normal, vertex 4 (triangle 1 only) a copy of the NaN.
    ASSERT_EQ(m->normalcount, 6u);
    EXPECT_EQ(normalIndices(m->triangles[1]), (Corners{1, 3, 6}));
    EXPECT_EQ(normalIndices(m->triangles[0]), (Corners{2, 4, 5}));
    for (uint32_t i : {1u, 3u, 6u})
        EXPECT_TRUE(std::isnan(normal(m.get(), i)[2])) << "normal " << i;
    for (uint32_t i : {2u, 4u, 5u})
        EXPECT_EQ(bits3(normal(m.get(), i)), bits3(Vec3{0, 0, 1})) << "normal " << i;
}

TEST(VertexNormals, RepeatedVertexCornersShareTheFirstCornersNormal)
{
    // Triangle 1 names vertex 2 at corners 0 and 2; both corners must end
    // with the same valid normal index.
    Model m = makeModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}, {2, 3, 2}});
    kelFacetNormals(m.get());
    kelVertexNormals(m.get(), 90);
    const KelTriangle& t = m->triangles[1];
    EXPECT_EQ(t.normalidx[0], t.normalidx[2]);
    for (const KelTriangle* u = m->triangles; u != m->triangles + 2; u++)
        for (uint32_t n : u->normalidx)
            EXPECT_TRUE(n >= 1 && n <= m->normalcount);
}

TEST(VertexNormals, UnusedVerticesAreReported)
{
    Model m = makeModel({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {});
    kelFacetNormals(m.get());
    testing::internal::CaptureStderr();
    kelVertexNormals(m.get(), 90);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelVertexNormals(): vertex w/o a triangle\n"
                                                      "kelVertexNormals(): vertex w/o a triangle\n"
                                                      "kelVertexNormals(): vertex w/o a triangle\n"
                                                      "kelVertexNormals(): vertex w/o a triangle\n");
    EXPECT_EQ(m->normalcount, 0u);
    EXPECT_NE(m->normals, nullptr);

    Model used = makeModel({{0, 0, 0}, {1, 0, 0}, {9, 9, 9}, {0, 1, 0}}, {{1, 2, 4}});
    kelFacetNormals(used.get());
    testing::internal::CaptureStderr();
    kelVertexNormals(used.get(), 90);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelVertexNormals(): vertex w/o a triangle\n");
    EXPECT_EQ(used->normalcount, 3u);
}

// ------------------------------------------------------------------------
// The smooth normals exactly as described step by step, with a linked list
// of uses per vertex, to compare the library's result with bit for bit.
struct Use {
    uint32_t triangle;
    bool smoothed;
    Use* next;
};

struct Reference {
    std::vector<float> normals;  // 1-based
    std::vector<Corners> normalidx;
};

Reference referenceVertexNormals(const KelModel* m, float angle)
{
    const float threshold = (float)std::cos(angle * (double)3.1415927f / 180.0);
    Reference r;
    r.normals.assign(3 * (3 * (size_t)m->trianglecount + 1), 0.0f);
    r.normalidx.assign(m->trianglecount, Corners{0, 0, 0});
    std::vector<Use*> heads(m->vertexcount + 1, nullptr);
    for (uint32_t t = 0; t < m->trianglecount; t++)
        for (int k = 0; k < 3; k++) {
            uint32_t v = m->triangles[t].vertexidx[k];
            heads[v] = new Use{t, false, heads[v]};
        }
    auto facetOf = [&](uint32_t t) { return &m->facetnorms[3 * m->triangles[t].facetidx]; };
    uint32_t next = 1;
    for (uint32_t v = 1; v <= m->vertexcount; v++) {
        if (!heads[v])
            continue;
        const float* ref = facetOf(heads[v]->triangle);
        float sum[3] = {0, 0, 0};
        bool pass = false;
        for (Use* u = heads[v]; u; u = u->next) {
            const float* f = facetOf(u->triangle);
            u->smoothed = kelDot(f, ref) > threshold;
            if (u->smoothed) {
                for (int a = 0; a < 3; a++)
                    sum[a] += f[a];
                pass = true;
            }
        }
        uint32_t smooth = 0;
        if (pass) {
            kelNormalize(sum);
            smooth = next++;
            std::copy(sum, sum + 3, &r.normals[3 * smooth]);
        }
        for (Use* u = heads[v]; u; u = u->next) {
            const KelTriangle& t = m->triangles[u->triangle];
            int corner = 0;
            while (t.vertexidx[corner] != v)
                corner++;
            uint32_t n = smooth;
            if (!u->smoothed) {
                n = next++;
                std::copy(facetOf(u->triangle), facetOf(u->triangle) + 3, &r.normals[3 * n]);
            }
            r.normalidx[u->triangle][corner] = n;
            // Later corners at the same vertex follow the first one.
            for (int k = corner + 1; k < 3; k++)
                if (t.vertexidx[k] == v)
                    r.normalidx[u->triangle][k] = n;
        }
    }
    for (Use* h : heads)
        while (h) {
            Use* n = h->next;
            delete h;
            h = n;
        }
    r.normals.resize(3 * (size_t)next);
    return r;
}

TEST(VertexNormals, MatchesTheStepByStepListsOnRandomMeshes)
{
    std::mt19937 random(7);
    for (int round = 0; round < 20; round++) {
        // A small pool of vertices on a coarse lattice, so that facets
        // repeat, meet at right angles, and some triangles have zero area.
        const uint32_t vertices = 6 + round * 3;
        std::vector<Vec3> pool;
        std::uniform_int_distribution<int> coord(-2, 2);
        for (uint32_t i = 0; i < vertices; i++)
            pool.push_back({(float)coord(random), (float)coord(random), (float)coord(random) * 0.5f});
        std::vector<Corners> triangles;
        std::uniform_int_distribution<uint32_t> pick(1, vertices);
        for (uint32_t t = 0; t < 4 * vertices; t++)
            triangles.push_back({pick(random), pick(random), pick(random)});
        Model m = makeModel(pool, triangles);
        kelFacetNormals(m.get());

        for (float angle : {0.0f, 30.0f, 60.0f, 89.9f, 90.0f, 135.0f, 180.0f}) {
            testing::internal::CaptureStderr();
            kelVertexNormals(m.get(), angle);
            testing::internal::GetCapturedStderr();
            const Reference r = referenceVertexNormals(m.get(), angle);
            ASSERT_EQ(m->normalcount + 1, r.normals.size() / 3) << "round " << round << " angle " << angle;
            for (uint32_t i = 1; i <= m->normalcount; i++)
                ASSERT_EQ(bits3(normal(m.get(), i)), bits3(&r.normals[3 * i]))
                    << "round " << round << " angle " << angle << " normal " << i;
            for (uint32_t t = 0; t < m->trianglecount; t++)
                ASSERT_EQ(normalIndices(m->triangles[t]), r.normalidx[t]) << "triangle " << t;
        }
    }
}

}  // namespace
