// Element 0 of every vector array is zero after every operation that makes
// one, under MALLOC_PERTURB_ (set by ctest), which fills fresh memory from
// malloc with a non-zero byte. This program links the plain library: the
// sanitizers' allocator does not perturb.
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

void expectSlotZero(const float* array, int width, const std::string& what)
{
    if (!array)
        return;
    for (int i = 0; i < width; i++)
        EXPECT_EQ(array[i], 0.0f) << what << " element 0, component " << i;
}

void expectEverySlotZero(const KelModel* model, const std::string& after)
{
    expectSlotZero(model->vertices, 3, after + ": vertices");
    expectSlotZero(model->normals, 3, after + ": normals");
    expectSlotZero(model->texcoords, 2, after + ": texcoords");
    expectSlotZero(model->facetnorms, 3, after + ": facetnorms");
    expectSlotZero(model->colors, 3, after + ": colors");
}

TEST(SlotZero, MallocIsPerturbed)
{
    const char* perturb = std::getenv("MALLOC_PERTURB_");
    ASSERT_TRUE(perturb) << "run through ctest, which sets MALLOC_PERTURB_";
    const size_t size = size_t(1) << 16;
    void* block = std::malloc(size);
    // Read through volatile: the compiler may take fresh memory to hold anything.
    const int first = static_cast<const volatile unsigned char*>(block)[0];
    EXPECT_EQ(first, (std::atoi(perturb) ^ 0xff) & 0xff);
    std::free(block);
}

TEST(SlotZero, EveryOperationThatMakesAnArrayZeroesElementZero)
{
    ScratchDir dir;
    std::string text = "vt 0.5 0.5\nvn 0 0 1\n";
    for (int i = 0; i < 200; i++)
        text += "v " + std::to_string(i % 7) + " " + std::to_string(i % 11) + " " + std::to_string(i % 3) +
                " 0.5 0.25 1\n";
    for (int i = 1; i + 2 <= 200; i++)
        text += "f " + std::to_string(i) + "/1/1 " + std::to_string(i + 1) + "/1/1 " + std::to_string(i + 2) + "/1/1\n";
    fixtureWriteFile(dir.file("grid.obj"), text);

    ModelPtr model(kelReadOBJ(dir.file("grid.obj").c_str()));
    expectEverySlotZero(model.get(), "kelReadOBJ");
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"kelFacetNormals", [&] { kelFacetNormals(model.get()); }},
        {"kelVertexNormals", [&] { kelVertexNormals(model.get(), 90.0f); }},
        {"kelPlanarTexture", [&] { kelPlanarTexture(model.get()); }},
        {"kelSphereTexture", [&] { kelSphereTexture(model.get()); }},
        {"kelMergeVertices", [&] { kelMergeVertices(model.get(), 0.5f); }},
        {"kelFacetNormals again", [&] { kelFacetNormals(model.get()); }},
    };
    for (const auto& step : steps) {
        step.second();
        expectEverySlotZero(model.get(), step.first);
    }

    uint32_t count = model->vertexcount;
    float* merged = kelMergeVectors(model->vertices, &count, 0.5f);
    expectSlotZero(merged, 3, "kelMergeVectors");
    std::free(merged);
}

}  // namespace
