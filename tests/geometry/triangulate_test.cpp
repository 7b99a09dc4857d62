// kelTriangulate: the fan kept bit for bit for convex and degenerate faces,
// ear clipping that stays inside concave ones (flat, tilted, and the ring of
// assimp's concave_polygon.obj), and n - 2 triangles for hopeless input.
#include "read/triangulate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace kelread;

namespace {

using Point = std::array<double, 2>;
using Triangle = std::array<uint32_t, 3>;

// A face as the reader hands it over: a 1-based vector array and the
// polygon's corners as indices into it.
struct Face {
    std::vector<float> vertices{0, 0, 0};
    std::vector<uint32_t> corners;

    void add(float x, float y, float z)
    {
        vertices.insert(vertices.end(), {x, y, z});
        corners.push_back((uint32_t)(vertices.size() / 3 - 1));
    }
};

// The face of these points in the plane z = 0 or, tilted, in a plane
// turned 50 degrees about the axis (1, 1, 0) and moved off the origin.
Face faceOf(const std::vector<Point>& points, bool tilted = false)
{
    const double c = std::cos(50 * M_PI / 180), s = std::sin(50 * M_PI / 180);
    const double h = std::sqrt(0.5);
    Face face;
    for (const Point& p : points) {
        if (!tilted) {
            face.add((float)p[0], (float)p[1], 0);
            continue;
        }
        // Rodrigues' rotation of (x, y, 0) about k = (h, h, 0).
        const double x = p[0], y = p[1];
        const double kdotp = h * x + h * y;
        const double kxp[3] = {0, 0, h * y - h * x};
        const double r[3] = {x * c + kxp[0] * s + h * kdotp * (1 - c), y * c + kxp[1] * s + h * kdotp * (1 - c),
                             kxp[2] * s};
        face.add((float)(r[0] + 3), (float)(r[1] - 2), (float)(r[2] + 1));
    }
    return face;
}

std::vector<Triangle> triangulate(const Face& face, bool* fanKept)
{
    std::vector<Triangle> triangles(face.corners.size() - 2, Triangle{99, 99, 99});
    // Exactly the scratch asked for, from operator new (aligned as malloc
    // aligns), so that AddressSanitizer sees any use past it.
    const uint32_t count = (uint32_t)face.corners.size();
    std::vector<char> scratch(kelTriangulateScratchBytes(count));
    *fanKept = kelTriangulate(face.vertices.data(), face.corners.data(), count,
                              reinterpret_cast<uint32_t(*)[3]>(triangles.data()), scratch.data());
    return triangles;
}

std::vector<Triangle> fanOf(size_t count)
{
    std::vector<Triangle> fan;
    for (uint32_t i = 1; i + 1 < count; i++)
        fan.push_back({0, i, i + 1});
    return fan;
}

double area(Point a, Point b, Point c)
{
    return ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
}

double area(const std::vector<Point>& polygon)
{
    double twice = 0;
    for (size_t k = 0; k < polygon.size(); k++) {
        const Point& a = polygon[k];
        const Point& b = polygon[(k + 1) % polygon.size()];
        twice += a[0] * b[1] - a[1] * b[0];
    }
    return twice / 2;
}

// Even-odd rule; an outline that runs to a hole and back crosses the
// bridge twice, so the hole stays outside.
bool inside(const std::vector<Point>& polygon, Point p)
{
    bool in = false;
    for (size_t k = 0, j = polygon.size() - 1; k < polygon.size(); j = k++) {
        const Point& a = polygon[k];
        const Point& b = polygon[j];
        if ((a[1] > p[1]) != (b[1] > p[1]) && p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0])
            in = !in;
    }
    return in;
}

// The first way in which these triangles fail to cut the polygon cleanly,
// or "" when none: n - 2 triangles of its corners, each turning the way the
// polygon turns, with its centroid inside, and areas summing to its area.
std::string coverageFault(const std::vector<Point>& polygon, const std::vector<Triangle>& triangles)
{
    const double whole = area(polygon);
    if (triangles.size() != polygon.size() - 2)
        return "triangle count";
    double sum = 0;
    for (const Triangle& t : triangles) {
        for (uint32_t k : t)
            if (k >= polygon.size())
                return "corner out of range";
        const Point a = polygon[t[0]], b = polygon[t[1]], c = polygon[t[2]];
        const double part = area(a, b, c);
        if (part * whole < 0 && std::fabs(part) > 1e-9 * std::fabs(whole))
            return "triangle turns against the polygon";
        const Point centroid{(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3};
        if (std::fabs(part) > 1e-9 * std::fabs(whole) && !inside(polygon, centroid))
            return "triangle outside the polygon";
        sum += part;
    }
    if (std::fabs(sum - whole) > 1e-5 * std::fabs(whole))
        return "areas sum to " + std::to_string(sum) + ", not " + std::to_string(whole);
    return "";
}

// Corners at angles 2 pi k / count around the origin, at radii from `radius`.
template <class Radius>
std::vector<Point> aroundOrigin(size_t count, Radius radius)
{
    std::vector<Point> points;
    for (size_t k = 0; k < count; k++) {
        const double angle = 2 * M_PI * (double)k / (double)count;
        const double r = radius(k);
        points.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    return points;
}

std::vector<Point> randomStar(size_t count)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> radius(0.2, 1.0);
    return aroundOrigin(count, [&](size_t) { return radius(random); });
}

const float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
const float INFINITE = std::numeric_limits<float>::infinity();

// Faces that keep the fan, bit for bit.
struct FanCase {
    const char* name;
    Face face;
};

class FanTest : public testing::TestWithParam<FanCase> {};

TEST_P(FanTest, KeepsTheFan)
{
    const Face& face = GetParam().face;
    bool fanKept = false;
    EXPECT_EQ(triangulate(face, &fanKept), fanOf(face.corners.size()));
    EXPECT_TRUE(fanKept);
}

Face rawFace(const std::vector<std::array<float, 3>>& points)
{
    Face face;
    for (const auto& p : points)
        face.add(p[0], p[1], p[2]);
    return face;
}

INSTANTIATE_TEST_SUITE_P(
    Triangulate, FanTest,
    testing::Values(
        FanCase{"Triangle", faceOf({{0, 0}, {1, 0}, {0, 1}})},
        FanCase{"ConvexQuad", faceOf({{0, 0}, {2, 0}, {3, 2}, {0, 1}})},
        FanCase{"ClockwiseQuad", faceOf({{0, 0}, {0, 1}, {3, 2}, {2, 0}})},
        FanCase{"Pentagon", faceOf(aroundOrigin(5, [](size_t) { return 1.0; }))},
        FanCase{"TiltedPentagon", faceOf(aroundOrigin(5, [](size_t) { return 1.0; }), true)},
        FanCase{"TiltedCircle", faceOf(aroundOrigin(200, [](size_t) { return 1.0; }), true)},
        FanCase{"SquareWithCollinearCorners", faceOf({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}})},
        FanCase{"SquareWithRepeatedCorners", faceOf({{0, 0}, {0, 0}, {2, 0}, {2, 2}, {2, 2}, {0, 2}, {0, 0}})},
        FanCase{"AllCornersEqual", faceOf({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}})},
        FanCase{"Collinear", rawFace({{0, 0, 0}, {3, 3, 3}, {1, 1, 1}, {2, 2, 2}, {0.5f, 0.5f, 0.5f}})},
        FanCase{"NaN", rawFace({{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {NOT_A_NUMBER, 2, 0}, {0, 2, 0}})},
        FanCase{"Infinite", rawFace({{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, INFINITE, 0}, {0, 2, 0}})},
        FanCase{"ConcaveAboveTheCornerLimit", faceOf(randomStar(TRIANGULATE_MAX_CORNERS + 1))}),
    [](const testing::TestParamInfo<FanCase>& info) { return info.param.name; });

// Concave faces, whose fan reaches outside: the cut stays inside.
struct ConcaveCase {
    const char* name;
    std::vector<Point> polygon;
    bool tilted;
};

class ConcaveTest : public testing::TestWithParam<ConcaveCase> {};

TEST_P(ConcaveTest, CutStaysInsideThePolygon)
{
    const ConcaveCase& c = GetParam();
    bool fanKept = true;
    const std::vector<Triangle> triangles = triangulate(faceOf(c.polygon, c.tilted), &fanKept);
    EXPECT_FALSE(fanKept);
    EXPECT_EQ(coverageFault(c.polygon, triangles), "");
    EXPECT_NE(coverageFault(c.polygon, fanOf(c.polygon.size())), "");
}

const std::vector<Point> L_SHAPE{{2, 0}, {2, 1}, {1, 1}, {1, 3}, {0, 3}, {0, 0}};
const std::vector<Point> ARROW{{-2, -1}, {0, 0}, {2, -1}, {0, 1}};
const std::vector<Point> COMB{{0, 0}, {5, 0}, {5, 2}, {4, 2}, {4, 1}, {3, 1},
                              {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

INSTANTIATE_TEST_SUITE_P(Triangulate, ConcaveTest,
                         testing::Values(ConcaveCase{"LShape", L_SHAPE, false}, ConcaveCase{"Arrow", ARROW, false},
                                         ConcaveCase{"ClockwiseArrow", {{2, -1}, {0, 0}, {-2, -1}, {0, 1}}, false},
                                         ConcaveCase{"Comb", COMB, false}, ConcaveCase{"TiltedLShape", L_SHAPE, true},
                                         ConcaveCase{"TiltedComb", COMB, true},
                                         ConcaveCase{"RandomStar", randomStar(3000), false}),
                         [](const testing::TestParamInfo<ConcaveCase>& info) { return info.param.name; });

// A corner that lies exactly on the edge of an ear, here (1, 1) on the
// edge from (1, 0) to (1, 3) of the ear at (0, 2), blocks that ear as one
// inside it does: cutting it would leave the rest of the outline turning
// both ways. Every triangle keeps the face's winding, in either direction.
TEST(Triangulate, ACornerOnAnEarsEdgeBlocksTheEar)
{
    const std::vector<Point> pentagon{{0, 2}, {1, 0}, {1, 1}, {3, 0}, {1, 3}};
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "clockwise" : "counter-clockwise");
        std::vector<Point> polygon = pentagon;
        if (reversed)
            std::reverse(polygon.begin(), polygon.end());
        bool fanKept = true;
        const std::vector<Triangle> triangles = triangulate(faceOf(polygon), &fanKept);
        EXPECT_FALSE(fanKept);
        EXPECT_EQ(coverageFault(polygon, triangles), "");
    }
}

// The ring of assimp's concave_polygon.obj: one face whose outline runs
// round the outside, along a bridge to the hole, round the hole and back,
// all in the plane x = -1.146.
TEST(Triangulate, RingOfAssimpsConcavePolygon)
{
    std::ifstream file("/usr/share/assimp/models/OBJ/concave_polygon.obj");
    ASSERT_TRUE(file) << "package assimp-testmodels";
    Face face;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "v") {
            float x, y, z;
            words >> x >> y >> z;
            face.vertices.insert(face.vertices.end(), {x, y, z});
        } else if (word == "f") {
            while (words >> word)
                face.corners.push_back((uint32_t)std::stoul(word));
        }
    }
    ASSERT_EQ(face.corners.size(), 66u);
    std::vector<Point> polygon;
    for (uint32_t corner : face.corners)
        polygon.push_back({face.vertices[3 * corner + 1], face.vertices[3 * corner + 2]});

    bool fanKept = true;
    const std::vector<Triangle> triangles = triangulate(face, &fanKept);
    EXPECT_FALSE(fanKept);
    EXPECT_EQ(coverageFault(polygon, triangles), "");
    EXPECT_NE(coverageFault(polygon, fanOf(polygon.size())), "");
}

// Any cut that clips corners off the outline one at a time gives n - 2
// triangles of its corners whose signed areas sum to the outline's, however
// the outline crosses itself.
void expectCutOfTheOutline(const std::vector<Point>& polygon, const std::vector<Triangle>& triangles)
{
    ASSERT_EQ(triangles.size(), polygon.size() - 2);
    double sum = 0;
    for (const Triangle& t : triangles) {
        for (uint32_t k : t)
            ASSERT_LT(k, polygon.size());
        sum += area(polygon[t[0]], polygon[t[1]], polygon[t[2]]);
    }
    EXPECT_NEAR(sum, area(polygon), 1e-9 * (1 + std::fabs(area(polygon))));
}

// Self-intersecting outlines have no clean cut, but still give n - 2
// triangles of their own corners.
TEST(Triangulate, SelfIntersectingOutlinesGiveNMinusTwoTriangles)
{
    const std::vector<Point> pentagon = aroundOrigin(5, [](size_t) { return 1.0; });
    std::vector<Point> pentagram;
    for (size_t k = 0; k < 5; k++)
        pentagram.push_back(pentagon[2 * k % 5]);
    const std::vector<Point> bowtie{{0, 0}, {2, 2}, {2, 0}, {0, 2}, {-1, 1}};
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(-1, 1);
    std::vector<Point> scribble;
    for (int k = 0; k < 300; k++)
        scribble.push_back({coordinate(random), coordinate(random)});

    for (const std::vector<Point>& polygon : {pentagram, bowtie, scribble}) {
        bool fanKept = true;
        const std::vector<Triangle> triangles = triangulate(faceOf(polygon), &fanKept);
        EXPECT_FALSE(fanKept);
        expectCutOfTheOutline(polygon, triangles);
    }
}

// Small outlines on a 3 x 3 grid, flat and tilted: repeated corners,
// corners on each other's edges, spikes and crossings in every mix.
TEST(Triangulate, OutlinesOnAGridAreCutAlongTheOutline)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coordinate(0, 2), length(4, 9);
    for (int round = 0; round < 3000; round++) {
        std::vector<Point> polygon((size_t)length(random));
        for (Point& p : polygon)
            p = {(double)coordinate(random), (double)coordinate(random)};
        bool fanKept = false;
        const std::vector<Triangle> triangles = triangulate(faceOf(polygon, round % 2 == 1), &fanKept);
        SCOPED_TRACE(round);
        expectCutOfTheOutline(polygon, triangles);
    }
}

}  // namespace
