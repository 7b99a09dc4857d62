// KEL_POLYGONS: the writer writes each face of more than three corners
// whole, in its corner order, with the indices its triangles' corners hold.
// Read back, by the library and by tinyobjloader without triangulation,
// every file of Debian's assimp test models and every fixture keeps its
// faces (the same corner counts, the same corners), and "assimp info" finds
// the same faces and primitive types as in the original; after each
// editing operation the written faces still name what the triangles name.
#include "fixture.h"
#include "reader/compare.h"
#include "reader/faces.h"

#include <gtest/gtest.h>

#include <tiny_obj_loader.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using kelfaces::Corner;
using kelfaces::Face;
using kelfaces::facesOf;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const char ASSIMP_MODELS[] = "/usr/share/assimp/models/OBJ";

ModelPtr readQuietly(const std::string& path)
{
    CaptureStdout();
    ModelPtr model(kelReadOBJ(path.c_str()));
    GetCapturedStdout();
    return model;
}

uint32_t everything(const KelModel* model)
{
    return (model->normals      ? KEL_SMOOTH
            : model->facetnorms ? KEL_FLAT
                                : 0) |
           (model->texcoords ? KEL_TEXTURE : 0) | (model->materials ? KEL_MATERIAL | KEL_FACE_MATERIALS : 0) |
           (model->colors ? KEL_VERTEX_COLORS : 0) | KEL_POLYGONS;
}

// Each face with the corners of its triangles after it, sorted.
std::vector<Face> facesWithTriangles(const KelModel* model)
{
    std::vector<Face> faces = facesOf(model);
    uint32_t t = 0;
    for (Face& face : faces) {
        const uint32_t corners = uint32_t(face.size());
        for (uint32_t j = 0; j < corners - 2; j++, t++)
            for (int k = 0; k < 3; k++)
                face.push_back(kelfaces::cornerOf(model->triangles[t], k));
    }
    std::sort(faces.begin(), faces.end());
    return faces;
}

// The faces tinyobjloader reads from `path` without triangulating, as
// 1-based corners (0 where a corner has no such index), shape after shape.
std::vector<Face> tinyObjFaces(const std::string& path)
{
    tinyobj::ObjReaderConfig config;
    config.triangulate = false;
    config.mtl_search_path = std::filesystem::path(path).parent_path().string();
    tinyobj::ObjReader reader;
    EXPECT_TRUE(reader.ParseFromFile(path, config)) << reader.Error();
    std::vector<Face> faces;
    for (const tinyobj::shape_t& shape : reader.GetShapes()) {
        size_t at = 0;
        for (unsigned char count : shape.mesh.num_face_vertices) {
            Face face;
            for (size_t k = 0; k < count; k++, at++) {
                const tinyobj::index_t& i = shape.mesh.indices[at];
                face.push_back(
                    Corner{uint32_t(i.vertex_index + 1), uint32_t(i.texcoord_index + 1), uint32_t(i.normal_index + 1)});
            }
            faces.push_back(face);
        }
    }
    return faces;
}

// The faces as the writer puts them in the file: group by group, as the
// model's lists hold them, in a model without objects; tinyobjloader's
// shapes follow the file. Compared as sorted lists, which the order of
// groups cannot change.
std::vector<Face> sorted(std::vector<Face> faces)
{
    std::sort(faces.begin(), faces.end());
    return faces;
}

// What "assimp info" finds, without triangulating: its faces and, per
// mesh, their number and primitive types; empty when it reads nothing.
std::string assimpFaces(const std::string& path)
{
    const std::string info = fixtureRunCommand("assimp info '" + path + "' --raw 2>&1");  // raw: not triangulated
    std::smatch match;
    if (!std::regex_search(info, match, std::regex("\nFaces: +([0-9]+)\n")))
        return "";
    std::string counts = "faces " + std::string(match[1]);
    // Each mesh: its name, its faces and the primitive types among them.
    const std::regex mesh("\\(([^)]*)\\): \\[[0-9]+ / [0-9]+ / ([0-9]+) \\| ([a-z ]+)\\]");
    std::vector<std::string> meshes;
    for (auto it = std::sregex_iterator(info.begin(), info.end(), mesh); it != std::sregex_iterator(); ++it)
        meshes.push_back(std::string((*it)[2]) + " " + std::string((*it)[3]));
    // The writer names and orders the meshes (groups) its own way.
    std::sort(meshes.begin(), meshes.end());
    for (const std::string& m : meshes)
        counts += "; " + m;
    return counts;
}

std::vector<std::string> objFilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    if (!std::filesystem::is_directory(folder))
        return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".obj")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Reads `path` in a child first: files the reader ends the process on (a
// missing material library) are not models to write.
bool readable(const std::string& path)
{
    return fixtureRunInChild([&] { kelDestroy(kelReadOBJ(path.c_str())); }).status == 0;
}

// Through kelSaveOBJ with everything and KEL_POLYGONS, a file reads back to
// the same model, record of polygons included, and its faces read by
// tinyobjloader (triangulating nothing) and by assimp are the original's.
void expectFacesKept(const std::string& file)
{
    SCOPED_TRACE(file);
    if (!readable(file))
        return;
    ModelPtr model = readQuietly(file);
    ScratchDir dir;
    const std::string written = dir.file("written.obj");
    ASSERT_EQ(kelSaveOBJ(model.get(), written.c_str(), everything(model.get()), nullptr), KEL_OK);
    ModelPtr back = readQuietly(written);
    // The writer puts faces group by group: the same faces, each with the
    // same corners in the same order and cut into the same triangles.
    EXPECT_EQ(facesWithTriangles(back.get()), facesWithTriangles(model.get()));
    EXPECT_EQ(back->polygoncount, model->polygoncount);

    // A file whose faces kel reads as tinyobjloader does (no face skipped
    // or cut short) gives tinyobjloader those faces back.
    const std::vector<Face> original = tinyObjFaces(file);
    if (sorted(original) == sorted(facesOf(model.get())))
        EXPECT_EQ(sorted(tinyObjFaces(written)), sorted(original));
    else
        std::printf("tinyobjloader reads other faces than kel: %s\n", file.c_str());
    const std::string assimpOriginal = assimpFaces(file);
    if (model->linecount == 0 && model->pointsetcount == 0 && !assimpOriginal.empty() && assimpOriginal != "faces 0")
        EXPECT_EQ(assimpFaces(written), assimpOriginal);
}

TEST(Polygons, AssimpTestModelsKeepTheirFaces)
{
    const std::vector<std::string> files = objFilesIn(ASSIMP_MODELS);
    if (files.empty())
        GTEST_SKIP() << ASSIMP_MODELS << " is missing (Debian package assimp-testmodels)";
    for (const std::string& file : files)
        expectFacesKept(file);
}

TEST(Polygons, FixturesKeepTheirFaces)
{
    for (const char* folder : {"/reader", "/output", "/polygons"})
        for (const std::string& file : objFilesIn(std::string(KEL_TEST_DATA) + folder))
            expectFacesKept(file);
}

// After each edit, the faces written under KEL_POLYGONS name exactly the
// indices of the model's faces, which are its triangles' corners (the
// record is checked to hold only its triangles' corners), as tinyobjloader
// reads them; flipping reverses each face.
TEST(Polygons, EditsKeepTheWrittenFacesTrue)
{
    const std::string source = std::string(KEL_TEST_DATA) + "/polygons/concave.obj";
    const struct {
        const char* what;
        std::function<void(KelModel*)> edit;
    } edits[] =
        {
            {"nothing", [](KelModel*) {}},
            {"fit and scale", [](KelModel* m) { kelCenterAndFit(m), kelScale(m, 3); }},
            {"flip", kelFlipWinding},
            {"flip twice", [](KelModel* m) { kelFlipWinding(m), kelFlipWinding(m); }},
            {"facet normals", kelFacetNormals},
            {"vertex normals", [](KelModel* m) { kelFacetNormals(m), kelVertexNormals(m, 30); }},
            {"smoothing normals", [](KelModel* m) { kelFacetNormals(m), kelSmoothingNormals(m); }},
            {"merge", [](KelModel* m) { kelMergeVertices(m, 0.01f); }},
            {"planar texture", kelPlanarTexture},
            {"sphere texture", [](KelModel* m) { kelFacetNormals(m), kelVertexNormals(m, 90), kelSphereTexture(m); }},
            {"flip after normals and merge",
             [](KelModel* m) {
        kelMergeVertices(m, 0.01f), kelFacetNormals(m), kelVertexNormals(m, 30), kelFlipWinding(m);
             }},
    };
    ModelPtr before = readQuietly(source);
    ASSERT_GT(before->polygoncount, 0u);
    ASSERT_NE(before->polygoncorners, nullptr);
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        ModelPtr model = readQuietly(source);
        CaptureStdout();
        e.edit(model.get());
        GetCapturedStdout();
        EXPECT_EQ(kelfaces::polygonRecordFault(model.get()), "");
        ScratchDir dir;
        const std::string written = dir.file("edited.obj");
        uint32_t mode = everything(model.get());
        if (model->facetnorms && !model->normals)
            mode = (mode & ~uint32_t(KEL_SMOOTH)) | KEL_FLAT;
        ASSERT_EQ(kelSaveOBJ(model.get(), written.c_str(), mode, nullptr), KEL_OK);
        std::vector<Face> faces = facesOf(model.get());
        if (mode & KEL_FLAT)  // the facet normal of the triangle each corner stands in
            for (Face& face : faces)
                for (Corner& corner : face)
                    corner.normal = 0;
        std::vector<Face> read = tinyObjFaces(written);
        if (mode & KEL_FLAT)
            for (Face& face : read)
                for (Corner& corner : face)
                    corner.normal = 0;
        EXPECT_EQ(sorted(read), sorted(faces));
        EXPECT_EQ(facesOf(readQuietly(written).get()).size(), faces.size());
    }

    // Flipped, every face is the one before reversed.
    ModelPtr flipped = readQuietly(source);
    kelFlipWinding(flipped.get());
    std::vector<Face> reversed = facesOf(before.get());
    for (Face& face : reversed)
        std::reverse(face.begin(), face.end());
    EXPECT_EQ(facesOf(flipped.get()), reversed);
    // Twice, the model is as it was read, its record of slots gone again.
    kelFlipWinding(flipped.get());
    EXPECT_EQ(kelreader::modelDifference(flipped.get(), before.get()), "");
}

// Merged into fewer than three vertices, a face leaves the record and is
// written as its triangles, which all stay.
TEST(Polygons, MergeLeavesCollapsedFacesToTheirTriangles)
{
    ScratchDir dir;
    const std::string path = dir.file("m.obj");
    fixtureWriteFile(path, "v 0 0 0\nv 0 0 0.001\nv 1 0 0\nv 1 0 0.001\nv 0 1 0\nv 1 1 0\n"
                           "f 1 2 4 3\nf 1 3 6 5\n");
    ModelPtr model = readQuietly(path);
    ASSERT_EQ(model->polygoncount, 2u);
    kelMergeVertices(model.get(), 0.01f);
    EXPECT_EQ(kelfaces::polygonRecordFault(model.get()), "");
    EXPECT_EQ(model->trianglecount, 4u);
    ASSERT_EQ(model->polygoncount, 1u);
    EXPECT_EQ(model->polygons[0].firsttriangle, 2u);
    ASSERT_EQ(kelSaveOBJ(model.get(), path.c_str(), KEL_POLYGONS, nullptr), KEL_OK);
    const std::string text = fixtureReadFile(path);
    EXPECT_NE(text.find("\nf 1 1 2\nf 1 2 2\nf 1 2 4 3\n"), std::string::npos) << text;
}

// Without the bit every byte is as before: the golden files of the
// writer's own tests hold that. With it, a model without polygons writes
// the same bytes as without it.
TEST(Polygons, AModelOfTrianglesWritesTheSameBytes)
{
    ModelPtr model(fixtureSampleModel());
    ScratchDir dir;
    for (uint32_t mode : {uint32_t(KEL_NONE), uint32_t(KEL_MATERIAL | KEL_SMOOTH | KEL_TEXTURE)}) {
        CaptureStdout();
        kelWriteOBJ(model.get(), dir.file("plain.obj").c_str(), mode);
        kelWriteOBJ(model.get(), dir.file("polygons.obj").c_str(), mode | KEL_POLYGONS);
        GetCapturedStdout();
        EXPECT_EQ(fixtureReadFile(dir.file("polygons.obj")), fixtureReadFile(dir.file("plain.obj")));
    }
}

}  // namespace
