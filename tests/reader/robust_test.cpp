// Files no test here wrote and files cut anywhere: every prefix of the
// fixtures, and the OBJ files of Debian's assimp-testmodels, read without a
// fault; their counts agree with tinyobjloader reading the same files.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include "support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>

using kelreader::expectInvariants;

namespace {

// Reads every prefix of a fixture (with its library beside it), checking the
// invariants of each model. Prefixes that cut an "mtllib" line name a
// library that does not exist; the screen finds them and they are skipped,
// as reading them ends the process.
void readEveryPrefix(const std::string& folder, const std::string& obj, const char* mtl)
{
    const std::string text = kelreader::slurp(folder + "/" + obj);
    ASSERT_FALSE(text.empty());
    kelreader::TempDir dir;
    if (mtl)
        dir.write(mtl, kelreader::slurp(folder + "/" + mtl));
    size_t screened = 0;
    testing::internal::CaptureStdout();
    for (size_t length = 0; length <= text.size(); length++) {
        const std::string path = dir.write(obj, text.substr(0, length));
        if (kelreader::readWouldExit(path)) {
            screened++;
            continue;
        }
        KelModel* model = kelReadOBJ(path.c_str());
        expectInvariants(model);
        kelDestroy(model);
        if (testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "prefix of " << length << " bytes";
            break;
        }
    }
    testing::internal::GetCapturedStdout();
    EXPECT_LT(screened, text.size() / 4);
}

const std::string kFixtures = std::string(KEL_TEST_DATA) + "/reader";
const char* const kAssimpObj = "/usr/share/assimp/models/OBJ";

TEST(EveryPrefix, OfTheCube)
{
    readEveryPrefix(kFixtures, "cube.obj", "cube.mtl");
}

TEST(EveryPrefix, OfTheFaceForms)
{
    readEveryPrefix(kFixtures, "forms.obj", nullptr);
}

// Two small files of assimp's test models that no test here wrote.
TEST(EveryPrefix, OfAssimpModels)
{
    if (!std::filesystem::exists(std::string(kAssimpObj) + "/cube_usemtl.obj"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    readEveryPrefix(kAssimpObj, "cube_usemtl.obj", "cube_usemtl.mtl");
    readEveryPrefix(kAssimpObj, "number_formats.obj", nullptr);
}

TEST(Fixtures, ReadWhole)
{
    KelModel* model = kelReadOBJ(kelreader::dataFile("cube.obj").c_str());
    expectInvariants(model);
    EXPECT_EQ(model->vertexcount, 8u);
    EXPECT_EQ(model->texcoordcount, 4u);
    EXPECT_EQ(model->normalcount, 6u);
    EXPECT_EQ(model->trianglecount, 12u);
    EXPECT_EQ(model->groupcount, 3u);
    ASSERT_EQ(model->materialcount, 3u);
    const KelGroup* sides = kelFindGroup(model, " sides");
    ASSERT_NE(sides, nullptr);
    EXPECT_EQ(sides->trianglecount, 8u);
    EXPECT_EQ(sides->material, 2u);
    EXPECT_EQ(kelFindGroup(model, " bottom top")->material, 1u);
    EXPECT_EQ(model->materials[1].shininess, 32.0f);
    kelDestroy(model);

    model = kelReadOBJ(kelreader::dataFile("forms.obj").c_str());
    expectInvariants(model);
    EXPECT_EQ(model->trianglecount, 6u);
    const KelTriangle& relative = model->triangles[4];
    EXPECT_EQ(relative.vertexidx[2], 3u);
    EXPECT_EQ(relative.texcoordidx[2], 3u);
    EXPECT_EQ(relative.normalidx[0], 1u);
    ASSERT_NE(kelFindGroup(model, "\tstrip one"), nullptr);
    EXPECT_EQ(model->groups->triangles[0], 5u);
    kelDestroy(model);
}

// ---- assimp's test models -------------------------------------------------

const char* const kAssimpModels = "/usr/share/assimp/models";

std::vector<std::string> assimpObjFiles()
{
    std::vector<std::string> files;
    for (const char* folder : {"OBJ", "invalid"}) {
        const std::filesystem::path dir = std::filesystem::path(kAssimpModels) / folder;
        if (!std::filesystem::is_directory(dir))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".obj")
                files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Counts {
    size_t vertices = 0, normals = 0, texcoords = 0, triangles = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c)
{
    return out << "v " << c.vertices << " vn " << c.normals << " vt " << c.texcoords << " triangles " << c.triangles;
}

bool readWithTinyobj(const std::string& path, Counts* counts)
{
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path, config))
        return false;
    const tinyobj::attrib_t& attrib = reader.GetAttrib();
    counts->vertices = attrib.vertices.size() / 3;
    counts->normals = attrib.normals.size() / 3;
    counts->texcoords = attrib.texcoords.size() / 2;
    for (const tinyobj::shape_t& shape : reader.GetShapes())
        counts->triangles += shape.mesh.num_face_vertices.size();
    return true;
}

// The two loaders count the same triangles where every face has three or
// four corners on its own line. Elsewhere their rules differ: kel makes one
// triangle of "f 1 2" (tinyobjloader drops it), fans every polygon into
// n - 2 triangles (tinyobjloader clips ears of larger polygons and drops the
// degenerate ones), and reads a face on over the line end while the words
// are numbers (tinyobjloader stops at the line end).
bool trianglesComparable(const std::string& path)
{
    std::istringstream lines(kelreader::slurp(path));
    std::string line;
    bool afterFace = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, corner;
        words >> keyword;
        const bool face = keyword == "f";
        if (afterFace && !keyword.empty() &&
            (std::isdigit(static_cast<unsigned char>(keyword[0])) || keyword[0] == '-'))
            return false;
        afterFace = face;
        if (!face)
            continue;
        int corners = 0;
        while (words >> corner)
            corners++;
        if (corners < 3 || corners > 4)
            return false;
    }
    return true;
}

TEST(AssimpModels, AreReadWithoutAFaultAndCountedAsTinyobjloaderCountsThem)
{
    const std::vector<std::string> files = assimpObjFiles();
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    size_t compared = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        if (kelreader::readWouldExit(path)) {
            // Reading it ends the process with status 1, as intended.
            EXPECT_EXIT(
                {
                    std::freopen("/dev/null", "w", stdout);
                    kelReadOBJ(path.c_str());
                },
                testing::ExitedWithCode(1), "");
            continue;
        }
        testing::internal::CaptureStdout();
        KelModel* model = kelReadOBJ(path.c_str());
        testing::internal::GetCapturedStdout();
        expectInvariants(model);
        const Counts kel{model->vertexcount, model->normalcount, model->texcoordcount, model->trianglecount};
        kelDestroy(model);

        Counts tiny;
        // tinyobjloader reads UTF-16 as an empty file.
        if (path.find("/invalid/") != std::string::npos || path.find("UTF16") != std::string::npos ||
            !readWithTinyobj(path, &tiny))
            continue;
        EXPECT_EQ(kel.vertices, tiny.vertices);
        EXPECT_EQ(kel.normals, tiny.normals);
        EXPECT_EQ(kel.texcoords, tiny.texcoords);
        if (trianglesComparable(path)) {
            EXPECT_EQ(kel.triangles, tiny.triangles) << kel << " against " << tiny;
        }
        compared++;
    }
    EXPECT_GE(compared, 15u);
}

}  // namespace
