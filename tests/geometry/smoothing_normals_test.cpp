// kelSmoothingNormals against a reference written from its definition:
// corners of triangles that share a vertex and a smoothing group other than
// 0 share the normalised sum of those triangles' facet normals; a triangle
// in no group keeps its facet normal.
#include "geometry_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using namespace fixture;

namespace {

// Sets the smoothing group of every triangle, one entry per change.
void setSmoothing(KelModel* model, const std::vector<uint32_t>& groups)
{
    std::free(model->smoothing);
    model->smoothing = static_cast<KelSmoothing*>(std::calloc(groups.size() + 1, sizeof(KelSmoothing)));
    model->smoothingcount = 0;
    uint32_t previous = 0;
    for (uint32_t t = 0; t < groups.size(); t++)
        if (groups[t] != previous) {
            model->smoothing[model->smoothingcount++] = KelSmoothing{t, groups[t]};
            previous = groups[t];
        }
}

// The normal each corner should get, straight from the definition: for
// every corner, the sum over all triangles (in order) of the group that
// name the corner's vertex, each once.
std::vector<Vec3> referenceNormals(const KelModel* model, const std::vector<uint32_t>& groups)
{
    std::vector<Vec3> corners;
    for (uint32_t t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++) {
            const float* own = facet(model, model->triangles[t].facetidx);
            Vec3 n{own[0], own[1], own[2]};
            if (groups[t] != 0) {
                n = {0, 0, 0};
                const uint32_t v = model->triangles[t].vertexidx[k];
                for (uint32_t u = 0; u < model->trianglecount; u++) {
                    const uint32_t* idx = model->triangles[u].vertexidx;
                    const float* f = facet(model, model->triangles[u].facetidx);
                    if (groups[u] == groups[t] && (idx[0] == v || idx[1] == v || idx[2] == v) && !std::isnan(f[0]))
                        for (int i = 0; i < 3; i++)
                            n[i] += f[i];
                }
                kelNormalize(n.data());
            }
            corners.push_back(n);
        }
    return corners;
}

void expectMatchesReference(KelModel* model, const std::vector<uint32_t>& groups)
{
    setSmoothing(model, groups);
    kelFacetNormals(model);
    kelSmoothingNormals(model);
    const std::vector<Vec3> expected = referenceNormals(model, groups);
    // Normals are numbered as corners first need them, and shared exactly
    // where vertex and group (or, in no group, the triangle) are the same.
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> slots;
    uint32_t next = 0;
    size_t differ = 0;
    for (uint32_t t = 0; t < model->trianglecount; t++)
        for (int k = 0; k < 3; k++) {
            const KelTriangle& tri = model->triangles[t];
            const auto key = groups[t] ? std::make_pair(tri.vertexidx[k], uint64_t(groups[t]))
                                       : std::make_pair(0u, (uint64_t(1) << 32) + t);
            auto found = slots.find(key);
            const uint32_t slot = found != slots.end() ? found->second : (slots[key] = ++next);
            const bool good = tri.normalidx[k] == slot &&
                              bits3(normal(model, tri.normalidx[k])) == bits3(expected[3 * size_t(t) + size_t(k)]);
            if (!good && differ++ < 5)
                ADD_FAILURE() << "triangle " << t << " corner " << k << ": normal " << tri.normalidx[k] << ", expected "
                              << slot;
        }
    EXPECT_EQ(model->normalcount, next);
}

TEST(SmoothingNormals, AgreeWithTheDefinitionOnRandomMeshes)
{
    std::mt19937 random(17);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        const uint32_t vertexCount = 3 + random() % 30, triangleCount = 1 + random() % 60;
        std::vector<Vec3> vertices;
        std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
        for (uint32_t i = 0; i < vertexCount; i++)
            vertices.push_back({coordinate(random), coordinate(random), coordinate(random)});
        std::vector<Corners> triangles;
        std::vector<uint32_t> groups;
        for (uint32_t t = 0; t < triangleCount; t++) {
            // Now and then a corner repeats, giving a triangle of zero area.
            Corners c{1 + uint32_t(random() % vertexCount), 1 + uint32_t(random() % vertexCount),
                      1 + uint32_t(random() % vertexCount)};
            triangles.push_back(c);
            groups.push_back(round % 5 == 0 ? 0 : uint32_t(random() % 4));
        }
        Model model = makeModel(vertices, triangles);
        expectMatchesReference(model.get(), groups);
    }
}

TEST(SmoothingNormals, ACubeInOneGroupIsSmoothAndInNoneIsFlat)
{
    // Two faces of a cube meeting at the edge 2-3, each of two triangles.
    const std::vector<Vec3> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, -1}, {1, 1, -1}};
    const std::vector<Corners> triangles = {{1, 2, 3}, {1, 3, 4}, {2, 5, 6}, {2, 6, 3}};
    for (const auto& groups : {std::vector<uint32_t>{1, 1, 1, 1}, std::vector<uint32_t>{0, 0, 0, 0},
                               std::vector<uint32_t>{1, 1, 2, 2}, std::vector<uint32_t>{1, 1, 0, 3}}) {
        Model model = makeModel(vertices, triangles);
        expectMatchesReference(model.get(), groups);
    }
    Model model = makeModel(vertices, triangles);
    setSmoothing(model.get(), {1, 1, 1, 1});
    kelFacetNormals(model.get());
    kelSmoothingNormals(model.get());
    EXPECT_EQ(model->normalcount, 6u);  // one per vertex
    // Vertex 2 is on one triangle facing +z and two facing +x.
    const float* edge = normal(model.get(), model->triangles[0].normalidx[1]);
    EXPECT_NEAR(edge[0], 2 / std::sqrt(5.0f), 1e-6);
    EXPECT_NEAR(edge[2], 1 / std::sqrt(5.0f), 1e-6);
    setSmoothing(model.get(), {0, 0, 0, 0});
    kelSmoothingNormals(model.get());
    EXPECT_EQ(model->normalcount, 4u);  // one per triangle
}

}  // namespace
