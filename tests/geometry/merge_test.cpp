// Vertex merging: the documented cases, the colours of merged vertices, and
// the sorted merge compared with the plain scan (every input against every
// kept vector, in slot order) on random inputs built to sit on the edges of
// the tolerance and of the merge's own cells and sort keys.
#include "geometry_fixture.h"
#include "vector.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>

using namespace fixture;

namespace {

struct MergeCase {
    const char* name;
    std::vector<Vec3> vertices;
    float epsilon;
    std::vector<Vec3> kept;
    Corners before, after;  // one triangle's vertex indices
};

class MergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, KeepsFirstOccurrencesAndRepointsTriangles)
{
    const MergeCase& c = GetParam();
    Model m = makeModel(c.vertices, {c.before});
    kelMergeVertices(m.get(), c.epsilon);
    ASSERT_EQ(m->vertexcount, c.kept.size());
    for (uint32_t i = 1; i <= m->vertexcount; i++)
        EXPECT_EQ(bits3(vertex(m.get(), i)), bits3(c.kept[i - 1])) << "vertex " << i;
    const uint32_t* idx = m->triangles[0].vertexidx;
    EXPECT_EQ((Corners{idx[0], idx[1], idx[2]}), c.after);
}

const Vec3 A = {1, 2, 3}, B = {1, 2, 4};

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTest,
    testing::Values(MergeCase{"ABA", {A, B, A}, 0.5f, {A, B}, {1, 2, 3}, {1, 2, 1}},
                    MergeCase{"AAB", {A, A, B}, 0.5f, {A, B}, {1, 2, 3}, {1, 1, 2}},
                    MergeCase{"Distinct", {A, B, {0, 0, 0}}, 0.5f, {A, B, {0, 0, 0}}, {3, 1, 2}, {3, 1, 2}},
                    // Nothing merges at epsilon 0 or below, not even equal vectors.
                    MergeCase{"EpsilonZero", {A, A, A}, 0.0f, {A, A, A}, {1, 2, 3}, {1, 2, 3}},
                    MergeCase{"EpsilonNegative", {A, A}, -1.0f, {A, A}, {1, 2, 2}, {1, 2, 2}},
                    MergeCase{"EpsilonNaN", {A, A}, NAN, {A, A}, {1, 2, 2}, {1, 2, 2}},
                    // A difference of exactly epsilon is not below it.
                    MergeCase{"ExactlyEpsilonApart",
                              {{0, 0, 0}, {0, 0.25f, 0}},
                              0.25f,
                              {{0, 0, 0}, {0, 0.25f, 0}},
                              {1, 2, 2},
                              {1, 2, 2}},
                    // 0.6 joins 0; 1.2 is compared with 0, the kept vector, not with 0.6.
                    MergeCase{"Chain",
                              {{0, 5, 5}, {0.6f, 5, 5}, {1.2f, 5, 5}},
                              1.0f,
                              {{0, 5, 5}, {1.2f, 5, 5}},
                              {1, 2, 3},
                              {1, 1, 2}},
                    // A later kept vector that is closer does not win over an earlier one.
                    MergeCase{"LowestSlotWins",
                              {{0, 0, 0}, {1.5f, 0, 0}, {0.9f, 0, 0}},
                              1.0f,
                              {{0, 0, 0}, {1.5f, 0, 0}},
                              {3, 2, 1},
                              {1, 2, 1}},
                    // Infinite and NaN coordinates equal nothing, not even themselves.
                    MergeCase{"NonFinite",
                              {{INFINITY, 0, 0}, {INFINITY, 0, 0}, {0, NAN, 0}, {0, 0, 0}},
                              1.0f,
                              {{INFINITY, 0, 0}, {INFINITY, 0, 0}, {0, NAN, 0}, {0, 0, 0}},
                              {1, 2, 4},
                              {1, 2, 4}}),
    [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST(MergeVertices, EmptyModelGetsAFreshOneElementArray)
{
    Model m = makeModel({}, {});
    kelMergeVertices(m.get(), 0.5f);
    EXPECT_EQ(m->vertexcount, 0u);
    EXPECT_NE(m->vertices, nullptr);
}

TEST(MergeVectors, ReportsSlotNumbersInTheXComponents)
{
    float* v = allocVectors(4, 3);
    const Vec3 in[4] = {{5, 1, 1}, {7, 2, 2}, {5, 1, 1.1f}, {7, 2, 2}};
    for (int i = 0; i < 4; i++)
        std::memcpy(&v[3 * (i + 1)], in[i].data(), sizeof in[i]);
    uint32_t count = 4;
    float* kept = kelMergeVectors(v, &count, 0.5f);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bits3(&kept[3]), bits3(in[0]));
    EXPECT_EQ(bits3(&kept[6]), bits3(in[1]));
    const float slots[4] = {1, 2, 1, 2};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v[3 * (i + 1)], slots[i]) << "input " << i + 1;
        EXPECT_EQ(v[3 * (i + 1) + 2], in[i][2]);  // y and z stay
    }
    std::free(kept);
    std::free(v);
}

TEST(MergeVectorsDeathTest, PreconditionsNameTheExpression)
{
    float v[6] = {};
    uint32_t count = 16777217;
    EXPECT_DEATH(kelMergeVectors(v, &count, 1.0f), "Assertion `\\*count <= MAX_MERGE_COUNT' failed");
    count = 1;
    EXPECT_DEATH(kelMergeVectors(nullptr, &count, 1.0f), "Assertion `vectors' failed");
    EXPECT_DEATH(kelMergeVectors(v, nullptr, 1.0f), "Assertion `count' failed");
    EXPECT_DEATH(kelMergeVertices(nullptr, 1.0f), "Assertion `model' failed");
    KelModel empty{};
    EXPECT_DEATH(kelMergeVertices(&empty, 1.0f), "Assertion `model->vertices' failed");
}

// ------------------------------------------------------------------------
// Merges with both and compares kept vectors and slots bit for bit, through
// kelMergeVectors and through kelMergeVertices.
void expectSameAsPlainScan(const std::vector<float>& v, float epsilon, const std::string& what)
{
    std::vector<float> expectedKept;
    const std::vector<uint32_t> expected = plainScan(v, epsilon, expectedKept);
    ASSERT_EQ(v.size() % 3, 0u);
    const uint32_t count = (uint32_t)(v.size() / 3 - 1);

    std::vector<float> input = v;
    uint32_t merged = count;
    float* kept = kelMergeVectors(input.data(), &merged, epsilon);
    ASSERT_EQ(merged, expectedKept.size() / 3 - 1) << what;
    for (uint32_t j = 0; j <= merged; j++)  // element 0 zero-filled
        ASSERT_EQ(bits3(&kept[3 * j]), bits3(&expectedKept[3 * j])) << what << ": kept " << j;
    for (uint32_t i = 1; i <= count; i++)
        ASSERT_EQ(input[3 * i], (float)expected[i]) << what << ": input " << i;
    std::free(kept);

    // The model: one triangle per three inputs, naming them in order.
    std::vector<Vec3> vertices(count);
    for (uint32_t i = 0; i < count; i++)
        vertices[i] = {v[3 * (i + 1)], v[3 * (i + 1) + 1], v[3 * (i + 1) + 2]};
    std::vector<Corners> triangles;
    for (uint32_t i = 1; i + 2 <= count; i += 3)
        triangles.push_back({i, i + 1, i + 2});
    Model m = makeModel(vertices, triangles);
    m->vertices[0] = NAN;  // whatever element 0 held, the merge zeroes it
    kelMergeVertices(m.get(), epsilon);
    ASSERT_EQ(m->vertexcount, merged) << what;
    for (uint32_t j = 0; j <= merged; j++)
        ASSERT_EQ(bits3(vertex(m.get(), j)), bits3(&expectedKept[3 * j])) << what << ": vertex " << j;
    for (uint32_t t = 0; t < m->trianglecount; t++)
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(m->triangles[t].vertexidx[k], expected[3 * t + k + 1]) << what << ": triangle " << t;
}

// x moved by u units in the last place, up for u > 0, down for u < 0.
float moveUlps(float x, int u)
{
    for (; u != 0; u += u > 0 ? -1 : 1)
        x = std::nextafter(x, u > 0 ? INFINITY : -INFINITY);
    return x;
}

// Random input generators: each returns a 1-based vector array.
using Generator = std::vector<float> (*)(std::mt19937&, float epsilon);

// Points on a lattice of spacing epsilon (exactly representable), so that
// many pairs differ by exactly epsilon, and many repeat.
std::vector<float> latticePoints(std::mt19937& random, float epsilon)
{
    std::uniform_int_distribution<int> k(-6, 6);
    std::vector<float> v(3, 0.0f);
    for (int i = 0; i < 900; i++)
        for (int axis = 0; axis < 3; axis++)
            v.push_back((float)k(random) * epsilon);
    return v;
}

// Chains: runs of points each a little under epsilon from the previous.
std::vector<float> chains(std::mt19937& random, float epsilon)
{
    std::uniform_real_distribution<float> step(0.3f, 0.99f);
    std::uniform_real_distribution<float> start(-50, 50);
    std::vector<float> v(3, 0.0f);
    for (int chain = 0; chain < 40; chain++) {
        float p[3] = {start(random) * epsilon, start(random) * epsilon, start(random) * epsilon};
        for (int i = 0; i < 20; i++) {
            v.insert(v.end(), p, p + 3);
            p[i % 3] += step(random) * epsilon;
        }
    }
    return v;
}

// Pairs whose difference is within a few units in the last place of
// epsilon, on either side, around cell borders and elsewhere.
std::vector<float> borderPairs(std::mt19937& random, float epsilon)
{
    std::uniform_int_distribution<int> cell(-40, 40);
    std::uniform_int_distribution<int> ulps(-3, 3);
    std::uniform_real_distribution<float> any(0, 1);
    std::vector<float> v(3, 0.0f);
    for (int i = 0; i < 300; i++) {
        float a[3], b[3];
        for (int axis = 0; axis < 3; axis++) {
            // Often on a multiple of epsilon (a cell border is a multiple of 4 epsilon).
            a[axis] = (float)cell(random) * epsilon + (any(random) < 0.5f ? 0.0f : any(random) * epsilon);
            const float d = moveUlps(epsilon, ulps(random));
            b[axis] = a[axis] + (any(random) < 0.5f ? d : -d) * (any(random) < 0.3f ? 0.5f : 1.0f);
        }
        v.insert(v.end(), a, a + 3);
        v.insert(v.end(), b, b + 3);
    }
    return v;
}

// Coordinates of very different magnitudes (the grid then sizes its cells
// by the largest one), with signed zeros and a few non-finite coordinates.
std::vector<float> mixedScales(std::mt19937& random, float epsilon)
{
    std::uniform_int_distribution<int> k(-3, 3);
    std::uniform_int_distribution<int> kind(0, 19);
    std::vector<float> v(3, 0.0f);
    for (int i = 0; i < 600; i++)
        for (int axis = 0; axis < 3; axis++) {
            const int what = kind(random);
            float c = (float)k(random) * epsilon * 0.5f;
            if (what == 0)
                c = 3e38f * (float)k(random);
            if (what == 1)
                c = -0.0f;
            if (what == 2)
                c = 1e30f + (float)k(random) * 1e23f;
            if (what == 3 && i % 7 == 0)
                c = i % 2 ? NAN : -INFINITY;
            v.push_back(c);
        }
    return v;
}

// Pairs that straddle the borders of the merge's cells, 2 * epsilon wide,
// at cell numbers next to powers of two (where the sort's digits turn
// over), closer or farther than epsilon by a few units in the last place.
std::vector<float> digitBorders(std::mt19937& random, float epsilon)
{
    std::uniform_int_distribution<int> power(0, 23);
    std::uniform_int_distribution<int> side(-1, 1);
    std::uniform_int_distribution<int> ulps(-2, 2);
    std::uniform_real_distribution<float> any(0, 1);
    std::vector<float> v(3, 0.0f);
    for (int i = 0; i < 300; i++) {
        float a[3], b[3];
        for (int axis = 0; axis < 3; axis++) {
            const double cell = std::ldexp(1.0, power(random)) + side(random);
            const float border = (float)(cell * 2.0 * (double)epsilon) * (any(random) < 0.5f ? -1.0f : 1.0f);
            const float d = moveUlps(epsilon * (any(random) < 0.5f ? 0.5f : 1.0f), ulps(random));
            a[axis] = border - d * any(random);
            b[axis] = a[axis] + d;
        }
        v.insert(v.end(), a, a + 3);
        v.insert(v.end(), b, b + 3);
    }
    return v;
}

// Lattice points spread over so many cells that the sort keys drop their
// high bits: each point is repeated 2^20 cells away on every axis, where it
// shares its key with the original, with neighbours closer than epsilon.
std::vector<float> collidingKeys(std::mt19937& random, float epsilon)
{
    std::uniform_int_distribution<int> k(-4, 4);
    std::uniform_int_distribution<int> far(-3, 3);
    std::uniform_real_distribution<float> any(0, 1);
    std::vector<float> v(3, 0.0f);
    const double step = std::ldexp(2.0 * (double)epsilon, 20);
    for (int i = 0; i < 500; i++) {
        const int away = far(random);
        for (int axis = 0; axis < 3; axis++) {
            float c = (float)((double)k(random) * 0.5 * (double)epsilon + away * step);
            if (any(random) < 0.3f)
                c = std::nextafter(c, any(random) < 0.5f ? INFINITY : -INFINITY);
            v.push_back(c);
        }
    }
    return v;
}

// Moves each coordinate of p by up to two units in the last place, so that
// copies are near but not equal bit for bit.
void nudge(std::mt19937& random, float* p)
{
    std::uniform_int_distribution<int> ulps(-2, 2);
    for (int axis = 0; axis < 3; axis++)
        p[axis] = moveUlps(p[axis], ulps(random));
}

// A few positions in one cell, pairwise about epsilon apart, each repeated
// in long blocks of near copies: the search for an earlier match has to
// pass many copies of other positions, gives up and leaves the input to the
// exact search, which steps over the joined copies.
std::vector<float> crowdedCell(std::mt19937& random, float epsilon)
{
    std::uniform_int_distribution<int> corner(0, 7);
    std::uniform_int_distribution<int> block(1, 120);
    std::vector<float> v(3, 0.0f);
    for (int run = 0; run < 24; run++) {
        const int c = corner(random);
        for (int copies = block(random); copies > 0; copies--) {
            float p[3] = {(c & 1) * epsilon, (c >> 1 & 1) * epsilon, (c >> 2 & 1) * epsilon};
            nudge(random, p);
            v.insert(v.end(), p, p + 3);
        }
    }
    return v;
}

TEST(MergeVectors, SortedMergeEqualsThePlainScan)
{
    const struct {
        const char* name;
        Generator generate;
    } generators[] = {
        {"lattice", latticePoints}, {"chains", chains},         {"border", borderPairs},  {"mixed", mixedScales},
        {"digits", digitBorders},   {"collide", collidingKeys}, {"crowded", crowdedCell},
    };
    const float epsilons[] = {1.0f, 0.25f, 0.1f, 1e-3f, 3.7e-5f, 1e24f, FLT_MIN, FLT_TRUE_MIN};
    std::mt19937 random(2024);
    for (const auto& g : generators)
        for (float epsilon : epsilons)
            for (int round = 0; round < 3; round++) {
                const std::vector<float> v = g.generate(random, epsilon);
                expectSameAsPlainScan(v, epsilon, std::string(g.name) + " at " + std::to_string(epsilon));
                if (testing::Test::HasFatalFailure())
                    return;
            }
}

TEST(MergeVectors, ExtremeEpsilonsEqualThePlainScan)
{
    std::mt19937 random(99);
    const std::vector<float> v = mixedScales(random, 1.0f);
    for (float epsilon : {INFINITY, FLT_MAX, 1e38f, 0.0f, -0.0f, -1.0f, NAN})
        expectSameAsPlainScan(v, epsilon, "epsilon " + std::to_string(epsilon));
}

// Many inputs in one cell: all equal, and near copies of two positions
// epsilon apart in alternating blocks, so that each input of a block passes
// the whole block before it unless the merge steps over them.
TEST(MergeVectors, CrowdedCellsEqualThePlainScan)
{
    constexpr int COUNT = 40000;
    std::vector<float> same(3, 0.0f);
    for (int i = 0; i < COUNT; i++)
        same.insert(same.end(), {0.25f, -1.0f, 3.0f});
    expectSameAsPlainScan(same, 1e-3f, "all equal");

    std::mt19937 random(7);
    std::vector<float> two(3, 0.0f);
    for (int i = 0; i < COUNT; i++) {
        float p[3] = {(i / 1000) % 2 ? 1e-3f : 0.0f, 0.5f, 0.5f};
        nudge(random, p);
        two.insert(two.end(), p, p + 3);
    }
    expectSameAsPlainScan(two, 1e-3f, "two positions");
}

// Inputs enough for the sort's first step to use many buckets, where it
// moves entries to their buckets out of input order, and the order by cell
// and input has to be restored.
TEST(MergeVectors, InputsFarFromKeyOrderEqualThePlainScan)
{
    constexpr int COUNT = 6000;
    constexpr float EPSILON = 1e-3f;
    std::mt19937 random(12);
    std::uniform_real_distribution<float> anywhere(-1, 1);
    std::uniform_int_distribution<int> corner(0, 1);

    // Points spread over the whole range, interleaved with near copies of
    // two positions in one cell, so that the crowded cell's entries come
    // out of the first step scrambled; then near copies of the spread
    // points in reverse order, each matching an input from far back.
    std::vector<float> scattered(3, 0.0f);
    std::vector<float> spread;
    for (int i = 0; i < COUNT; i++) {
        float far[3] = {anywhere(random), anywhere(random), anywhere(random)};
        spread.insert(spread.end(), far, far + 3);
        scattered.insert(scattered.end(), far, far + 3);
        float crowded[3] = {corner(random) * EPSILON, 0.5f, 0.5f};
        nudge(random, crowded);
        scattered.insert(scattered.end(), crowded, crowded + 3);
    }
    for (size_t k = spread.size(); k >= 3; k -= 3) {
        float copy[3] = {spread[k - 3], spread[k - 2], spread[k - 1]};
        nudge(random, copy);
        scattered.insert(scattered.end(), copy, copy + 3);
    }
    expectSameAsPlainScan(scattered, EPSILON, "scattered");

    // A line along x a little under epsilon per step, with its neighbours
    // closer than epsilon on either side of every cell border, those
    // between the first step's buckets among them; walked backwards.
    std::vector<float> line(3, 0.0f);
    std::uniform_real_distribution<float> aside(-0.6f * EPSILON, 0.6f * EPSILON);
    for (int i = COUNT; i > 0; i--)
        line.insert(line.end(), {(float)i * 0.7f * EPSILON, aside(random), aside(random)});
    expectSameAsPlainScan(line, EPSILON, "line");
}

TEST(MergeVertices, KeepsTheColoursOfTheKeptVertices)
{
    const Vec3 C = {5, 5, 5};
    Model m = makeModel({A, B, A, C, B}, {{1, 2, 3}, {4, 5, 1}});
    const std::vector<Vec3> colors = {
        {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}, {1, 1, 1}, {0, 0, 0.5f}};
    m->colors = allocVectors(colors.size(), 3);
    for (size_t i = 0; i < colors.size(); i++)
        std::memcpy(&m->colors[3 * (i + 1)], colors[i].data(), sizeof colors[i]);
    m->colors[0] = NAN;  // element 0 of the result is zero-filled whatever it held

    kelMergeVertices(m.get(), 0.5f);
    ASSERT_EQ(m->vertexcount, 3u);  // A, B, C
    ASSERT_NE(m->colors, nullptr);
    EXPECT_EQ(bits3(&m->colors[0]), bits3(Vec3{0, 0, 0}));
    EXPECT_EQ(bits3(&m->colors[3]), bits3(colors[0]));  // A: its first occurrence's colour
    EXPECT_EQ(bits3(&m->colors[6]), bits3(colors[1]));  // B
    EXPECT_EQ(bits3(&m->colors[9]), bits3(colors[3]));  // C
    EXPECT_EQ(bits3(vertex(m.get(), 0)), bits3(Vec3{0, 0, 0}));

    // Nothing merges at epsilon 0: every colour stays where it was.
    kelMergeVertices(m.get(), 0.0f);
    ASSERT_EQ(m->vertexcount, 3u);
    EXPECT_EQ(bits3(&m->colors[9]), bits3(colors[3]));
}

TEST(MergeVertices, LeavesAModelWithoutColoursWithout)
{
    Model m = makeModel({A, A, B}, {{1, 2, 3}});
    kelMergeVertices(m.get(), 0.5f);
    EXPECT_EQ(m->vertexcount, 2u);
    EXPECT_EQ(m->colors, nullptr);
}

}  // namespace

namespace {

// More vertices than a float slot number can tell apart: 2^24 + 2 distinct
// lattice points, then a copy of vertex 2^24 + 1, the first slot number that
// a float cannot hold.
constexpr uint32_t kBeyondFloat = 16777217;

Model latticeBeyondFloatSlots()
{
    const uint32_t count = kBeyondFloat + 2;
    KelModel* m = static_cast<KelModel*>(std::calloc(1, sizeof(KelModel)));
    m->vertexcount = count;
    m->vertices = static_cast<float*>(std::malloc(3 * ((size_t)count + 1) * sizeof(float)));
    for (uint32_t i = 1; i < count; i++) {
        float* v = &m->vertices[3 * (size_t)i];
        v[0] = (float)(i % 4096), v[1] = (float)(i / 4096 % 4096), v[2] = (float)(i / 16777216);
    }
    std::memcpy(&m->vertices[3 * (size_t)count], &m->vertices[3 * (size_t)kBeyondFloat], 3 * sizeof(float));
    m->trianglecount = 1;
    m->triangles = static_cast<KelTriangle*>(std::calloc(1, sizeof(KelTriangle)));
    const uint32_t corners[3] = {kBeyondFloat, count, 1};
    std::memcpy(m->triangles[0].vertexidx, corners, sizeof corners);
    return Model(m);
}

TEST(MergeVertices, SlotNumbersBeyondWhatAFloatHolds)
{
    Model m = latticeBeyondFloatSlots();
    kelMergeVertices(m.get(), 0.5f);
    EXPECT_EQ(m->vertexcount, kBeyondFloat + 1);
    EXPECT_EQ((Corners{m->triangles[0].vertexidx[0], m->triangles[0].vertexidx[1], m->triangles[0].vertexidx[2]}),
              (Corners{kBeyondFloat, kBeyondFloat, 1}));
    EXPECT_EQ(bits3(vertex(m.get(), kBeyondFloat)), bits3(Vec3{1, 0, 1}));

    Model same = latticeBeyondFloatSlots();
    kelMergeVertices(same.get(), 0.0f);  // nothing merges
    EXPECT_EQ(same->vertexcount, kBeyondFloat + 2);
    EXPECT_EQ((Corners{same->triangles[0].vertexidx[0], same->triangles[0].vertexidx[1],
                       same->triangles[0].vertexidx[2]}),
              (Corners{kBeyondFloat, kBeyondFloat + 2, 1}));
}

}  // namespace
