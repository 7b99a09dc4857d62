// Read -> write -> read keeps what the files carry: for every OBJ model of
// Debian's assimp test models, every fixture, models of assimp's other
// formats converted by "assimp export", and generated models with
// colours, per-face materials and texture maps, written in every mode the
// model's data allows. The model read back has the same vertices, normals,
// texture coordinates and colours (to the writer's six decimals, or bit for
// bit through kelSaveOBJ), the same triangles with the same corners in
// groups of the same names, the same per-face and group materials and the
// same materials; a second cycle changes nothing more. tinyobjloader and
// "assimp info" read each written file with the same counts.
#include "fixture.h"

#include <gtest/gtest.h>

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const char ASSIMP_ROOT[] = "/usr/share/assimp/models";
const char ASSIMP_MODELS[] = "/usr/share/assimp/models/OBJ";

// What the writer's "%f" makes of a float, read back.
float sixDecimals(float value)
{
    char text[512];
    std::snprintf(text, sizeof text, "%f", double(value));
    return std::strtof(text, nullptr);
}

bool same(float read, float written, bool rounded)
{
    const float expected = rounded ? sixDecimals(written) : written;
    if (std::isnan(expected))
        return std::isnan(read);
    if (rounded)
        return read == expected;
    uint32_t a, b;
    std::memcpy(&a, &read, 4);
    std::memcpy(&b, &expected, 4);
    return a == b;
}

// Compares the first `floats` floats of two arrays (element 0 included:
// zero in both).
void expectVectors(const float* read, const float* written, size_t floats, bool rounded, const char* what)
{
    size_t differ = 0;
    for (size_t i = 0; i < floats && read && written; i++)
        if (!same(read[i], written[i], rounded) && differ++ < 3)
            ADD_FAILURE() << what << "[" << i << "]: wrote " << written[i] << ", read " << read[i];
}

std::string materialName(const KelModel* model, uint32_t index)
{
    return model->materials && index < model->materialcount ? model->materials[index].name : "?";
}

// True for indices that are all set: only those are written.
bool allSet(const uint32_t index[3])
{
    return index[0] && index[1] && index[2];
}

std::string text(const char* value)
{
    return value ? value : "(none)";
}

// The scalar keys, Ke and every map with its options, as the writer
// carries them.
void expectSameKeys(const KelMaterial& a, const KelMaterial& b, bool rounded)
{
    EXPECT_EQ(b.given, a.given);
    if (a.given & KEL_GIVEN_EMISSIVE)
        expectVectors(b.emissive, a.emissive, 3, rounded, "emissive");
    const float KelMaterial::*scalars[] = {&KelMaterial::dissolve,  &KelMaterial::transparency,
                                           &KelMaterial::ior,       &KelMaterial::roughness,
                                           &KelMaterial::metallic,  &KelMaterial::sheen,
                                           &KelMaterial::clearcoat, &KelMaterial::clearcoatroughness,
                                           &KelMaterial::anisotropy};
    for (auto field : scalars)
        expectVectors(&(b.*field), &(a.*field), 1, rounded, "scalar key");
    EXPECT_EQ(b.illum, a.illum);
    for (int i = 0; i < KEL_MAP_COUNT; i++) {
        SCOPED_TRACE("map " + std::to_string(i));
        const KelTextureMap& x = a.maps[i];
        const KelTextureMap& y = b.maps[i];
        EXPECT_EQ(text(y.file), text(x.file));
        EXPECT_EQ(y.options, x.options);
        expectVectors(y.scale, x.scale, 3, rounded, "-s");
        expectVectors(y.offset, x.offset, 3, rounded, "-o");
        expectVectors(y.turbulence, x.turbulence, 3, rounded, "-t");
        expectVectors(&y.bumpmultiplier, &x.bumpmultiplier, 1, rounded, "-bm");
        expectVectors(&y.mmbase, &x.mmbase, 1, rounded, "-mm");
        expectVectors(&y.mmgain, &x.mmgain, 1, rounded, "-mm");
        EXPECT_EQ(y.clamp, x.clamp);
        EXPECT_EQ(y.blendu, x.blendu);
        EXPECT_EQ(y.blendv, x.blendv);
        EXPECT_EQ(y.colorcorrection, x.colorcorrection);
        EXPECT_EQ(y.imfchan, x.imfchan);
        EXPECT_EQ(y.texres, x.texres);
        EXPECT_EQ(text(y.type), text(x.type));
        expectVectors(&y.boost, &x.boost, 1, rounded, "-boost");
    }
}

// The object of triangle, line or point set `index` (-1 with no objects),
// and the smoothing group of triangle `t`.
long objectOf(const KelModel* model, uint32_t index, uint32_t KelObject::*first, uint32_t KelObject::*count)
{
    for (uint32_t i = 0; i < model->objectcount; i++)
        if (index >= model->objects[i].*first && index - model->objects[i].*first < model->objects[i].*count)
            return long(i);
    return -1;
}

uint32_t smoothingGroup(const KelModel* model, uint32_t t)
{
    uint32_t group = 0;
    for (uint32_t i = 0; i < model->smoothingcount && model->smoothing[i].firsttriangle <= t; i++)
        group = model->smoothing[i].group;
    return group;
}

// Lines or point sets, element by element: corners, texture indices (under
// KEL_TEXTURE), material (under KEL_MATERIAL) and object.
void expectSameElements(const KelModel* model, const KelModel* read, bool lines, uint32_t mode)
{
    const uint32_t count = lines ? model->linecount : model->pointsetcount;
    ASSERT_EQ(lines ? read->linecount : read->pointsetcount, count);
    const KelElement* a = lines ? model->lines : model->pointsets;
    const KelElement* b = lines ? read->lines : read->pointsets;
    const uint32_t* va = lines ? model->linevertexidx : model->pointvertexidx;
    const uint32_t* vb = lines ? read->linevertexidx : read->pointvertexidx;
    const uint32_t* ta = lines && (mode & KEL_TEXTURE) ? model->linetexcoordidx : nullptr;
    const uint32_t* tb = lines ? read->linetexcoordidx : nullptr;
    const auto first = lines ? &KelObject::firstline : &KelObject::firstpointset;
    const auto objects = lines ? &KelObject::linecount : &KelObject::pointsetcount;
    size_t differ = 0;
    for (uint32_t i = 0; i < count; i++) {
        bool good = a[i].count == b[i].count && objectOf(model, i, first, objects) == objectOf(read, i, first, objects);
        if (mode & KEL_MATERIAL)
            good &= materialName(read, b[i].material) == materialName(model, a[i].material);
        for (uint32_t k = 0; good && k < a[i].count; k++) {
            good &= vb[b[i].first + k] == va[a[i].first + k];
            good &= (tb ? tb[b[i].first + k] : 0) == (ta ? ta[a[i].first + k] : 0);
        }
        if (!good && differ++ < 3)
            ADD_FAILURE() << (lines ? "line " : "point set ") << i << " differs";
    }
}

// The same objects: as many, of the same names, in the same order, each a
// run of as many triangles, lines and point sets. With these, the same
// object for every element (below) makes the same runs.
void expectSameObjects(const KelModel* model, const KelModel* read)
{
    ASSERT_EQ(read->objectcount, model->objectcount);
    for (uint32_t i = 0; i < model->objectcount; i++) {
        const KelObject& a = model->objects[i];
        const KelObject& b = read->objects[i];
        EXPECT_STREQ(b.name, a.name) << "object " << i;
        EXPECT_EQ(b.trianglecount, a.trianglecount) << "object " << i;
        EXPECT_EQ(b.linecount, a.linecount) << "object " << i;
        EXPECT_EQ(b.pointsetcount, a.pointsetcount) << "object " << i;
    }
}

// What a model read from `written` (written from `model` in `mode`) must
// hold. `rounded`: numbers went through "%f".
void expectReadBack(const KelModel* model, const KelModel* read, uint32_t mode, bool rounded)
{
    const bool smooth = mode & KEL_SMOOTH, flat = mode & KEL_FLAT, texture = mode & KEL_TEXTURE;
    const bool materials = mode & KEL_MATERIAL, perFace = materials && (mode & KEL_FACE_MATERIALS);

    ASSERT_EQ(read->vertexcount, model->vertexcount);
    expectVectors(read->vertices, model->vertices, 3 * size_t(model->vertexcount + 1), rounded, "vertices");
    const float* normals = smooth ? model->normals : flat ? model->facetnorms : nullptr;
    const uint32_t normalcount = smooth ? model->normalcount : flat ? model->facetnormcount : 0;
    ASSERT_EQ(read->normalcount, normalcount);
    if (normals)
        expectVectors(read->normals, normals, 3 * size_t(normalcount + 1), rounded, "normals");
    ASSERT_EQ(read->texcoordcount, texture ? model->texcoordcount : 0);
    if (texture)
        expectVectors(read->texcoords, model->texcoords, 2 * size_t(model->texcoordcount + 1), rounded, "texcoords");
    if (mode & KEL_VERTEX_COLORS) {
        ASSERT_TRUE(read->colors);
        expectVectors(read->colors, model->colors, 3 * size_t(model->vertexcount + 1), rounded, "colors");
    } else {
        EXPECT_FALSE(read->colors);
    }

    ASSERT_EQ(read->trianglecount, model->trianglecount);
    expectSameObjects(model, read);
    ASSERT_EQ(read->groupcount, model->groupcount);
    for (const KelGroup* g = model->groups; g; g = g->next) {
        const KelGroup* h = kelFindGroup(const_cast<KelModel*>(read), g->name);
        if (!h) {
            ADD_FAILURE() << "group \"" << g->name << "\" not read back";
            continue;
        }
        ASSERT_EQ(h->trianglecount, g->trianglecount) << g->name;
        if (materials)
            EXPECT_EQ(materialName(read, h->material), materialName(model, g->material)) << g->name;
        size_t differ = 0;
        for (uint32_t i = 0; i < g->trianglecount; i++) {
            const KelTriangle& a = model->triangles[g->triangles[i]];
            const KelTriangle& b = read->triangles[h->triangles[i]];
            const bool hasNormals = smooth ? allSet(a.normalidx) : flat && a.facetidx;
            const bool hasTexture = texture && allSet(a.texcoordidx);
            bool good = !materials ||
                        materialName(read, b.material) == materialName(model, perFace ? a.material : g->material);
            good &= objectOf(model, g->triangles[i], &KelObject::firsttriangle, &KelObject::trianglecount) ==
                    objectOf(read, h->triangles[i], &KelObject::firsttriangle, &KelObject::trianglecount);
            good &= smoothingGroup(model, g->triangles[i]) == smoothingGroup(read, h->triangles[i]);
            for (int k = 0; k < 3; k++) {
                good &= b.vertexidx[k] == a.vertexidx[k];
                good &= b.normalidx[k] == (!hasNormals ? 0 : smooth ? a.normalidx[k] : a.facetidx);
                good &= b.texcoordidx[k] == (hasTexture ? a.texcoordidx[k] : 0);
            }
            if (!good && differ++ < 3)
                ADD_FAILURE() << "group \"" << g->name << "\" triangle " << i << " differs";
        }
    }

    expectSameElements(model, read, true, mode);
    expectSameElements(model, read, false, mode);

    if (!materials || !model->mtllib)
        return;
    ASSERT_EQ(read->materialcount, model->materialcount);
    for (uint32_t m = 0; m < model->materialcount; m++) {
        const KelMaterial& a = model->materials[m];
        const KelMaterial& b = read->materials[m];
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(b.name, a.name);
        expectVectors(b.ambient, a.ambient, 3, rounded, "ambient");
        expectVectors(b.diffuse, a.diffuse, 3, rounded, "diffuse");
        expectVectors(b.specular, a.specular, 3, rounded, "specular");
        EXPECT_NEAR(b.shininess, a.shininess, 1e-4 * std::fmax(1.0f, a.shininess));
        EXPECT_EQ(text(b.texture), text(a.texture));
        EXPECT_EQ(text(b.extra), text(a.extra));
        expectSameKeys(a, b, rounded);
    }
}

// Every mode the model's data allows: no normals, smooth or flat ones;
// with or without texture coordinates, materials (per group or per face)
// and vertex colours.
std::vector<uint32_t> modesFor(const KelModel* model)
{
    std::vector<uint32_t> modes;
    for (uint32_t normals : {0u, uint32_t(KEL_SMOOTH), uint32_t(KEL_FLAT)})
        for (uint32_t texture : {0u, uint32_t(KEL_TEXTURE)})
            for (uint32_t materials : {0u, uint32_t(KEL_MATERIAL), uint32_t(KEL_MATERIAL | KEL_FACE_MATERIALS)})
                for (uint32_t colors : {0u, uint32_t(KEL_VERTEX_COLORS)}) {
                    if ((normals == KEL_SMOOTH && !model->normals) || (normals == KEL_FLAT && !model->facetnorms) ||
                        (texture && !model->texcoords) || (materials && !model->materials) ||
                        (colors && !model->colors))
                        continue;
                    modes.push_back(normals | texture | materials | colors);
                }
    return modes;
}

// The fullest of those modes.
uint32_t fullestMode(const KelModel* model)
{
    return (model->normals ? KEL_SMOOTH : 0) | (model->texcoords ? KEL_TEXTURE : 0) |
           (model->materials ? KEL_MATERIAL | KEL_FACE_MATERIALS : 0) | (model->colors ? KEL_VERTEX_COLORS : 0);
}

ModelPtr readQuietly(const std::string& path)
{
    CaptureStdout();
    ModelPtr model(kelReadOBJ(path.c_str()));
    GetCapturedStdout();
    return model;
}

// The material names of the faces in the order they stand in a file the
// writer wrote: "default" first, then the groups from the head; in a
// model with objects, so object by object.
std::vector<std::string> faceMaterialsInFileOrder(const KelModel* model, uint32_t mode)
{
    std::vector<const KelGroup*> order;
    for (const KelGroup* g = model->groups; g; g = g->next)
        if (std::strcmp(g->name, "default") == 0)
            order.insert(order.begin(), g);
        else
            order.push_back(g);
    std::vector<std::pair<long, std::string>> faces;  // object, material
    for (const KelGroup* g : order)
        for (uint32_t i = 0; i < g->trianglecount; i++) {
            const uint32_t t = g->triangles[i];
            const uint32_t m = (mode & KEL_FACE_MATERIALS) ? model->triangles[t].material : g->material;
            faces.emplace_back(objectOf(model, t, &KelObject::firsttriangle, &KelObject::trianglecount),
                               materialName(model, m));
        }
    std::stable_sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (const auto& face : faces)
        names.push_back(face.second);
    return names;
}

void expectTinyObjCounts(const std::string& path, const KelModel* model, uint32_t mode)
{
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), folder.c_str(), false))
        << err;
    EXPECT_EQ(attrib.vertices.size(), 3 * size_t(model->vertexcount));
    const uint32_t normals = (mode & KEL_SMOOTH) ? model->normalcount : (mode & KEL_FLAT) ? model->facetnormcount : 0;
    EXPECT_EQ(attrib.normals.size(), 3 * size_t(normals));
    EXPECT_EQ(attrib.texcoords.size(), (mode & KEL_TEXTURE) ? 2 * size_t(model->texcoordcount) : 0);
    std::vector<std::string> faceMaterials;
    for (const tinyobj::shape_t& shape : shapes)
        for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); f++) {
            EXPECT_EQ(shape.mesh.num_face_vertices[f], 3u);
            const int id = shape.mesh.material_ids[f];
            faceMaterials.push_back(id < 0 ? "default" : materials[size_t(id)].name);
        }
    EXPECT_EQ(faceMaterials.size(), size_t(model->trianglecount));
    size_t polylines = 0, lineCorners = 0, points = 0;
    for (const tinyobj::shape_t& shape : shapes) {
        polylines += shape.lines.num_line_vertices.size();
        lineCorners += shape.lines.indices.size();
        points += shape.points.indices.size();
    }
    // tinyobjloader drops lines and points that stand last before a "g"
    // line (it keeps them before an "o" line and at the end), and copies
    // the lines read so far again at each "usemtl" line: compared where the
    // file has neither.
    if (model->groupcount == 1 && !(mode & KEL_MATERIAL)) {
        EXPECT_EQ(polylines, size_t(model->linecount));
        EXPECT_EQ(lineCorners, size_t(model->linecornercount));
        EXPECT_EQ(points, size_t(model->pointcount));
    }
    // Without groups, one shape per object, named after it.
    if (model->groupcount == 1 && model->objectcount > 0) {
        std::vector<std::string> names, objects;
        for (const tinyobj::shape_t& shape : shapes)
            names.push_back(shape.name);
        for (uint32_t i = 0; i < model->objectcount; i++)
            objects.push_back(model->objects[i].name);
        EXPECT_EQ(names, objects);
    }
    if ((mode & KEL_MATERIAL) && model->mtllib) {
        EXPECT_EQ(materials.size(), size_t(model->materialcount) - 1);  // "default" has no "newmtl"
        // tinyobjloader takes only the first word of a "usemtl" name.
        bool oneWordNames = true;
        for (uint32_t m = 0; m < model->materialcount; m++)
            oneWordNames &= std::strpbrk(model->materials[m].name, " \t") == nullptr;
        if (oneWordNames)
            EXPECT_EQ(faceMaterials, faceMaterialsInFileOrder(model, mode));
    }
    if (mode & KEL_VERTEX_COLORS)
        for (size_t i = 0; i < 3 * size_t(model->vertexcount); i++)
            EXPECT_NEAR(attrib.colors[i], model->colors[i + 3], 1e-6) << "colour " << i;
}

// What "assimp info" says of `path`: its meshes, and its faces by
// primitive type (a point is one face, a polyline of n corners n - 1);
// meshes -1 when it reads nothing.
struct AssimpCounts {
    long meshes = -1, faces = 0, points = 0, lines = 0, triangles = 0;
    bool sameSections = true;  // the writer keeps the file's run of g and usemtl sections
    bool operator==(const AssimpCounts& o) const
    {
        return meshes == o.meshes && faces == o.faces && points == o.points && lines == o.lines &&
               triangles == o.triangles;
    }
};

std::ostream& operator<<(std::ostream& out, const AssimpCounts& c)
{
    return out << c.meshes << " meshes, " << c.faces << " faces: " << c.points << " points, " << c.lines
               << " segments, " << c.triangles << " triangles";
}

AssimpCounts assimpCounts(const std::string& path)
{
    const std::string info = fixtureRunCommand("assimp info '" + path + "' 2>&1");
    AssimpCounts counts;
    std::smatch match;
    if (!std::regex_search(info, match, std::regex("\nMeshes: +([0-9]+)\n")))
        return counts;
    counts.meshes = std::stol(match[1]);
    if (std::regex_search(info, match, std::regex("\nFaces: +([0-9]+)\n")))
        counts.faces = std::stol(match[1]);
    const std::regex mesh("\\[[0-9]+ / [0-9]+ / ([0-9]+) \\| ([a-z]+)\\]");
    for (auto it = std::sregex_iterator(info.begin(), info.end(), mesh); it != std::sregex_iterator(); ++it) {
        const long faces = std::stol((*it)[1]);
        const std::string type = (*it)[2];
        (type == "point" ? counts.points : type == "line" ? counts.lines : counts.triangles) += faces;
    }
    return counts;
}

// The counts assimp should find in a file the writer wrote of `model`.
void expectAssimpCounts(const AssimpCounts& found, const KelModel* model)
{
    long segments = 0;
    for (uint32_t i = 0; i < model->linecount; i++)
        segments += long(model->lines[i].count) - 1;
    EXPECT_EQ(found.points, long(model->pointcount)) << found;
    EXPECT_EQ(found.lines, segments) << found;
    EXPECT_EQ(found.triangles, long(model->trianglecount)) << found;
}

// Writes `model` in every mode it allows and checks each read back, a
// second cycle, and the independent readers on the fullest mode and on
// KEL_NONE: tinyobjloader against the model, assimp against the faces it
// finds in the original file (`original`, meshes -1: not compared) and
// the points, segments and triangles of the model.
void roundTrip(const KelModel* model, const AssimpCounts& original)
{
    ScratchDir dir;
    const std::string path = dir.file("written.obj");
    for (uint32_t mode : modesFor(model)) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        CaptureStdout();
        kelWriteOBJ(const_cast<KelModel*>(model), path.c_str(), mode);
        EXPECT_EQ(GetCapturedStdout(), "");
        ModelPtr read = readQuietly(path);
        expectReadBack(model, read.get(), mode, true);

        // Once read back, a model goes through the writer unchanged.
        const uint32_t again = (mode & KEL_FLAT) ? (mode & ~uint32_t(KEL_FLAT)) | KEL_SMOOTH : mode;
        CaptureStdout();
        kelWriteOBJ(read.get(), dir.file("again.obj").c_str(), again);
        GetCapturedStdout();
        ModelPtr second = readQuietly(dir.file("again.obj"));
        expectReadBack(read.get(), second.get(), again, false);

        if (mode == fullestMode(model) || mode == KEL_NONE) {
            expectTinyObjCounts(path, model, mode);
            // assimp makes lines and points of degenerate faces: real
            // files are compared with what it finds in the original,
            // generated ones (without such faces) with the model.
            const AssimpCounts written = assimpCounts(path);
            if (original.meshes >= 0) {
                EXPECT_EQ(written.faces, original.faces) << written;
                EXPECT_EQ(written.points, original.points) << written;
                EXPECT_EQ(written.lines, original.lines) << written;
                if (mode == fullestMode(model) && original.sameSections)
                    EXPECT_EQ(written.meshes, original.meshes) << written;
            } else {
                expectAssimpCounts(written, model);
            }
        }
    }

    // kelSaveOBJ's shortest numbers bring every float back bit for bit.
    const uint32_t mode = fullestMode(model);
    ASSERT_EQ(kelSaveOBJ(model, dir.file("saved.obj").c_str(), mode, nullptr), KEL_OK);
    ModelPtr saved = readQuietly(dir.file("saved.obj"));
    expectReadBack(model, saved.get(), mode, false);
}

// Reads `path` in a child first: files the reader ends the process on (a
// missing material library) are not models to write.
bool readable(const std::string& path, std::string* why)
{
    const ChildRun run = fixtureRunInChild([&] { kelDestroy(kelReadOBJ(path.c_str())); });
    *why = run.err + run.out.substr(0, 200);
    return run.status == 0;
}

// `mustRead`: a file the reader ends the process on is a failure rather
// than a file left out.
void roundTripFiles(const std::vector<std::string>& files, bool mustRead = false)
{
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::string why;
        if (!readable(file, &why)) {
            if (mustRead)
                ADD_FAILURE() << "not read: " << why;
            else
                std::printf("not read, so not written: %s: %s", file.c_str(), why.c_str());
            continue;
        }
        ModelPtr model = readQuietly(file);
        kelFacetNormals(model.get());  // so that the flat modes are written too
        roundTrip(model.get(), assimpCounts(file));
    }
}

std::vector<std::string> objFilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".obj")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(RoundTrip, AssimpTestModels)
{
    if (!std::filesystem::is_directory(ASSIMP_MODELS))
        GTEST_SKIP() << ASSIMP_MODELS << " is missing (Debian package assimp-testmodels)";
    roundTripFiles(objFilesIn(ASSIMP_MODELS));
}

TEST(RoundTrip, Fixtures)
{
    std::vector<std::string> files = objFilesIn(KEL_TEST_DATA "/reader");
    for (const std::string& file : objFilesIn(KEL_TEST_DATA "/output"))
        files.push_back(file);
    roundTripFiles(files);
}

// Models of assimp's other formats, converted to OBJ and MTL by its own
// exporter, which writes them as most exporters do: one "usemtl" per mesh,
// "v" lines with colours, materials with "Ke", "d", "illum" and "map_Kd".
// `carries`: what the converted model must at least hold, so that a
// conversion that drops it does not pass unnoticed.
enum Carries { POSITIONS = 0, NORMALS = 1, TEXCOORDS = 2, COLOURS = 4, TEXTURE = 8, FACE_MATERIALS = 16 };

const struct {
    const char* file;  // under /usr/share/assimp/models
    unsigned carries;  // Carries; FACE_MATERIALS: a group of several materials
} CONVERTED[] = {
    {"PLY/float-color.ply", COLOURS},
    {"PLY/cube_uv.ply", TEXCOORDS},
    {"STL/Spider_ascii.stl", NORMALS},
    {"OFF/Cube.off", POSITIONS},
    {"3DS/cube_with_diffuse_texture.3DS", NORMALS | TEXCOORDS | TEXTURE},
    {"Collada/duck.dae", NORMALS | TEXCOORDS | TEXTURE},
    {"ASE/ThreeCubesGreen.ASE", NORMALS | FACE_MATERIALS},
    {"MS3D/jeep1.ms3d", NORMALS | TEXCOORDS | TEXTURE},
    {"glTF2/BoxTextured-glTF/BoxTextured.gltf", NORMALS | TEXCOORDS | TEXTURE},
    {"X/test.x", NORMALS | TEXTURE},
    {"AC/Wuson.ac", NORMALS},
    {"3MF/box.3mf", NORMALS},
    {"LWO/LWO2/box_2uv_1unused.lwo", NORMALS | TEXCOORDS | TEXTURE},
    {"MD2/faerie.md2", NORMALS | TEXCOORDS | TEXTURE},
};

// Converts `model` into `dir` with "assimp export"; returns the OBJ file,
// or "" with the exporter's last words in `why`.
std::string convert(const ScratchDir& dir, const std::string& model, std::string* why)
{
    std::string name = model.substr(0, model.rfind('.'));
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string obj = dir.file(name + ".obj"), log = dir.file(name + ".log");
    const std::string status = fixtureRunCommand("assimp export '" + std::string(ASSIMP_ROOT) + "/" + model + "' '" +
                                                 obj + "' >'" + log + "' 2>&1; echo $?");
    if (status == "0\n" && fixtureFileExists(obj))
        return obj;
    // Its "ERROR: ..." line, or else its last line.
    const std::string said = fixtureReadFile(log);
    std::smatch match;
    std::string reason = said.substr(said.rfind('\n', said.size() - 2) + 1);
    if (std::regex_search(said, match, std::regex("ERROR[^\n]*")))
        reason = match[0];
    *why = "exit status " + status.substr(0, status.find('\n')) + ", " + reason;
    return "";
}

TEST(RoundTrip, ModelsConvertedFromAssimpsOtherFormats)
{
    if (!std::filesystem::is_directory(ASSIMP_ROOT))
        GTEST_SKIP() << ASSIMP_ROOT << " is missing (Debian package assimp-testmodels)";
    ScratchDir dir;
    std::vector<std::string> converted;
    for (const auto& entry : CONVERTED) {
        SCOPED_TRACE(entry.file);
        std::string why;
        const std::string obj = convert(dir, entry.file, &why);
        if (obj.empty()) {
            std::printf("left out: assimp cannot export %s here: %s\n", entry.file, why.c_str());
            continue;
        }
        ModelPtr model = readQuietly(obj);
        EXPECT_GT(model->trianglecount, 0u);
        if (entry.carries & NORMALS)
            EXPECT_TRUE(model->normals);
        if (entry.carries & TEXCOORDS)
            EXPECT_TRUE(model->texcoords);
        if (entry.carries & COLOURS)
            EXPECT_TRUE(model->colors);
        if (entry.carries & TEXTURE) {
            bool texture = false;
            for (uint32_t m = 0; m < model->materialcount; m++)
                texture |= model->materials[m].texture != nullptr;
            EXPECT_TRUE(texture) << "no material with a map_Kd";
        }
        if (entry.carries & FACE_MATERIALS) {
            bool several = false;
            for (const KelGroup* g = model->groups; g; g = g->next)
                for (uint32_t i = 1; i < g->trianglecount; i++)
                    several |= model->triangles[g->triangles[i]].material != model->triangles[g->triangles[0]].material;
            EXPECT_TRUE(several) << "no group of several materials";
        }
        converted.push_back(obj);
    }
    ASSERT_GE(converted.size(), 4u) << "too few models converted to test anything";
    roundTripFiles(converted, true);
}

// Generated files: a group with several "usemtl" lines and one that spans
// two sections, vertex colours on every "v" line, random numbers, and
// materials with texture maps and lines the reader keeps verbatim.
TEST(RoundTrip, GeneratedModelsWithColoursFaceMaterialsAndTextures)
{
    std::mt19937 random(10);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f), unit(0.0f, 1.0f);
    ScratchDir dir;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE("model " + std::to_string(round));
        const int vertices = 40 + round * 30;
        std::string obj = "mtllib gen.mtl\n";
        for (int i = 0; i < vertices; i++) {
            char line[256];
            std::snprintf(line, sizeof line, "v %.9g %.9g %.9g %.6g %.6g %.6g\nvt %.9g %.9g\nvn %.9g %.9g %.9g\n",
                          coordinate(random), coordinate(random), coordinate(random), unit(random), unit(random),
                          unit(random), unit(random), unit(random), unit(random), unit(random), unit(random));
            obj += line;
        }
        const char* groups[] = {"", "g body", "g  wheels", "g body", "g\tglass"};
        const char* materials[] = {"paint", "chrome", "rubber", "default"};
        for (int face = 0; face < 3 * vertices; face++) {
            if (face % 9 == 0)
                obj += std::string(groups[(face / 9) % 5]) + "\n";
            if (face % 4 == round % 4)
                obj += std::string("usemtl ") + materials[(face / 4 + round) % 4] + "\n";
            const int a = 1 + int(random() % vertices), b = 1 + int(random() % vertices),
                      c = 1 + int(random() % vertices);
            char line[128];
            if (face % 7 == 3)  // a face without texture coordinates
                std::snprintf(line, sizeof line, "f %d//%d %d//%d %d//%d\n", a, a, b, b, c, c);
            else
                std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, b, c, b, c, a, c, a, b);
            obj += line;
        }
        char mtl[2048];
        std::snprintf(mtl, sizeof mtl,
                      "Kd %.6g 0.5 0.5\n"
                      "newmtl paint\nKa 0.1 0.2 0.3\nKd %.6g %.6g %.6g\nKs 0.5 0.5 0.5\nNs %.6g\n"
                      "Ni 1.45\nd 0.9\nillum 2\nmap_Kd textures/paint %d.png\nmap_Bump -bm 0.5 bump.png\n"
                      "newmtl chrome\nKd 0.9 0.9 0.9\nKe 0.1 0.1 0.1\nNs 900\nmap_Kd chrome.jpg\n"
                      "newmtl rubber\nKd 0.05 0.05 0.05\n",
                      unit(random), unit(random), unit(random), unit(random), 1000 * unit(random), round);
        fixtureWriteFile(dir.file("gen.obj"), obj);
        fixtureWriteFile(dir.file("gen.mtl"), mtl);
        ModelPtr model = readQuietly(dir.file("gen.obj"));
        ASSERT_EQ(model->groupcount, 4u);
        ASSERT_EQ(model->materialcount, 4u);
        // What the round trip must carry is there to carry.
        ASSERT_TRUE(model->colors);
        EXPECT_STREQ(model->materials[1].texture, ("textures/paint " + std::to_string(round) + ".png").c_str());
        EXPECT_EQ(model->materials[1].dissolve, 0.9f);
        EXPECT_STREQ(model->materials[1].maps[KEL_MAP_BUMP].file, "bump.png");
        EXPECT_STREQ(model->materials[2].texture, "chrome.jpg");
        EXPECT_EQ(model->materials[2].given, unsigned(KEL_GIVEN_EMISSIVE));
        EXPECT_EQ(model->materials[3].texture, nullptr);
        EXPECT_EQ(model->materials[3].extra, nullptr);
        const KelGroup* body = kelFindGroup(model.get(), " body");
        ASSERT_TRUE(body);
        std::set<uint32_t> bodyMaterials;
        for (uint32_t i = 0; i < body->trianglecount; i++)
            bodyMaterials.insert(model->triangles[body->triangles[i]].material);
        EXPECT_GE(bodyMaterials.size(), 2u) << "a group with several usemtl lines";
        kelFacetNormals(model.get());
        // Its groups come back together, so assimp's meshes are fewer.
        AssimpCounts original = assimpCounts(dir.file("gen.obj"));
        original.sameSections = false;
        roundTrip(model.get(), original);
    }
}

// Generated files with objects, smoothing groups, lines and points in
// every combination, with and without groups and materials: each element
// keeps its object, smoothing group, corners and material, and the
// independent readers find the same shapes, lines and points.
TEST(RoundTrip, GeneratedModelsWithObjectsSmoothingGroupsLinesAndPoints)
{
    std::mt19937 random(17);
    ScratchDir dir;
    fixtureWriteFile(dir.file("gen.mtl"), "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    for (int combination = 0; combination < 64; combination++) {
        const bool objects = combination & 1, smoothing = combination & 2, lines = combination & 4,
                   points = combination & 8, groups = combination & 16, materials = combination & 32;
        SCOPED_TRACE("combination " + std::to_string(combination));
        std::string obj = materials ? "mtllib gen.mtl\n" : "";
        const int vertices = 24;
        // Positions in general position and faces of distinct corners, so
        // that assimp keeps every face a triangle.
        std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
        for (int i = 0; i < vertices; i++)
            obj += "v " + std::to_string(coordinate(random)) + " " + std::to_string(coordinate(random)) + " " +
                   std::to_string(coordinate(random)) + "\nvt 0." + std::to_string(i) + " 0.5\n";
        auto index = [&] { return std::to_string(1 + random() % vertices); };
        auto face = [&](int corners) {
            std::string text = "f";
            const int start = int(random() % vertices);
            for (int k = 0; k < corners; k++)
                text += " " + std::to_string(1 + (start + 5 * k) % vertices) + "/" + index();
            return text + "\n";
        };
        for (int statement = 0; statement < 60; statement++) {
            if (objects && statement % 13 == 2)
                obj += "o part " + std::to_string(statement % 3) + "\n";  // names come back
            if (smoothing && statement % 7 == 1)
                obj += statement % 3 ? "s " + std::to_string(statement % 4) + "\n" : "s off\n";
            if (groups && statement % 11 == 5)
                obj += statement % 2 ? "g left\n" : "g right\n";
            if (materials && statement % 9 == 4)
                obj += statement % 2 ? "usemtl red\n" : "usemtl blue\n";
            const int kind = statement % 4;
            if (kind == 1 && lines) {
                // Distinct corners too, or assimp makes a point of a segment.
                const int start = int(random() % vertices);
                const bool textured = statement % 8 == 1;
                obj += "l";
                for (int k = 0; k < (textured ? 3 : 2); k++)
                    obj += " " + std::to_string(1 + (start + 7 * k) % vertices) + (textured ? "/" + index() : "");
                obj += "\n";
            } else if (kind == 2 && points)
                obj += "p " + index() + (statement % 8 == 2 ? " " + index() + " " + index() : "") + "\n";
            else
                obj += face(3);
        }
        fixtureWriteFile(dir.file("gen.obj"), obj);
        ModelPtr model = readQuietly(dir.file("gen.obj"));
        EXPECT_EQ(model->objectcount > 0, objects);
        EXPECT_EQ(model->smoothingcount > 0, smoothing);
        EXPECT_EQ(model->linecount > 0, lines);
        EXPECT_EQ(model->pointcount > 0, points);
        kelFacetNormals(model.get());
        roundTrip(model.get(), AssimpCounts{});

        // Normals from the smoothing groups read back as they were made.
        kelSmoothingNormals(model.get());
        ASSERT_EQ(kelSaveOBJ(model.get(), dir.file("normals.obj").c_str(), KEL_SMOOTH | KEL_TEXTURE, nullptr), KEL_OK);
        ModelPtr read = readQuietly(dir.file("normals.obj"));
        expectReadBack(model.get(), read.get(), KEL_SMOOTH | KEL_TEXTURE, false);
    }
}

// Objects whose groups interleave: the same group names in two objects, a
// group with faces in three objects, faces of "default" before the first
// "g" line, two objects of one name, lines and points at an object's end.
// Written group by group, such objects came back broken into pieces; each
// must come back as the run it was, and assimp must find the meshes of
// the original.
TEST(RoundTrip, ObjectsWhoseGroupsInterleave)
{
    const struct {
        const char* obj;
        uint32_t objects, groups;
    } CASES[] = {
        {"o A\ng G1\nf 1 2 3\ng G2\nf 1 2 3\no B\ng G1\ns 1\nf 1 2 3\ng G2\nf 1 2 3\nl 1 2\n", 2, 3},
        {"f 1 2 3\no A\ng G\nf 1 3 2\no B\nf 2 3 4\np 1\no A\ng H\nf 1 2 4\ng G\ns 2\nf 4 3 2\n"
         "l 1 4 2\n",
         4, 3},
        {"mtllib m.mtl\no car\ng body\nusemtl red\nf 1 2 3\ng wheels\nusemtl blue\nf 2 3 4\n"
         "o truck\ng body\nf 1 3 4\ng wheels\nusemtl red\nf 1 2 4\ng body\nf 4 2 1\n",
         2, 3},
    };
    ScratchDir dir;
    fixtureWriteFile(dir.file("m.mtl"), "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.obj);
        fixtureWriteFile(dir.file("in.obj"), std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n") + c.obj);
        ModelPtr model = readQuietly(dir.file("in.obj"));
        ASSERT_EQ(model->objectcount, c.objects);
        ASSERT_EQ(model->groupcount, c.groups);
        kelFacetNormals(model.get());
        roundTrip(model.get(), assimpCounts(dir.file("in.obj")));
    }
}

}  // namespace
