// Helpers of the reader tests: scratch directories, models read from text
// and the record invariants every read model must keep.
#pragma once

#include "faces.h"
#include "kel.h"
#include "read/chunks.h"
#include "read/scanner.h"
#include "read/source.h"
#include "read/windows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace kelcore;

using namespace kelread;

using namespace kelscan;

namespace kelreader {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kel-reader-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data()))
            ADD_FAILURE() << "mkdtemp failed";
        path_ = buffer.data();
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes `text` byte for byte into the file `name` and returns its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string full = file(name);
        std::ofstream out(full, std::ios::binary);
        out << text;
        return full;
    }

private:
    std::string path_;
};

// A model read from `obj`, written as m.obj in its own directory together
// with m.mtl when `mtl` is given. Destroyed with the object.
struct ReadModel {
    TempDir dir;
    KelModel* model = nullptr;

    explicit ReadModel(const std::string& obj, const char* mtl = nullptr)
    {
        if (mtl)
            dir.write("m.mtl", mtl);
        model = kelReadOBJ(dir.write("m.obj", obj).c_str());
    }
    ~ReadModel() { kelDestroy(model); }
    KelModel* operator->() const { return model; }
};

// The invariants of a model as the reader returns it: every triangle in
// exactly one group, unique group names, "default" last, material 0 named
// "default", every group material below materialcount, and every index into
// an array that exists within 1..count.
inline void expectInvariants(const KelModel* model)
{
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->vertices, nullptr);
    EXPECT_EQ(model->normals == nullptr, model->normalcount == 0);
    EXPECT_EQ(model->texcoords == nullptr, model->texcoordcount == 0);
    EXPECT_EQ(model->facetnorms, nullptr);
    EXPECT_EQ(model->facetnormcount, 0u);

    std::vector<int> owners(model->trianglecount, 0);
    std::set<std::string> names;
    uint32_t groups = 0;
    const KelGroup* last = nullptr;
    for (const KelGroup* group = model->groups; group; group = group->next, groups++) {
        ASSERT_NE(group->name, nullptr);
        EXPECT_TRUE(names.insert(group->name).second) << "duplicate group " << group->name;
        for (uint32_t i = 0; i < group->trianglecount; i++) {
            ASSERT_LT(group->triangles[i], model->trianglecount);
            owners[group->triangles[i]]++;
        }
        if (model->materials) {
            EXPECT_LT(group->material, model->materialcount);
        }
        last = group;
    }
    EXPECT_EQ(groups, model->groupcount);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->name, "default");
    for (uint32_t i = 0; i < model->trianglecount; i++)
        ASSERT_EQ(owners[i], 1) << "triangle " << i;

    if (model->materials) {
        ASSERT_GE(model->materialcount, 1u);
        EXPECT_STREQ(model->materials[0].name, "default");
    } else {
        EXPECT_EQ(model->materialcount, 0u);
    }

    // Objects follow each other without gaps and cover every element;
    // smoothing changes rise and change the group; statements lie within
    // their index arrays, which name existing elements.
    if (model->objectcount > 0) {
        uint32_t triangles = 0, lines = 0, pointsets = 0;
        for (uint32_t i = 0; i < model->objectcount; i++) {
            const KelObject& o = model->objects[i];
            ASSERT_NE(o.name, nullptr);
            EXPECT_EQ(o.firsttriangle, triangles);
            EXPECT_EQ(o.firstline, lines);
            EXPECT_EQ(o.firstpointset, pointsets);
            EXPECT_GT(o.trianglecount + o.linecount + o.pointsetcount, 0u) << "empty object " << o.name;
            triangles += o.trianglecount, lines += o.linecount, pointsets += o.pointsetcount;
        }
        EXPECT_EQ(triangles, model->trianglecount);
        EXPECT_EQ(lines, model->linecount);
        EXPECT_EQ(pointsets, model->pointsetcount);
    } else {
        EXPECT_EQ(model->objects, nullptr);
    }
    EXPECT_EQ(model->smoothing == nullptr, model->smoothingcount == 0);
    for (uint32_t i = 0; i < model->smoothingcount; i++) {
        EXPECT_LT(model->smoothing[i].firsttriangle, model->trianglecount);
        EXPECT_NE(model->smoothing[i].group, i > 0 ? model->smoothing[i - 1].group : 0u);
        if (i > 0) {
            EXPECT_GT(model->smoothing[i].firsttriangle, model->smoothing[i - 1].firsttriangle);
        }
    }
    uint32_t corners = 0;
    for (uint32_t i = 0; i < model->linecount; i++) {
        EXPECT_EQ(model->lines[i].first, corners);
        EXPECT_GE(model->lines[i].count, 2u);
        corners += model->lines[i].count;
    }
    EXPECT_EQ(corners, model->linecornercount);
    for (uint32_t i = 0; i < model->linecornercount; i++) {
        EXPECT_GE(model->linevertexidx[i], 1u);
        EXPECT_LE(model->linevertexidx[i], model->vertexcount);
        if (model->linetexcoordidx) {
            EXPECT_LE(model->linetexcoordidx[i], model->texcoordcount);
        }
    }
    uint32_t points = 0;
    for (uint32_t i = 0; i < model->pointsetcount; i++) {
        EXPECT_EQ(model->pointsets[i].first, points);
        EXPECT_GE(model->pointsets[i].count, 1u);
        points += model->pointsets[i].count;
    }
    EXPECT_EQ(points, model->pointcount);
    for (uint32_t i = 0; i < model->pointcount; i++) {
        EXPECT_GE(model->pointvertexidx[i], 1u);
        EXPECT_LE(model->pointvertexidx[i], model->vertexcount);
    }

    EXPECT_EQ(kelfaces::polygonRecordFault(model, true), "");

    for (uint32_t i = 0; i < model->trianglecount; i++) {
        const KelTriangle& t = model->triangles[i];
        EXPECT_EQ(t.facetidx, 0u);
        for (int k = 0; k < 3; k++) {
            ASSERT_GE(t.vertexidx[k], 1u) << "triangle " << i;
            ASSERT_LE(t.vertexidx[k], model->vertexcount) << "triangle " << i;
            if (model->normals && t.normalidx[k]) {
                ASSERT_LE(t.normalidx[k], model->normalcount) << "triangle " << i;
            }
            if (model->texcoords && t.texcoordidx[k]) {
                ASSERT_LE(t.texcoordidx[k], model->texcoordcount) << "triangle " << i;
            }
        }
    }
}

// The messages of a load, each with its severity: "W " or "E " before the
// text.
struct Messages {
    std::string text;

    static void collect(void* user, KelSeverity severity, const char* message)
    {
        Messages* messages = static_cast<Messages*>(user);
        messages->text += severity == KEL_SEVERITY_ERROR ? "E " : "W ";
        messages->text += message;
    }
    KelLoadOptions options(uint32_t threads = 0)
    {
        KelLoadOptions options{};
        options.threads = threads;
        options.message = collect;
        options.user = this;
        return options;
    }
};

// Whether kelReadOBJ(path) would end the process instead of returning. It
// ends it exactly where kelLoadOBJ fails, and on a material library that
// cannot be read, which kelLoadOBJ only warns about.
inline bool readWouldExit(const std::string& path)
{
    Messages messages;
    const KelLoadOptions options = messages.options(1);
    KelModel* model = nullptr;
    const KelResult result = kelLoadOBJ(path.c_str(), &options, &model);
    if (model)
        kelDestroy(model);
    return result != KEL_OK || messages.text.find("can't open material file") != std::string::npos;
}

// Every test of a program reads at the thread count KEL_TEST_THREADS and in
// chunks of about KEL_TEST_CHUNK_BYTES when the environment sets them (see
// reader.cmake), so that every edge case meets a chunk border, reads files
// on one thread in windows of KEL_TEST_WINDOW_BYTES, so that it meets a
// window's end, maps every regular file (as KEL_LOAD_MAP does) when it sets
// KEL_TEST_MAP, and reads with the kernel that KEL_KERNEL names when it is
// set (the kernels' test fixture skips every test of a program run with a
// kernel this processor cannot run). Returns whether any is set.
inline bool applyChunkTesting()
{
    const char* threads = std::getenv("KEL_TEST_THREADS");
    const char* chunk = std::getenv("KEL_TEST_CHUNK_BYTES");
    const char* window = std::getenv("KEL_TEST_WINDOW_BYTES");
    const char* map = std::getenv("KEL_TEST_MAP");
    const char* kernel = std::getenv("KEL_KERNEL");
    kelSetChunkTesting(chunk ? std::strtoull(chunk, nullptr, 10) : 0,
                       threads ? uint32_t(std::strtoul(threads, nullptr, 10)) : 0);
    const char* noWindows = std::getenv("KEL_TEST_NO_WINDOWS");
    kelSetWindowTesting(window ? std::strtoull(window, nullptr, 10) : 0,
                        !(noWindows && std::strcmp(noWindows, "0") != 0));
    kelSetMapForTesting(map && std::strcmp(map, "0") != 0);
    if (kernel)
        kelSetKernelForTesting(kernel);
    return threads || chunk || window || noWindows || map || kernel;
}

// A program run with KEL_KERNEL naming a kernel this processor cannot run
// would read with the base kernel and prove nothing of the kernel it names:
// it runs no test and exits with KERNEL_SKIPPED, which ctest reports as
// skipped (reader.cmake).
constexpr int KERNEL_SKIPPED = 77;

class KernelEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        const char* kernel = std::getenv("KEL_KERNEL");
        if (kernel && !kelKernelRuns(kernel)) {
            std::printf("skipped: this processor cannot run the kernel KEL_KERNEL names, \"%s\"\n", kernel);
            std::fflush(stdout);
            std::exit(KERNEL_SKIPPED);
        }
    }
};
inline testing::Environment* const KERNEL_ENVIRONMENT = testing::AddGlobalTestEnvironment(new KernelEnvironment);

inline std::string dataFile(const std::string& name)
{
    return std::string(KEL_TEST_DATA) + "/reader/" + name;
}

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where Debian's assimp-testmodels keeps its OBJ files; a test of one of
// them skips when the file is not there.
inline constexpr char ASSIMP_OBJ[] = "/usr/share/assimp/models/OBJ";

// The vertex indices of the model's triangles, corner by corner, in order.
inline std::vector<uint32_t> vertexIndices(const KelModel* model)
{
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < model->trianglecount; i++)
        indices.insert(indices.end(), model->triangles[i].vertexidx, model->triangles[i].vertexidx + 3);
    return indices;
}

}  // namespace kelreader
