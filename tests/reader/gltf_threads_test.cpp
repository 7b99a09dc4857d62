// kelLoadGLTF on many threads: a model large enough that its file is read
// and its arrays are filled in several slices reads the same, array by
// array and group by group, at every thread count; as the writer's plain,
// quantized and meshopt-compressed files, and with the mesh on a second,
// mirrored node. Built in the ThreadSanitizer tree too.
#include "kel.h"

#include "output/fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A grid of `side` x `side` cells of two triangles each, with texture
// coordinates and normals, in two objects of two materials each, so that
// the file has several primitives and some of them many slices.
std::string gridObj(int side)
{
    std::string text = "mtllib grid.mtl\n";
    for (int y = 0; y <= side; y++)
        for (int x = 0; x <= side; x++) {
            const float h = float((x * 7 + y * 13) % 17) / 17.0f;
            text += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(h) + "\n";
            text += "vt " + std::to_string(float(x) / float(side)) + " " + std::to_string(float(y) / float(side)) +
                    "\n";
            text += "vn " + std::to_string(h - 0.5f) + " 0.25 1\n";
        }
    auto at = [&](int x, int y) { return std::to_string(y * (side + 1) + x + 1); };
    auto corner = [&](int x, int y) { return at(x, y) + "/" + at(x, y) + "/" + at(x, y); };
    for (int part = 0; part < 2; part++) {
        text += "o part" + std::to_string(part) + "\n";
        for (int y = part * side / 2; y < (part + 1) * side / 2; y++) {
            text += std::string("usemtl ") + (y % 3 == 0 ? "stone" : "moss") + "\n";
            for (int x = 0; x < side; x++) {
                text += "f " + corner(x, y) + " " + corner(x + 1, y) + " " + corner(x + 1, y + 1) + "\n";
                text += "f " + corner(x, y) + " " + corner(x + 1, y + 1) + " " + corner(x, y + 1) + "\n";
            }
        }
    }
    return text;
}

void expectSameBytes(const void* a, const void* b, size_t bytes, const std::string& what)
{
    ASSERT_EQ(a == nullptr, b == nullptr) << what;
    if (a)
        EXPECT_EQ(std::memcmp(a, b, bytes), 0) << what;
}

void expectSameModel(const KelModel* a, const KelModel* b, const std::string& what)
{
    ASSERT_EQ(a->vertexcount, b->vertexcount) << what;
    ASSERT_EQ(a->normalcount, b->normalcount) << what;
    ASSERT_EQ(a->texcoordcount, b->texcoordcount) << what;
    ASSERT_EQ(a->trianglecount, b->trianglecount) << what;
    ASSERT_EQ(a->objectcount, b->objectcount) << what;
    expectSameBytes(a->vertices, b->vertices, 3 * sizeof(float) * (size_t(a->vertexcount) + 1), what + " vertices");
    expectSameBytes(a->colors, b->colors, 3 * sizeof(float) * (size_t(a->vertexcount) + 1), what + " colours");
    expectSameBytes(a->normals, b->normals, 3 * sizeof(float) * (size_t(a->normalcount) + 1), what + " normals");
    expectSameBytes(a->texcoords, b->texcoords, 2 * sizeof(float) * (size_t(a->texcoordcount) + 1),
                    what + " texture coordinates");
    expectSameBytes(a->triangles, b->triangles, sizeof(KelTriangle) * a->trianglecount, what + " triangles");
    for (uint32_t o = 0; o < a->objectcount; o++) {
        EXPECT_STREQ(a->objects[o].name, b->objects[o].name) << what;
        EXPECT_EQ(a->objects[o].firsttriangle, b->objects[o].firsttriangle) << what;
        EXPECT_EQ(a->objects[o].trianglecount, b->objects[o].trianglecount) << what;
    }
    ASSERT_EQ(a->groupcount, b->groupcount) << what;
    for (const KelGroup *g = a->groups, *h = b->groups; g && h; g = g->next, h = h->next) {
        EXPECT_STREQ(g->name, h->name) << what;
        EXPECT_EQ(g->material, h->material) << what;
        ASSERT_EQ(g->trianglecount, h->trianglecount) << what << " group " << g->name;
        expectSameBytes(g->triangles, h->triangles, sizeof(uint32_t) * g->trianglecount, what + " group " + g->name);
    }
}

KelModel* loadGltf(const std::string& path, uint32_t threads)
{
    KelLoadOptions options{};
    options.threads = threads;
    KelModel* model = nullptr;
    EXPECT_EQ(kelLoadGLTF(path.c_str(), &options, &model), KEL_OK) << path << " on " << threads << " threads";
    return model;
}

// A GLB with a mirrored node of the first mesh put first: the scene's
// node numbers then name it and the first object's node.
std::string withMirroredInstance(const std::string& glb)
{
    uint32_t length = 0;
    std::memcpy(&length, glb.data() + 12, 4);
    std::string json = glb.substr(20, length);
    const std::string from = "\"nodes\":[{";
    const size_t at = json.find(from);
    if (at == std::string::npos)
        return "";
    json.replace(at, from.size(), "\"nodes\":[{\"mesh\":0,\"scale\":[-1,1,1]},{");
    json.resize((json.size() + 3) / 4 * 4, ' ');
    std::string out = glb.substr(0, 20) + json + glb.substr(20 + size_t(length));
    const uint32_t total = uint32_t(out.size()), chunk = uint32_t(json.size());
    std::memcpy(&out[8], &total, 4);
    std::memcpy(&out[12], &chunk, 4);
    return out;
}

TEST(GltfThreads, TheModelIsTheSameAtEveryThreadCount)
{
    ScratchDir scratch;
    fixtureWriteFile(scratch.file("grid.obj"), gridObj(320));
    fixtureWriteFile(scratch.file("grid.mtl"), "newmtl stone\nKd 0.5 0.5 0.5\nnewmtl moss\nKd 0.2 0.6 0.2\n");
    KelLoadOptions quiet{};
    KelModel* obj = nullptr;
    ASSERT_EQ(kelLoadOBJ(scratch.file("grid.obj").c_str(), &quiet, &obj), KEL_OK);
    const ModelPtr source(obj);
    ASSERT_GT(source->trianglecount, 200000u);
    for (uint32_t flags : {0u, uint32_t(KEL_GLTF_QUANTIZE), uint32_t(KEL_GLTF_COMPRESS)}) {
        const std::string glb = scratch.file("grid" + std::to_string(flags) + ".glb");
        KelGLTFOptions options{};
        options.flags = flags;
        ASSERT_EQ(kelSaveGLTF(source.get(), glb.c_str(), KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL, &options), KEL_OK);
        // The plain file is read in more than one slice of 4 MiB.
        if (flags == 0)
            ASSERT_GT(std::filesystem::file_size(glb), uintmax_t(4) << 20);
        const std::string twice = scratch.file("twice" + std::to_string(flags) + ".glb");
        const std::string mirrored = withMirroredInstance(fixtureReadFile(glb));
        ASSERT_FALSE(mirrored.empty());
        fixtureWriteFile(twice, mirrored);
        for (const std::string& file : {glb, twice}) {
            const ModelPtr one(loadGltf(file, 1));
            ASSERT_TRUE(one) << file;
            // Twice, the first object's mesh is read twice and the second
            // object's node, now third, is out of the scene.
            ASSERT_EQ(one->trianglecount, source->trianglecount) << file;
            for (uint32_t threads : {2u, 3u, 16u, 0u}) {
                const ModelPtr many(loadGltf(file, threads));
                ASSERT_TRUE(many) << file;
                expectSameModel(one.get(), many.get(), file + " on " + std::to_string(threads) + " threads");
            }
        }
    }
}

}  // namespace
