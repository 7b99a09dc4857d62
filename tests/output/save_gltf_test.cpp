// kelSaveGLTF against the Khronos glTF validator and two independent
// readers. Every file a test writes is validated (0 errors, 0 warnings)
// by tests/gltf/validate.js, which scripts/deps installs; tinygltf reads
// each back, and assimp converts GLB files back to OBJ, which the library
// reads. Both must give the model's triangles corner by corner: position,
// normal, texture coordinate (V flipped in the file), colour and the
// material's colour. Then what other converters lose, bad input with its
// messages word for word, and the files' whole-or-nothing writing.
#include "fixture.h"

#define TINYGLTF_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <tiny_gltf.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <meshoptimizer.h>

namespace {

const char ASSIMP_ROOT[] = "/usr/share/assimp/models";
const char ASSIMP_MODELS[] = "/usr/share/assimp/models/OBJ";

// ------------------------------------------------------------------------
// Running kelSaveGLTF and the validator

struct Messages {
    std::string text;
    static void collect(void* user, KelSeverity, const char* line) { static_cast<Messages*>(user)->text += line; }
};

KelResult save(const KelModel* model, const std::string& path, uint32_t mode, Messages* messages = nullptr,
               uint32_t flags = 0)
{
    Messages ignored;
    KelGLTFOptions options{};
    options.message = Messages::collect;
    options.user = messages ? messages : &ignored;
    options.flags = flags;
    return kelSaveGLTF(model, path.c_str(), mode, &options);
}

// What the validator says of the files, and whether all are clean: no
// error and no warning in any of them.
bool validate(const std::vector<std::string>& files, std::string* report)
{
    std::string command = "node '" KEL_GLTF_VALIDATOR "'";
    for (const std::string& f : files)
        command += " '" + f + "'";
    *report = fixtureRunCommand(command + " 2>&1; echo status $?");
    return report->size() >= 9 && report->compare(report->size() - 9, 9, "status 0\n") == 0;
}

void expectValid(const std::vector<std::string>& files)
{
    std::string report;
    EXPECT_TRUE(validate(files, &report)) << report;
}

ModelPtr load(const std::string& path)
{
    KelLoadOptions options{};
    Messages quiet;
    options.message = Messages::collect;
    options.user = &quiet;
    KelModel* model = nullptr;
    EXPECT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK) << path << ": " << quiet.text;
    return ModelPtr(model);
}

// Everything the model has, as "kel convert" writes it by default.
uint32_t fullMode(const KelModel* model)
{
    uint32_t mode = 0;
    if (model->normals)
        mode |= KEL_SMOOTH;
    if (model->texcoords)
        mode |= KEL_TEXTURE;
    if (model->materials)
        mode |= KEL_MATERIAL | KEL_FACE_MATERIALS;
    if (model->colors)
        mode |= KEL_VERTEX_COLORS;
    return mode;
}

// ------------------------------------------------------------------------
// Triangles corner by corner, as the model has them and as readers see them

// One corner: position, normal, texture coordinate, colour and the
// material's base colour (red, green, blue, alpha).
constexpr int CORNER_FLOATS = 3 + 3 + 2 + 3 + 4;
using Triangle = std::array<float, 3 * CORNER_FLOATS>;

// What a comparison looks at; what a file does not carry stays 0.
enum Parts { NORMAL = 1, TEXCOORD = 2, COLOUR = 4, MATERIAL = 8 };

constexpr int AT_NORMAL = 3, AT_TEXCOORD = 6, AT_COLOUR = 8, AT_MATERIAL = 11;

float linear(float srgb)
{
    const double c = std::min(std::max(double(srgb), 0.0), 1.0);
    return float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// The unit normal of the plane of three points; 0, 0, 1 without area.
std::array<float, 3> planeNormal(const float* a, const float* b, const float* c)
{
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 1e-30))
        return {0.0f, 0.0f, 1.0f};
    return {float(n[0] / length), float(n[1] / length), float(n[2] / length)};
}

// The base colour the writer gives material m as kel.h's table says:
// Kd, or white under an embedded map_Kd; the alpha from d. Without
// materials, the default's grey, or white under vertex colours.
std::array<float, 4> baseColour(const KelModel* model, uint32_t mode, uint32_t m, bool textured)
{
    if (!model->materials || !(mode & (KEL_MATERIAL | KEL_COLOR))) {
        const float grey = (mode & KEL_VERTEX_COLORS) && model->colors ? 1.0f : 0.8f;
        return {grey, grey, grey, 1.0f};
    }
    const KelMaterial& material = model->materials[m];
    std::array<float, 4> c{material.diffuse[0], material.diffuse[1], material.diffuse[2], 1.0f};
    if (textured)
        c = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 3; i++)
        c[i] = std::min(std::max(c[i], 0.0f), 1.0f);
    if (material.given & KEL_GIVEN_DISSOLVE)
        c[3] = material.dissolve;
    return c;
}

// The model's triangles as a glTF file of this mode must hold them.
// `textured`: the materials whose map_Kd the file embeds.
std::vector<Triangle> expectedTriangles(const KelModel* model, uint32_t mode, unsigned parts,
                                        const std::vector<bool>& textured = {})
{
    std::map<uint32_t, uint32_t> groupMaterial;
    for (const KelGroup* g = model->groups; g; g = g->next)
        for (uint32_t i = 0; i < g->trianglecount; i++)
            groupMaterial[g->triangles[i]] = g->material;
    std::vector<Triangle> triangles;
    for (uint32_t t = 0; t < model->trianglecount; t++) {
        const KelTriangle& tri = model->triangles[t];
        Triangle out{};
        const float* p[3];
        for (int k = 0; k < 3; k++)
            p[k] = &model->vertices[3 * tri.vertexidx[k]];
        const uint32_t m = (mode & KEL_FACE_MATERIALS) ? tri.material : groupMaterial[t];
        for (int k = 0; k < 3; k++) {
            float* c = &out[k * CORNER_FLOATS];
            std::copy(p[k], p[k] + 3, c);
            if (parts & NORMAL) {
                const float* n = (mode & KEL_SMOOTH) ? &model->normals[3 * tri.normalidx[k]]
                                                     : &model->facetnorms[3 * tri.facetidx];
                const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
                const bool usable = (mode & KEL_SMOOTH) ? tri.normalidx[k] != 0 : tri.facetidx != 0;
                if (usable && length > 1e-30 && std::isfinite(length)) {
                    for (int a = 0; a < 3; a++)
                        c[AT_NORMAL + a] = float(n[a] / length);
                } else {
                    const std::array<float, 3> face = planeNormal(p[0], p[1], p[2]);
                    std::copy(face.begin(), face.end(), c + AT_NORMAL);
                }
            }
            if (parts & TEXCOORD) {
                c[AT_TEXCOORD] = model->texcoords[2 * tri.texcoordidx[k]];
                c[AT_TEXCOORD + 1] = 1.0f - model->texcoords[2 * tri.texcoordidx[k] + 1];
            }
            if (parts & COLOUR)
                for (int a = 0; a < 3; a++)
                    c[AT_COLOUR + a] = linear(model->colors[3 * tri.vertexidx[k] + a]);
            if (parts & MATERIAL) {
                const std::array<float, 4> base = baseColour(model, mode, m, m < textured.size() && textured[m]);
                std::copy(base.begin(), base.end(), c + AT_MATERIAL);
            }
        }
        triangles.push_back(out);
    }
    return triangles;
}

// The floats of an accessor, `width` per element, as tinygltf reads them.
std::vector<float> floatsOf(const tinygltf::Model& gltf, int accessor, int width)
{
    const tinygltf::Accessor& a = gltf.accessors[size_t(accessor)];
    EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
    const tinygltf::BufferView& view = gltf.bufferViews[size_t(a.bufferView)];
    const unsigned char* at = gltf.buffers[size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
    std::vector<float> values(a.count * size_t(width));
    std::memcpy(values.data(), at, values.size() * sizeof(float));
    return values;
}

std::vector<uint32_t> indicesOf(const tinygltf::Model& gltf, int accessor)
{
    const tinygltf::Accessor& a = gltf.accessors[size_t(accessor)];
    const tinygltf::BufferView& view = gltf.bufferViews[size_t(a.bufferView)];
    const unsigned char* at = gltf.buffers[size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
    std::vector<uint32_t> indices(a.count);
    for (size_t i = 0; i < a.count; i++) {
        if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            uint16_t v;
            std::memcpy(&v, at + 2 * i, 2);
            indices[i] = v;
        } else {
            EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
            std::memcpy(&indices[i], at + 4 * i, 4);
        }
    }
    return indices;
}

bool readGltf(const std::string& path, tinygltf::Model* gltf)
{
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    const bool binary = path.size() > 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
    const bool read = binary ? loader.LoadBinaryFromFile(gltf, &error, &warning, path)
                             : loader.LoadASCIIFromFile(gltf, &error, &warning, path);
    EXPECT_TRUE(read) << path << ": " << error;
    EXPECT_EQ(warning, "") << path;
    return read;
}

// The TRIANGLES primitives of every node's mesh, as tinygltf reads them.
std::vector<Triangle> gltfTriangles(const tinygltf::Model& gltf, unsigned parts)
{
    std::vector<Triangle> triangles;
    for (const tinygltf::Node& node : gltf.nodes)
        for (const tinygltf::Primitive& p : gltf.meshes[size_t(node.mesh)].primitives) {
            if (p.mode != TINYGLTF_MODE_TRIANGLES)
                continue;
            const std::vector<uint32_t> indices = indicesOf(gltf, p.indices);
            const std::vector<float> positions = floatsOf(gltf, p.attributes.at("POSITION"), 3);
            std::vector<float> normals, texcoords, colours;
            if (parts & NORMAL)
                normals = floatsOf(gltf, p.attributes.at("NORMAL"), 3);
            if (parts & TEXCOORD)
                texcoords = floatsOf(gltf, p.attributes.at("TEXCOORD_0"), 2);
            if (parts & COLOUR)
                colours = floatsOf(gltf, p.attributes.at("COLOR_0"), 3);
            const std::vector<double>& base = gltf.materials[size_t(p.material)].pbrMetallicRoughness.baseColorFactor;
            for (size_t i = 0; i + 2 < indices.size(); i += 3) {
                Triangle out{};
                for (int k = 0; k < 3; k++) {
                    float* c = &out[k * CORNER_FLOATS];
                    const size_t v = indices[i + k];
                    std::copy(&positions[3 * v], &positions[3 * v] + 3, c);
                    if (parts & NORMAL)
                        std::copy(&normals[3 * v], &normals[3 * v] + 3, c + AT_NORMAL);
                    if (parts & TEXCOORD)
                        std::copy(&texcoords[2 * v], &texcoords[2 * v] + 2, c + AT_TEXCOORD);
                    if (parts & COLOUR)
                        std::copy(&colours[3 * v], &colours[3 * v] + 3, c + AT_COLOUR);
                    if (parts & MATERIAL)
                        for (int a = 0; a < 4; a++)
                            c[AT_MATERIAL + a] = float(base[size_t(a)]);
                }
                triangles.push_back(out);
            }
        }
    return triangles;
}

// The triangles of an OBJ file that assimp made of a glTF file: assimp
// turns V back (so 1 - v is the file's again), keeps colours linear and gives each mesh its material's
// base colour as Kd.
std::vector<Triangle> assimpTriangles(const KelModel* back, unsigned parts)
{
    const uint32_t mode = (parts & NORMAL ? KEL_SMOOTH : 0) | KEL_FACE_MATERIALS;
    std::vector<Triangle> triangles = expectedTriangles(back, mode, parts & ~(COLOUR | MATERIAL));
    for (uint32_t t = 0; t < back->trianglecount; t++)
        for (int k = 0; k < 3; k++) {
            float* c = &triangles[t][k * CORNER_FLOATS];
            const KelTriangle& tri = back->triangles[t];
            if (parts & COLOUR)
                std::copy(&back->colors[3 * tri.vertexidx[k]], &back->colors[3 * tri.vertexidx[k]] + 3, c + AT_COLOUR);
            if (parts & MATERIAL) {
                // The reader keeps its own "default" as material 0 and finds
                // it first: the one of that name the file defines is later.
                uint32_t used = tri.material;
                for (uint32_t i = used + 1; i < back->materialcount; i++)
                    if (std::strcmp(back->materials[i].name, back->materials[used].name) == 0)
                        used = i;
                const KelMaterial& m = back->materials[used];
                std::copy(m.diffuse, m.diffuse + 3, c + AT_MATERIAL);
                c[AT_MATERIAL + 3] = (m.given & KEL_GIVEN_DISSOLVE) ? m.dissolve : 1.0f;
            }
        }
    return triangles;
}

// The same triangles, in any order, each float within a relative 1e-5 (the
// readers print and parse what they pass on).
void expectSameTriangles(std::vector<Triangle> expected, std::vector<Triangle> actual, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what << ": triangle count";
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    int reported = 0;
    for (size_t t = 0; t < expected.size() && reported < 5; t++)
        for (size_t i = 0; i < expected[t].size(); i++) {
            const float e = expected[t][i], a = actual[t][i];
            if (!(std::fabs(e - a) <= 1e-5f * std::max(1.0f, std::fabs(e)))) {
                ADD_FAILURE() << what << ": triangle " << t << " float " << i << " (corner " << i / CORNER_FLOATS
                              << ", part " << i % CORNER_FLOATS << "): expected " << e << ", read " << a;
                reported++;
                break;
            }
        }
}

// The parts a file written in `mode` carries for these comparisons.
unsigned partsOf(const KelModel* model, uint32_t mode)
{
    return ((mode & (KEL_SMOOTH | KEL_FLAT)) ? NORMAL : 0) | ((mode & KEL_TEXTURE) && model->texcoords ? TEXCOORD : 0) |
           ((mode & KEL_VERTEX_COLORS) && model->colors ? COLOUR : 0) | MATERIAL;
}

// Which materials have a map_Kd that the file embeds, from the file.
std::vector<bool> texturedMaterials(const KelModel* model, const tinygltf::Model& gltf)
{
    std::vector<bool> textured(model->materialcount, false);
    for (const tinygltf::Material& m : gltf.materials)
        for (uint32_t i = 0; i < model->materialcount; i++)
            if (model->materials[i].name == m.name && m.pbrMetallicRoughness.baseColorTexture.index >= 0)
                textured[i] = true;
    return textured;
}

// Reads `path` back with tinygltf and compares it with the model.
void expectTinygltfAgrees(const KelModel* model, uint32_t mode, const std::string& path)
{
    tinygltf::Model gltf;
    if (!readGltf(path, &gltf))
        return;
    const unsigned parts = partsOf(model, mode);
    expectSameTriangles(expectedTriangles(model, mode, parts, texturedMaterials(model, gltf)),
                        gltfTriangles(gltf, parts), "tinygltf " + path);
}

// Has assimp convert the GLB file `path` back to OBJ, and compares that
// with the model.
void expectAssimpAgrees(const KelModel* model, uint32_t mode, const std::string& path, const ScratchDir& dir)
{
    tinygltf::Model gltf;
    if (!readGltf(path, &gltf))
        return;
    const std::string back = dir.file("assimp-back.obj");
    const std::string said = fixtureRunCommand("assimp export '" + path + "' '" + back + "' 2>&1; echo status $?");
    ASSERT_THAT(said, testing::EndsWith("status 0\n")) << said;
    ModelPtr read = load(back);
    const unsigned parts = partsOf(model, mode);
    expectSameTriangles(expectedTriangles(model, mode, parts, texturedMaterials(model, gltf)),
                        assimpTriangles(read.get(), parts), "assimp " + path);
}

}  // namespace

namespace {

// Writes `model` as GLB and as glTF in `mode` under `stem`, compares both
// with tinygltf and the GLB with assimp, and returns the two files for the
// validator.
std::vector<std::string> writeAndReadBack(const KelModel* model, uint32_t mode, const ScratchDir& dir,
                                          const std::string& stem)
{
    std::vector<std::string> files;
    for (const char* extension : {".glb", ".gltf"}) {
        const std::string path = dir.file(stem + extension);
        Messages messages;
        EXPECT_EQ(save(model, path, mode, &messages), KEL_OK) << path << ": " << messages.text;
        expectTinygltfAgrees(model, mode, path);
        files.push_back(path);
    }
    expectAssimpAgrees(model, mode, files[0], dir);
    return files;
}

std::vector<std::string> objFilesIn(const std::string& folder, bool recursive)
{
    std::vector<std::string> files;
    if (recursive) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.path().extension() == ".obj")
                files.push_back(entry.path().string());
    } else {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".obj")
                files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The model read from `path` with every part it has, and with its
// positions only; each file validated and read back.
void convertAndCheck(const std::vector<std::string>& objs, const ScratchDir& dir)
{
    std::vector<std::string> written;
    for (size_t i = 0; i < objs.size(); i++) {
        SCOPED_TRACE(objs[i]);
        KelLoadOptions options{};
        Messages quiet;
        options.message = Messages::collect;
        options.user = &quiet;
        KelModel* read = nullptr;
        if (kelLoadOBJ(objs[i].c_str(), &options, &read) != KEL_OK)
            continue;  // a fixture of the reader's refusals
        ModelPtr model(read);
        if (model->vertexcount == 0)
            continue;
        const std::string stem = std::to_string(i) + "-" + std::filesystem::path(objs[i]).stem().string();
        for (const uint32_t mode : {fullMode(model.get()), uint32_t(KEL_NONE)}) {
            const std::vector<std::string> files = writeAndReadBack(model.get(), mode, dir,
                                                                    stem + (mode == KEL_NONE ? "-none" : "-all"));
            written.insert(written.end(), files.begin(), files.end());
        }
    }
    ASSERT_FALSE(written.empty());
    expectValid(written);
}

TEST(GltfFiles, AssimpTestModelsAreValidAndReadBack)
{
    if (!std::filesystem::is_directory(ASSIMP_MODELS))
        GTEST_SKIP() << ASSIMP_MODELS << " is missing (Debian package assimp-testmodels)";
    ScratchDir dir;
    convertAndCheck(objFilesIn(ASSIMP_MODELS, false), dir);
}

TEST(GltfFiles, FixturesAreValidAndReadBack)
{
    ScratchDir dir;
    convertAndCheck(objFilesIn(KEL_TEST_DATA, true), dir);
}

// Models of assimp's other formats, converted to OBJ by assimp's own
// exporter (one usemtl per mesh, colours on v lines, map_Kd, Ke, d).
TEST(GltfFiles, ModelsConvertedFromAssimpsOtherFormatsAreValidAndReadBack)
{
    if (!std::filesystem::is_directory(ASSIMP_ROOT))
        GTEST_SKIP() << ASSIMP_ROOT << " is missing (Debian package assimp-testmodels)";
    const char* const models[] = {"PLY/float-color.ply",
                                  "PLY/cube_uv.ply",
                                  "STL/Spider_ascii.stl",
                                  "OFF/Cube.off",
                                  "3DS/cube_with_diffuse_texture.3DS",
                                  "Collada/duck.dae",
                                  "ASE/ThreeCubesGreen.ASE",
                                  "MS3D/jeep1.ms3d",
                                  "glTF2/BoxTextured-glTF/BoxTextured.gltf",
                                  "X/test.x",
                                  "AC/Wuson.ac",
                                  "3MF/box.3mf",
                                  "LWO/LWO2/box_2uv_1unused.lwo",
                                  "MD2/faerie.md2"};
    ScratchDir dir;
    std::vector<std::string> objs;
    for (const char* model : models) {
        std::string name = model;
        std::replace(name.begin(), name.end(), '/', '-');
        const std::string obj = dir.file(name + ".obj");
        fixtureRunCommand("assimp export '" + std::string(ASSIMP_ROOT) + "/" + model + "' '" + obj +
                          "' >/dev/null 2>&1");
        if (fixtureFileExists(obj))
            objs.push_back(obj);
        else
            std::printf("left out: assimp cannot export %s here\n", model);
    }
    convertAndCheck(objs, dir);
}

}  // namespace

namespace {

// A raw PPM image of w x h pixels whose colours follow their place.
std::string ppmImage(int w, int h)
{
    std::string ppm = "P6\n# made by the test\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ppm += {char(x * 255 / (w - 1)), char(y * 255 / (h - 1)), char((x + y) * 40)};
    return ppm;
}

// A grid of n x n vertices with colours, texture coordinates and normals,
// its quads cut in two, the material changing from face to face within one
// group, and materials with PNG, JPEG and PPM textures, a normal map, an
// emissive map and transparency; a polyline and points with the normal
// map's material, which they cannot use. Returns the OBJ file.
std::string writeGeneratedModel(const ScratchDir& dir, int n)
{
    std::string obj = "mtllib generated.mtl\n";
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            const float u = float(x) / float(n - 1), v = float(y) / float(n - 1);
            obj += "v " + std::to_string(u) + " " + std::to_string(v) + " " + std::to_string(u * v) + " " +
                   std::to_string(u) + " " + std::to_string(v) + " " + std::to_string(1 - u) + "\n";
            obj += "vt " + std::to_string(u) + " " + std::to_string(v) + "\n";
            obj += "vn " + std::to_string(-v) + " " + std::to_string(-u) + " 1\n";
        }
    const char* const materials[] = {"png", "jpeg", "ppm", "bumpy", "glass", "glow"};
    obj += "g grid\n";
    int face = 0;
    for (int y = 0; y + 1 < n; y++)
        for (int x = 0; x + 1 < n; x++, face++) {
            obj += std::string("usemtl ") + materials[face % 6] + "\n";
            const int a = y * n + x + 1, b = a + 1, c = a + n + 1, d = a + n;
            for (const auto& tri : {std::array<int, 3>{a, b, c}, std::array<int, 3>{a, c, d}}) {
                obj += "f";
                for (const int i : tri)
                    obj += " " + std::to_string(i) + "/" + std::to_string(i) + "/" + std::to_string(i);
                obj += "\n";
            }
        }
    obj += "usemtl bumpy\nl 1/1 2/2 3/3\np 4 5\n";
    fixtureWriteFile(dir.file("generated.obj"), obj);
    fixtureWriteFile(dir.file("generated.mtl"), "newmtl png\nKd 0.5 0.5 0.5\nmap_Kd textures\\checker.png\n"
                                                "newmtl jpeg\nKd 0.1 0.2 0.3\nKs 1 1 1\nNs 250\nmap_Kd photo.jpg\n"
                                                "newmtl ppm\nKd 1 0 0\nmap_Kd -s 2 2 1 raw image.ppm\n"
                                                "newmtl bumpy\nKd 0 1 0\nmap_Bump -bm 0.5 normals.png\n"
                                                "newmtl glass\nKd 0.2 0.4 0.8\nd 0.25\nPr 0.1\nPm 0.9\n"
                                                "newmtl glow\nKd 0 0 0\nKe 1 0.5 0\nmap_Ke photo.jpg\n");
    std::filesystem::create_directory(dir.file("textures"));
    fixtureWriteFile(dir.file("raw image.ppm"), ppmImage(5, 3));
    fixtureRunCommand("convert -size 8x8 pattern:checkerboard '" + dir.file("textures/checker.png") + "'");
    fixtureRunCommand("convert -size 16x8 gradient:red-blue '" + dir.file("photo.jpg") + "'");
    fixtureRunCommand("convert -size 4x4 xc:'rgb(128,128,255)' '" + dir.file("normals.png") + "'");
    return dir.file("generated.obj");
}

TEST(GltfFiles, GeneratedModelsWithColoursFaceMaterialsAndTexturesAreValidAndReadBack)
{
    ScratchDir dir;
    ModelPtr model = load(writeGeneratedModel(dir, 12));
    ASSERT_TRUE(model->colors);
    std::vector<std::string> files;
    for (const uint32_t mode : {fullMode(model.get()), uint32_t(KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL),
                                uint32_t(KEL_COLOR | KEL_FACE_MATERIALS | KEL_VERTEX_COLORS)}) {
        const std::vector<std::string> written = writeAndReadBack(model.get(), mode, dir,
                                                                  "mode" + std::to_string(mode));
        files.insert(files.end(), written.begin(), written.end());
    }
    kelFacetNormals(model.get());
    const std::vector<std::string> flat = writeAndReadBack(model.get(), KEL_FLAT | KEL_MATERIAL, dir, "flat");
    files.insert(files.end(), flat.begin(), flat.end());
    expectValid(files);
}

// The images a file embeds, with the material that names each: every
// texture of the generated model is there, PNG and JPEG byte for byte,
// the PPM image as a PNG of the same pixels, each file once.
TEST(GltfFiles, TexturesAreEmbeddedWhole)
{
    ScratchDir dir;
    ModelPtr model = load(writeGeneratedModel(dir, 4));
    for (const char* extension : {".glb", ".gltf"}) {
        SCOPED_TRACE(extension);
        const std::string path = dir.file(std::string("textures") + extension);
        Messages messages;
        ASSERT_EQ(save(model.get(), path, fullMode(model.get()), &messages), KEL_OK);
        EXPECT_EQ(messages.text, "");
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        ASSERT_EQ(gltf.images.size(), 4u);  // checker, photo (twice named), raw image, normals
        std::map<std::string, const tinygltf::Image*> byMaterial;
        for (const tinygltf::Material& m : gltf.materials) {
            const int base = m.pbrMetallicRoughness.baseColorTexture.index;
            if (base >= 0)
                byMaterial[m.name] = &gltf.images[size_t(gltf.textures[size_t(base)].source)];
            if (m.normalTexture.index >= 0) {
                byMaterial[m.name + " normal"] =
                    &gltf.images[size_t(gltf.textures[size_t(m.normalTexture.index)].source)];
                EXPECT_EQ(m.normalTexture.scale, 0.5);
            }
            if (m.emissiveTexture.index >= 0)
                byMaterial[m.name + " emissive"] =
                    &gltf.images[size_t(gltf.textures[size_t(m.emissiveTexture.index)].source)];
        }
        ASSERT_EQ(byMaterial.size(), 5u);
        EXPECT_EQ(byMaterial["jpeg"], byMaterial["glow emissive"]);
        const std::string glb = fixtureReadFile(dir.file(std::string("textures") + extension));
        for (const auto& [material, file, mime] :
             {std::tuple<const char*, const char*, const char*>{"png", "textures/checker.png", "image/png"},
              {"jpeg", "photo.jpg", "image/jpeg"},
              {"bumpy normal", "normals.png", "image/png"}}) {
            SCOPED_TRACE(material);
            const tinygltf::Image& image = *byMaterial[material];
            const std::string original = fixtureReadFile(dir.file(file));
            ASSERT_FALSE(original.empty());
            if (image.uri.empty()) {
                EXPECT_EQ(image.mimeType, mime);
                const tinygltf::BufferView& view = gltf.bufferViews[size_t(image.bufferView)];
                const unsigned char* bytes = gltf.buffers[0].data.data() + view.byteOffset;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), view.byteLength), original);
            } else {
                EXPECT_EQ(fixtureReadFile(dir.file(image.uri)), original);
            }
        }
        // The PPM image, decoded from the PNG the file holds.
        const tinygltf::Image& ppm = *byMaterial["ppm"];
        ASSERT_EQ(ppm.width, 5);
        ASSERT_EQ(ppm.height, 3);
        const std::string pixels = ppmImage(5, 3);
        const std::string expected = pixels.substr(pixels.size() - 45);
        ASSERT_EQ(ppm.component, 4);  // tinygltf widens to RGBA
        for (int i = 0; i < 15; i++)
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(ppm.image[size_t(4 * i + c)], static_cast<unsigned char>(expected[size_t(3 * i + c)]))
                    << "pixel " << i;
    }
}


// Images of every form ImageMagick writes that a viewer reads: palette,
// 1-bit grey, grey with alpha, 16-bit and interlaced PNG files, and baseline, progressive
// and restart-marked JPEG files, each embedded byte for byte (the check of
// damaged images must let every whole one through).
TEST(GltfFiles, WholeImagesOfEveryFormAreEmbedded)
{
    ScratchDir dir;
    const struct {
        const char* file;
        const char* options;
    } images[] = {
        {"PNG8:palette.png", "-colors 4"},
        {"bits.png", "-colorspace Gray -colors 2 -depth 1"},
        {"grey.png", "-colorspace Gray -depth 8 -alpha on -channel A -evaluate set 50%"},
        {"interlaced.png", "-depth 8 -interlace PNG"},
        {"PNG48:deep.png", ""},
        {"PNG64:deep-alpha.png", "-interlace PNG"},
        {"baseline.jpg", ""},
        {"progressive.jpg", "-interlace Plane"},
        {"restarts.jpg", "-define jpeg:restart-interval=1"},
    };
    std::vector<std::string> files;
    for (const auto& image : images) {
        std::string file = image.file;
        const std::string name = file.substr(file.find(':') + 1);
        SCOPED_TRACE(name);
        fixtureRunCommand("convert -size 37x23 plasma:fractal -seed 1 " + std::string(image.options) + " '" +
                          (file.find(':') != std::string::npos ? file.substr(0, file.find(':') + 1) : "") +
                          dir.file(name) + "'");
        ASSERT_TRUE(fixtureFileExists(dir.file(name)));
        ModelPtr model(fixtureSampleModel());
        std::free(model->path);
        model->path = strdup(dir.file("sample.obj").c_str());
        model->materials[1].texture = strdup(name.c_str());
        const std::string path = dir.file(name + ".glb");
        Messages messages;
        ASSERT_EQ(save(model.get(), path, KEL_MATERIAL | KEL_TEXTURE, &messages), KEL_OK);
        EXPECT_EQ(messages.text, "");
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        ASSERT_EQ(gltf.images.size(), 1u);
        const tinygltf::BufferView& view = gltf.bufferViews[size_t(gltf.images[0].bufferView)];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(gltf.buffers[0].data.data() + view.byteOffset),
                              view.byteLength),
                  fixtureReadFile(dir.file(name)));
        files.push_back(path);
    }
    expectValid(files);
}

}  // namespace

namespace {

uint32_t* indexArray(std::initializer_list<uint32_t> values)
{
    uint32_t* array = static_cast<uint32_t*>(std::malloc(values.size() * sizeof(uint32_t)));
    std::copy(values.begin(), values.end(), array);
    return array;
}

// The sample model, given what issue of "o", "l" and "p" lines makes:
// object "Cube" holds triangles 0 and 1 and a polyline of three corners,
// object " Wire " a polyline of two, object "Dots" triangle 2 and three
// points.
KelModel* objectModel()
{
    KelModel* model = fixtureSampleModel();
    model->objectcount = 3;
    model->objects = static_cast<KelObject*>(std::calloc(3, sizeof(KelObject)));
    model->objects[0] = KelObject{strdup("Cube"), 0, 2, 0, 1, 0, 0};
    model->objects[1] = KelObject{strdup(" Wire "), 2, 0, 1, 1, 0, 0};
    model->objects[2] = KelObject{strdup("Dots"), 2, 1, 2, 0, 0, 1};
    model->linecount = 2;
    model->lines = static_cast<KelElement*>(std::calloc(2, sizeof(KelElement)));
    model->lines[0] = KelElement{0, 3, 1};
    model->lines[1] = KelElement{3, 2, 2};
    model->linecornercount = 5;
    model->linevertexidx = indexArray({1, 2, 3, 4, 5});
    model->pointsetcount = 1;
    model->pointsets = static_cast<KelElement*>(std::calloc(1, sizeof(KelElement)));
    model->pointsets[0] = KelElement{0, 3, 0};
    model->pointcount = 3;
    model->pointvertexidx = indexArray({5, 4, 1});
    return model;
}

struct PrimitiveSeen {
    int mode;
    size_t indices;
    std::string material;
    bool operator==(const PrimitiveSeen& o) const
    {
        return mode == o.mode && indices == o.indices && material == o.material;
    }
};
std::ostream& operator<<(std::ostream& out, const PrimitiveSeen& p)
{
    return out << "{mode " << p.mode << ", " << p.indices << " indices, " << p.material << "}";
}

// Node name -> its mesh's primitives, in file order.
std::vector<std::pair<std::string, std::vector<PrimitiveSeen>>> nodesOf(const tinygltf::Model& gltf)
{
    std::vector<std::pair<std::string, std::vector<PrimitiveSeen>>> nodes;
    for (const tinygltf::Node& node : gltf.nodes) {
        std::vector<PrimitiveSeen> primitives;
        for (const tinygltf::Primitive& p : gltf.meshes[size_t(node.mesh)].primitives)
            primitives.push_back(
                {p.mode, gltf.accessors[size_t(p.indices)].count, gltf.materials[size_t(p.material)].name});
        nodes.emplace_back(node.name, primitives);
    }
    return nodes;
}

using Nodes = std::vector<std::pair<std::string, std::vector<PrimitiveSeen>>>;

TEST(GltfMeshes, ObjectsGroupsLinesAndPointsBecomeNodesAndPrimitives)
{
    ScratchDir dir;
    ModelPtr objects(objectModel());
    ModelPtr groups(fixtureSampleModel());
    ModelPtr cloud(fixtureEmptyModel());
    fixtureSetVertices(cloud.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    const struct {
        const char* name;
        const KelModel* model;
        uint32_t mode;
        Nodes nodes;
    } cases[] = {
        {"objects",
         objects.get(),
         KEL_MATERIAL | KEL_FACE_MATERIALS,
         {{"Cube", {{TINYGLTF_MODE_TRIANGLES, 6, "red"}, {TINYGLTF_MODE_LINE, 4, "red"}}},
          {"Wire", {{TINYGLTF_MODE_LINE, 2, "blue"}}},
          {"Dots", {{TINYGLTF_MODE_TRIANGLES, 3, "blue"}, {TINYGLTF_MODE_POINTS, 3, "default"}}}}},
        // Triangles with their group's material without KEL_FACE_MATERIALS.
        {"objects, group materials",
         objects.get(),
         KEL_MATERIAL,
         {{"Cube", {{TINYGLTF_MODE_TRIANGLES, 6, "red"}, {TINYGLTF_MODE_LINE, 4, "red"}}},
          {"Wire", {{TINYGLTF_MODE_LINE, 2, "blue"}}},
          {"Dots", {{TINYGLTF_MODE_TRIANGLES, 3, "blue"}, {TINYGLTF_MODE_POINTS, 3, "default"}}}}},
        // Without objects: a node per group in the order they were made,
        // the empty "default" left out; everything with the default
        // material when materials are not written.
        {"groups",
         groups.get(),
         KEL_NONE,
         {{"side", {{TINYGLTF_MODE_TRIANGLES, 3, "default"}}}, {"top", {{TINYGLTF_MODE_TRIANGLES, 6, "default"}}}}},
        {"point cloud", cloud.get(), KEL_NONE, {{"default", {{TINYGLTF_MODE_POINTS, 4, "default"}}}}},
    };
    std::vector<std::string> files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".glb");
        ASSERT_EQ(save(c.model, path, c.mode), KEL_OK);
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        EXPECT_EQ(nodesOf(gltf), c.nodes);
        files.push_back(path);
    }
    expectValid(files);
}

// The sample model's "side" triangle (2) has, per case, corners whose
// normal is missing, zero or not a number: each such corner gets the
// normal of its triangle's plane, or 0, 0, 1 where the triangle has none.
TEST(GltfMeshes, CornersWithoutAUsableNormalGetTheirTrianglesNormal)
{
    const float nan = std::nanf("");
    const struct {
        const char* name;
        uint32_t normalidx[3];
        std::array<float, 3> normal;  // normal 1's value
        bool flat;                    // triangle 2 squeezed to no area
    } cases[] = {
        {"missing", {0, 2, 4}, {0, 0, 1}, false},
        {"zero", {1, 1, 1}, {0, 0, 0}, false},
        {"not a number", {1, 2, 1}, {nan, 0, 0}, false},
        {"no area", {1, 1, 1}, {0, 0, 0}, true},
    };
    ScratchDir dir;
    std::vector<std::string> files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelPtr model(fixtureSampleModel());
        std::copy(c.normalidx, c.normalidx + 3, model->triangles[2].normalidx);
        std::copy(c.normal.begin(), c.normal.end(), &model->normals[3]);
        if (c.flat)
            for (int k = 0; k < 3; k++)
                model->triangles[2].vertexidx[k] = 2;
        const std::string path = dir.file(std::string(c.name) + ".glb");
        ASSERT_EQ(save(model.get(), path, KEL_SMOOTH), KEL_OK);
        expectTinygltfAgrees(model.get(), KEL_SMOOTH, path);
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        const std::vector<Triangle> read = gltfTriangles(gltf, NORMAL);
        const Triangle* side = nullptr;
        for (const Triangle& t : read)
            if (t[0] == model->vertices[3 * model->triangles[2].vertexidx[0]] &&
                t[1] == model->vertices[3 * model->triangles[2].vertexidx[0] + 1] &&
                t[CORNER_FLOATS] == model->vertices[3 * model->triangles[2].vertexidx[1]])
                side = &t;
        ASSERT_TRUE(side);
        // Triangle 2 is v 2 5 3: (0.5,-0.5,0) (0,0,0.75) (0.5,0.5,0), whose
        // edges' cross product is (-0.75, 0, -0.5).
        const float r13 = std::sqrt(13.0f);
        const std::array<float, 3> face = c.flat ? std::array<float, 3>{0, 0, 1}
                                                 : std::array<float, 3>{-3 / r13, 0, -2 / r13};
        for (int k = 0; k < 3; k++) {
            if (c.normalidx[k] == 0 || c.normalidx[k] == 1)
                for (int a = 0; a < 3; a++)
                    EXPECT_NEAR((*side)[k * CORNER_FLOATS + AT_NORMAL + a], face[size_t(a)], 1e-6) << "corner " << k;
        }
        files.push_back(path);
    }
    expectValid(files);
}

// A strip of triangles over n vertices: indices are 16-bit up to 65534
// vertices and 32-bit from 65535 on (65535 would be the restart value).
TEST(GltfMeshes, IndicesAreShortUpTo65534Vertices)
{
    ScratchDir dir;
    std::vector<std::string> files;
    for (const uint32_t n : {3u, 65534u, 65535u}) {
        SCOPED_TRACE(n);
        ModelPtr model(fixtureEmptyModel());
        std::free(model->vertices);
        model->vertexcount = n;
        model->vertices = static_cast<float*>(std::calloc(3 * (size_t(n) + 1), sizeof(float)));
        for (uint32_t i = 1; i <= n; i++) {
            model->vertices[3 * i] = float(i / 2);
            model->vertices[3 * i + 1] = float(i % 2);
        }
        model->trianglecount = n - 2;
        model->triangles = static_cast<KelTriangle*>(std::calloc(n - 2, sizeof(KelTriangle)));
        for (uint32_t i = 1; i + 2 <= n; i++)
            model->triangles[i - 1] = KelTriangle{{i, i + 1, i + 2}, {}, {}, 0, 0};
        const std::string path = dir.file("strip" + std::to_string(n) + ".glb");
        ASSERT_EQ(save(model.get(), path, KEL_NONE), KEL_OK);
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        const tinygltf::Primitive& p = gltf.meshes.at(0).primitives.at(0);
        EXPECT_EQ(gltf.accessors[size_t(p.attributes.at("POSITION"))].count, n);
        EXPECT_EQ(gltf.accessors[size_t(p.indices)].componentType,
                  n <= 65534 ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
        EXPECT_EQ(gltf.accessors[size_t(p.attributes.at("POSITION"))].maxValues,
                  (std::vector<double>{double(n / 2), 1, 0}));
        expectTinygltfAgrees(model.get(), KEL_NONE, path);
        files.push_back(path);
    }
    expectValid(files);
}

}  // namespace

namespace {

// The plain colour of a pixel: the channel that stands out.
std::string hue(unsigned char r, unsigned char g, unsigned char b)
{
    return r > 200 && g < 50 && b < 50   ? "red"
           : g > 200 && r < 50 && b < 50 ? "green"
           : b > 200 && r < 50 && g < 50 ? "blue"
                                         : "?";
}

// kel.h's material table, one row per case: a triangle per material of
// one file, each read back from the GLB file by tinygltf. The normal and
// emissive images are told apart by their colour.
TEST(GltfMaterials, TheMappingFollowsTheTableOfTheManual)
{
    ScratchDir dir;
    fixtureRunCommand("convert -size 2x2 xc:red '" + dir.file("norm.png") + "'");
    fixtureRunCommand("convert -size 2x2 xc:blue '" + dir.file("bump.png") + "'");
    fixtureRunCommand("convert -size 2x2 xc:lime '" + dir.file("glow.png") + "'");
    const struct {
        const char* name;
        const char* keys;
        double alpha, metallic, roughness;
        std::vector<double> emissive;  // empty: no emissiveFactor
        const char* emissiveImage;     // the colour of its texture, or ""
        const char* normalImage;
    } rows[] = {
        {"tr", "Tr 0.25", 0.75, 0, 1, {}, "", ""},
        {"d over tr", "d 0.5\nTr 0.9", 0.5, 0, 1, {}, "", ""},
        {"opaque d", "d 1\nTr 0.5", 1, 0, 1, {}, "", ""},
        {"rough from Ns", "Ks 1 1 1\nNs 250", 1, 0, 0.5, {}, "", ""},
        {"rough from Ks", "Ks 0.5 0.25 0\nNs 1000", 1, 0, 0.5, {}, "", ""},
        {"Pr and Pm", "Ks 1 1 1\nNs 1000\nPr 0.125\nPm 0.25", 1, 0.25, 0.125, {}, "", ""},
        {"Ke", "Ke 0.5 0.25 1", 1, 0, 1, {0.5, 0.25, 1}, "", ""},
        {"map_Ke alone", "map_Ke glow.png", 1, 0, 1, {1, 1, 1}, "green", ""},
        {"norm over map_Bump", "map_Bump bump.png\nnorm norm.png", 1, 0, 1, {}, "", "red"},
        {"map_Bump alone", "bump bump.png", 1, 0, 1, {}, "", "blue"},
    };
    std::string obj = "mtllib table.mtl\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n", mtl;
    int row = 0;
    for (const auto& r : rows) {
        mtl += std::string("newmtl ") + r.name + "\n" + r.keys + "\n";
        const std::string x = std::to_string(2 * row++);
        obj += "v " + x + " 0 0\nv " + x + ".5 0 0\nv " + x + " 1 0\n";
        obj += std::string("usemtl ") + r.name + "\nf -3/1/1 -2/2/1 -1/3/1\n";
    }
    fixtureWriteFile(dir.file("table.obj"), obj);
    fixtureWriteFile(dir.file("table.mtl"), mtl);
    ModelPtr model = load(dir.file("table.obj"));
    const std::string path = dir.file("table.glb");
    ASSERT_EQ(save(model.get(), path, KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL | KEL_FACE_MATERIALS), KEL_OK);
    tinygltf::Model gltf;
    ASSERT_TRUE(readGltf(path, &gltf));
    const auto colourOf = [&](int texture) -> std::string {
        if (texture < 0)
            return "";
        const tinygltf::Image& image = gltf.images.at(size_t(gltf.textures.at(size_t(texture)).source));
        return hue(image.image.at(0), image.image.at(1), image.image.at(2));
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const tinygltf::Material* m = nullptr;
        for (const tinygltf::Material& candidate : gltf.materials)
            if (candidate.name == r.name)
                m = &candidate;
        ASSERT_TRUE(m);
        const tinygltf::PbrMetallicRoughness& pbr = m->pbrMetallicRoughness;
        EXPECT_NEAR(pbr.baseColorFactor.at(3), r.alpha, 1e-6);
        EXPECT_EQ(m->alphaMode, r.alpha < 1 ? "BLEND" : "OPAQUE");
        EXPECT_EQ(m->doubleSided, r.alpha < 1);
        EXPECT_NEAR(pbr.metallicFactor, r.metallic, 1e-6);
        EXPECT_NEAR(pbr.roughnessFactor, r.roughness, 1e-6);
        const std::vector<double> emissive = r.emissive.empty() ? std::vector<double>{0, 0, 0} : r.emissive;
        EXPECT_EQ(m->emissiveFactor, emissive);
        EXPECT_EQ(colourOf(m->emissiveTexture.index), r.emissiveImage);
        EXPECT_EQ(colourOf(m->normalTexture.index), r.normalImage);
    }
    expectValid({path});
}

// Tangents follow the texture: a triangle whose u grows along +x gets
// tangent +x with handedness +1; its mirror image, u growing along -x,
// gets -x with handedness -1, so that the bitangent (normal x tangent, times
// the handedness) points up the image in both, along the OBJ file's growing
// v, where a normal texture's +Y points (glTF's v, flipped, runs down).
TEST(GltfMeshes, TangentHandednessFollowsMirroredTextureCoordinates)
{
    ScratchDir dir;
    fixtureRunCommand("convert -size 2x2 xc:'rgb(128,128,255)' '" + dir.file("n.png") + "'");
    fixtureWriteFile(dir.file("m.mtl"), "newmtl bumpy\nnorm n.png\n");
    fixtureWriteFile(dir.file("m.obj"), "mtllib m.mtl\nusemtl bumpy\nvn 0 0 1\n"
                                        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1/1 2/2/1 3/3/1\n"
                                        "v 5 0 0\nv 6 0 0\nv 5 1 0\nvt 1 0\nvt 0 0\nvt 1 1\nf 4/4/1 5/5/1 6/6/1\n");
    ModelPtr model = load(dir.file("m.obj"));
    const std::string path = dir.file("m.glb");
    ASSERT_EQ(save(model.get(), path, KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL), KEL_OK);
    tinygltf::Model gltf;
    ASSERT_TRUE(readGltf(path, &gltf));
    const tinygltf::Primitive& p = gltf.meshes.at(0).primitives.at(0);
    const auto floats = [&](const char* attribute) {
        const tinygltf::Accessor& a = gltf.accessors.at(size_t(p.attributes.at(attribute)));
        const tinygltf::BufferView& v = gltf.bufferViews.at(size_t(a.bufferView));
        const float* at = reinterpret_cast<const float*>(gltf.buffers[0].data.data() + v.byteOffset + a.byteOffset);
        return std::vector<float>(at, at + a.count * (a.type == TINYGLTF_TYPE_VEC4 ? 4 : 3));
    };
    const std::vector<float> positions = floats("POSITION"), tangents = floats("TANGENT");
    ASSERT_EQ(tangents.size(), 6 * 4u);
    for (size_t v = 0; v < 6; v++) {
        const float side = positions[3 * v] < 3 ? 1.0f : -1.0f;  // the mirrored triangle lies at x >= 5
        EXPECT_EQ(std::vector<float>(&tangents[4 * v], &tangents[4 * v + 4]), (std::vector<float>{side, 0, 0, side}))
            << "vertex " << v;
    }
    expectValid({path});
}

// A PPM image's samples scaled to 8 bits are rounded, not cut: maximum
// value 7 and 1000 (one byte and two per sample), each sample v becoming
// the nearest of v * 255 / maxval. Then the PNG file that holds them is
// checked chunk by chunk by Python's zlib: each chunk's CRC, and the image
// data inflated, which checks its Adler-32.
TEST(GltfFiles, PpmTexturesAreRoundedAndTheirPngFilesAreWhole)
{
    ScratchDir dir;
    for (const int maxval : {7, 1000}) {
        SCOPED_TRACE(maxval);
        const int n = 8;
        std::string ppm = "P6\n" + std::to_string(n) + " 1\n" + std::to_string(maxval) + "\n";
        std::vector<int> samples;
        for (int i = 0; i < 3 * n; i++) {
            const int v = maxval == 7 ? i % 8 : i * 3;  // 0, 3, 6, ...: 3 * 255 / 1000 = 0.765 rounds up
            samples.push_back(v);
            if (maxval > 255)
                ppm += char(v >> 8);
            ppm += char(v & 255);
        }
        fixtureWriteFile(dir.file("t.ppm"), ppm);
        ModelPtr model(fixtureSampleModel());
        std::free(model->path);
        model->path = strdup(dir.file("sample.obj").c_str());
        model->materials[1].texture = strdup("t.ppm");
        const std::string path = dir.file("t" + std::to_string(maxval) + ".gltf");
        ASSERT_EQ(save(model.get(), path, KEL_MATERIAL | KEL_TEXTURE), KEL_OK);
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        const tinygltf::Image& image = gltf.images.at(0);
        ASSERT_EQ(image.width, n);
        for (int i = 0; i < 3 * n; i++)
            EXPECT_EQ(int(image.image.at(size_t(i / 3 * 4 + i % 3))),
                      (samples[size_t(i)] * 255 * 2 + maxval) / (2 * maxval))
                << "sample " << i;
        const std::string png = dir.file("t" + std::to_string(maxval) + "_0.png");
        EXPECT_EQ(
            fixtureRunCommand(
                "python3 - '" + png +
                "' <<'EOF'\n"
                "import struct, sys, zlib\n"
                "png = open(sys.argv[1], 'rb').read()\n"
                "at, data = 8, b''\n"
                "while at < len(png):\n"
                "    length, kind = struct.unpack('>I4s', png[at:at + 8])\n"
                "    body = png[at + 8:at + 8 + length]\n"
                "    if struct.unpack('>I', png[at + 8 + length:at + 12 + length])[0] != zlib.crc32(kind + body):\n"
                "        print('bad CRC of', kind)\n"
                "    data += body if kind == b'IDAT' else b''\n"
                "    at += 12 + length\n"
                "print(len(zlib.decompress(data)))\n"
                "EOF"),
            std::to_string((3 * n + 1) * 1) + "\n");
    }
}

// Names in the JSON text as it stands: side files named so that their URIs
// need no percent-encoding; control bytes (0x1F, the last of them)
// escaped; overlong and surrogate UTF-8 sequences, which are no valid
// UTF-8, read as Latin-1.
TEST(GltfKeeps, UrisAndNamesInTheJsonText)
{
    ScratchDir dir;
    fixtureRunCommand("convert -size 2x2 xc:red '" + dir.file("t.png") + "'");
    ModelPtr model(fixtureSampleModel());
    std::free(model->path);
    model->path = strdup(dir.file("sample.obj").c_str());
    model->materials[1].texture = strdup("t.png");
    std::free(model->materials[1].name);
    model->materials[1].name = strdup("unit\x1fsep \x20");
    // One invalid sequence a name, so that each alone makes its name Latin-1.
    std::free(model->materials[2].name);
    model->materials[2].name = strdup("over\xc0\xaflong");
    KelGroup* top = kelFindGroup(model.get(), "top");
    std::free(top->name);
    top->name = strdup(" three\xe0\x80\xaf");
    KelGroup* side = kelFindGroup(model.get(), "side");
    std::free(side->name);
    side->name = strdup(" sur\xed\xa0\x80");
    const std::string path = dir.file("a b+c.gltf");
    ASSERT_EQ(save(model.get(), path, KEL_MATERIAL | KEL_TEXTURE), KEL_OK);
    const std::string json = fixtureReadFile(path);
    // The side files of "a b+c.gltf" are named so that their URIs need no
    // percent-encoding: the blank and the plus replaced, and the name's
    // FNV-1a hash after them.
    EXPECT_NE(json.find("\"uri\":\"a_b_c-7f057668.bin\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"uri\":\"a_b_c-7f057668_0.png\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"unit\\u001Fsep  \""), std::string::npos) << json;
    for (const char* latin1 :
         {"\"over\xc3\x80\xc2\xaflong\"", "\"three\xc3\xa0\xc2\x80\xc2\xaf\"", "\"sur\xc3\xad\xc2\xa0\xc2\x80\""})
        EXPECT_NE(json.find(latin1), std::string::npos) << latin1 << " in " << json;
    tinygltf::Model gltf;
    ASSERT_TRUE(readGltf(path, &gltf));
    EXPECT_EQ(gltf.materials.at(0).name, "unit\x1fsep  ");
    EXPECT_EQ(gltf.images.at(0).width, 2);
    expectValid({path});
}

// What other converters lose, each shown on the model where they lose it.
TEST(GltfKeeps, VertexColours)
{
    if (!std::filesystem::is_directory(ASSIMP_MODELS))
        GTEST_SKIP() << ASSIMP_MODELS << " is missing (Debian package assimp-testmodels)";
    ScratchDir dir;
    ModelPtr model = load(std::string(ASSIMP_MODELS) + "/cube_with_vertexcolors.obj");
    ASSERT_TRUE(model->colors);
    const std::string path = dir.file("colours.glb");
    ASSERT_EQ(save(model.get(), path, KEL_VERTEX_COLORS), KEL_OK);
    tinygltf::Model gltf;
    ASSERT_TRUE(readGltf(path, &gltf));
    for (const tinygltf::Mesh& mesh : gltf.meshes)
        for (const tinygltf::Primitive& p : mesh.primitives)
            EXPECT_EQ(p.attributes.count("COLOR_0"), 1u) << mesh.name;
    expectSameTriangles(expectedTriangles(model.get(), KEL_VERTEX_COLORS, COLOUR | MATERIAL),
                        gltfTriangles(gltf, COLOUR | MATERIAL), "colours");
    expectValid({path});
}

// A cube of three red and three blue faces in one group: both materials,
// each on its own faces.
TEST(GltfKeeps, BothMaterialsOfATwoMaterialCube)
{
    ScratchDir dir;
    ModelPtr model = load(std::string(KEL_TEST_DATA) + "/output/two-materials.obj");
    const std::string path = dir.file("cube.gltf");
    ASSERT_EQ(save(model.get(), path, KEL_MATERIAL | KEL_FACE_MATERIALS), KEL_OK);
    tinygltf::Model gltf;
    ASSERT_TRUE(readGltf(path, &gltf));
    EXPECT_EQ(nodesOf(gltf),
              (Nodes{{"default", {{TINYGLTF_MODE_TRIANGLES, 18, "red"}, {TINYGLTF_MODE_TRIANGLES, 18, "blue"}}}}));
    std::map<std::string, std::vector<double>> colours;
    for (const tinygltf::Material& m : gltf.materials)
        colours[m.name] = m.pbrMetallicRoughness.baseColorFactor;
    EXPECT_EQ(colours["red"], (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(colours["blue"], (std::vector<double>{0, 0, 1, 1}));
    expectValid({path});
}

// Spider's four JPEG textures, inside the GLB file.
TEST(GltfKeeps, EmbeddedTextures)
{
    if (!std::filesystem::is_directory(ASSIMP_MODELS))
        GTEST_SKIP() << ASSIMP_MODELS << " is missing (Debian package assimp-testmodels)";
    ScratchDir dir;
    ModelPtr model = load(std::string(ASSIMP_MODELS) + "/spider.obj");
    const std::string path = dir.file("spider.glb");
    Messages messages;
    ASSERT_EQ(save(model.get(), path, fullMode(model.get()), &messages), KEL_OK);
    EXPECT_EQ(messages.text, "");
    tinygltf::Model gltf;
    ASSERT_TRUE(readGltf(path, &gltf));
    ASSERT_EQ(gltf.images.size(), 4u);
    for (const tinygltf::Image& image : gltf.images) {
        EXPECT_EQ(image.uri, "");
        EXPECT_EQ(image.mimeType, "image/jpeg");
        EXPECT_GT(image.width, 0);  // decoded by tinygltf
        EXPECT_GT(gltf.bufferViews[size_t(image.bufferView)].byteLength, 1000u);
    }
    expectValid({path});
}

// Names in Latin-1 (as older exporters write them), and names that JSON
// must escape, come back as the UTF-8 text they stand for.
TEST(GltfKeeps, Latin1AndEscapedNames)
{
    ScratchDir dir;
    ModelPtr model(fixtureSampleModel());
    std::free(model->materials[1].name);
    model->materials[1].name = strdup("Bl\xe4tter");
    std::free(model->materials[2].name);
    model->materials[2].name = strdup("\xc3\xa9t\xc3\xa9 \"quoted\" back\\slash\ttab\x01");
    KelGroup* top = kelFindGroup(model.get(), "top");
    std::free(top->name);
    top->name = strdup(" K\xf6rper");
    // The buffer of "name with blanks é.gltf" has a name without them
    // ("name_with_blanks___-HASH.bin").
    for (const char* extension : {".glb", ".gltf"}) {
        const std::string path = dir.file(std::string("name with blanks \xc3\xa9") + extension);
        ASSERT_EQ(save(model.get(), path, KEL_MATERIAL), KEL_OK);
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        std::vector<std::string> names;
        for (const tinygltf::Material& m : gltf.materials)
            names.push_back(m.name);
        EXPECT_THAT(names, testing::ElementsAre("Bl\xc3\xa4tter", "\xc3\xa9t\xc3\xa9 \"quoted\" back\\slash\ttab\x01"));
        EXPECT_EQ(gltf.nodes.at(1).name, "K\xc3\xb6rper");
        expectValid({path});
    }
}

// The failures, each with its result, its one message word for word (@
// stands for the scratch folder) and the old file left as it was.
TEST(GltfFailures, BadInputAndTargetsThatCannotBeWritten)
{
    ScratchDir dir;
    fixtureWriteFile(dir.file("old.glb"), "old contents");
    std::filesystem::create_directory(dir.file("old.bin"));
    mknod(dir.file("full.glb").c_str(), S_IFCHR | 0666, makedev(1, 7));
    ModelPtr sample(fixtureSampleModel());
    ModelPtr empty(fixtureEmptyModel());
    ModelPtr badIndex(fixtureSampleModel());
    badIndex->triangles[2].texcoordidx[1] = 6;
    ModelPtr badLine(objectModel());
    badLine->linevertexidx[4] = 6;
    // Values glTF allows nowhere: a position that is not a number, one
    // that overflowed, and an infinite texture coordinate.
    ModelPtr nanVertex(fixtureSampleModel());
    nanVertex->vertices[3 * 4 + 1] = std::nanf("");
    ModelPtr hugeVertex(fixtureSampleModel());
    kelScale(hugeVertex.get(), 1e38f);
    kelScale(hugeVertex.get(), 1e38f);
    ModelPtr infTexcoord(fixtureSampleModel());
    infTexcoord->texcoords[2 * 3] = -INFINITY;
    const struct {
        const char* name;
        const KelModel* model;
        uint32_t mode;
        const char* file;
        KelResult result;
        const char* message;
    } cases[] = {
        {"no positions", empty.get(), KEL_NONE, "old.glb", KEL_ERROR_INPUT,
         "kelSaveGLTF() failed: @/old.glb: the model has no vertex positions.\n"},
        {"texture index out of range", badIndex.get(), KEL_TEXTURE, "old.glb", KEL_ERROR_INPUT,
         "kelSaveGLTF() failed: @/old.glb: triangle 2 has an index out of range.\n"},
        {"line index out of range", badLine.get(), KEL_NONE, "old.glb", KEL_ERROR_INPUT,
         "kelSaveGLTF() failed: @/old.glb: line 1 has an index out of range.\n"},
        {"a position not a number", nanVertex.get(), KEL_NONE, "old.glb", KEL_ERROR_INPUT,
         "kelSaveGLTF() failed: @/old.glb: vertex 4 is not a finite number.\n"},
        {"positions past the floats", hugeVertex.get(), KEL_NONE, "old.glb", KEL_ERROR_INPUT,
         "kelSaveGLTF() failed: @/old.glb: vertex 2 is not a finite number.\n"},  // "side" comes first
        {"an infinite texture coordinate", infTexcoord.get(), KEL_TEXTURE, "old.glb", KEL_ERROR_INPUT,
         "kelSaveGLTF() failed: @/old.glb: texture coordinate 3 is not a finite number.\n"},
        {"missing folder", sample.get(), KEL_NONE, "missing/out.glb", KEL_ERROR_OPEN,
         "kelSaveGLTF() failed: can't open file \"@/missing/out.glb\" to write: No such file or directory.\n"},
        {"a folder as the target", sample.get(), KEL_NONE, "old.bin", KEL_ERROR_OPEN,
         "kelSaveGLTF() failed: can't open file \"@/old.bin\" to write: Is a directory.\n"},
        {"a folder where the buffer goes", sample.get(), KEL_NONE, "old.gltf", KEL_ERROR_OPEN,
         "kelSaveGLTF() failed: can't open file \"@/old.bin\" to write: Is a directory.\n"},
        {"the full device", sample.get(), KEL_NONE, "full.glb", KEL_ERROR_WRITE,
         "kelSaveGLTF() failed: can't write file \"@/full.glb\": No space left on device.\n"},
        {"a folder named with its slash", sample.get(), KEL_NONE, "", KEL_ERROR_OPEN,
         "kelSaveGLTF() failed: can't open file \"@/\" to write: Is a directory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Messages messages;
        EXPECT_EQ(save(c.model, dir.file(c.file), c.mode, &messages), c.result);
        std::string expected = c.message;
        expected.replace(expected.find('@'), 1, dir.path);
        EXPECT_EQ(messages.text, expected);
        EXPECT_EQ(fixtureReadFile(dir.file("old.glb")), "old contents");
        EXPECT_FALSE(fixtureFileExists(dir.file("old.gltf")));
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, testing::ElementsAre("full.glb", "old.bin", "old.glb"));
}

// A material index past the array, in each place a save looks one up:
// both savers refuse the model with KEL_ERROR_INPUT and write nothing
// (kelSaveOBJ read past the array, kelSaveGLTF gave material 0).
TEST(GltfFailures, MaterialsPastTheArrayAreRefusedByBothSavers)
{
    ScratchDir dir;
    const struct {
        const char* name;
        void (*spoil)(KelModel*);
        uint32_t mode;
        const char* what;  // the element as the message names it
    } cases[] = {
        {"a triangle's own", [](KelModel* m) { m->triangles[1].material = 3; }, KEL_MATERIAL | KEL_FACE_MATERIALS,
         "triangle 1"},
        {"a group's", [](KelModel* m) { kelFindGroup(m, "side")->material = 7; }, KEL_MATERIAL, "group \"side\""},
        {"a line's", [](KelModel* m) { m->lines[1].material = 3; }, KEL_MATERIAL, "line 1"},
        {"a point set's", [](KelModel* m) { m->pointsets[0].material = UINT32_MAX; }, KEL_MATERIAL, "point set 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelPtr model(objectModel());
        c.spoil(model.get());
        Messages gltf;
        EXPECT_EQ(save(model.get(), dir.file("out.glb"), c.mode, &gltf), KEL_ERROR_INPUT);
        EXPECT_EQ(gltf.text,
                  "kelSaveGLTF() failed: " + dir.file("out.glb") + ": " + c.what + " has a material out of range.\n");
        Messages obj;
        KelSaveOptions options{};
        options.message = Messages::collect;
        options.user = &obj;
        EXPECT_EQ(kelSaveOBJ(model.get(), dir.file("out.obj").c_str(), c.mode, &options), KEL_ERROR_INPUT);
        EXPECT_EQ(obj.text,
                  "kelSaveOBJ() failed: " + dir.file("out.obj") + ": " + c.what + " has a material out of range.\n");
        EXPECT_TRUE(fixtureListDir(dir.path).empty());
    }
    // Where the index is not looked up, it does not matter: a triangle's
    // own without KEL_FACE_MATERIALS, any without materials.
    ModelPtr model(objectModel());
    model->triangles[1].material = 3;
    kelFindGroup(model.get(), "side")->material = 7;
    EXPECT_EQ(save(model.get(), dir.file("plain.glb"), KEL_NONE), KEL_OK);
    EXPECT_EQ(kelSaveOBJ(model.get(), dir.file("plain.obj").c_str(), KEL_NONE, nullptr), KEL_OK);
    model->triangles[1].material = 3;
    kelFindGroup(model.get(), "side")->material = 2;
    EXPECT_EQ(save(model.get(), dir.file("groups.glb"), KEL_MATERIAL), KEL_OK);
}

// The progress callback: bytes of the files, from 0 to their whole size,
// never falling, about every MiB; and a cancel at the first call, in the
// middle and at the last call (when the files are complete) leaves the
// old files byte for byte and nothing else, with one message.
TEST(GltfFailures, ProgressCountsTheBytesAndACancelKeepsTheOldFiles)
{
    ScratchDir dir;
    ModelPtr model = load(writeGeneratedModel(dir, 200));  // about 3 MB of buffer
    struct Calls {
        std::vector<std::pair<uint64_t, uint64_t>> seen;
        size_t cancelAt = SIZE_MAX;  // the call that cancels; SIZE_MAX: none
        bool cancelAtEnd = false;
        Messages messages;
    };
    const auto record = [](void* user, uint64_t done, uint64_t total) -> int {
        Calls* calls = static_cast<Calls*>(user);
        calls->seen.emplace_back(done, total);
        return calls->seen.size() - 1 == calls->cancelAt || (calls->cancelAtEnd && done == total);
    };
    const auto run = [&](const std::string& path, Calls* calls) {
        KelGLTFOptions options{};
        options.user = calls;
        options.progress = record;
        options.message = [](void* user, KelSeverity, const char* line) {
            static_cast<Calls*>(user)->messages.text += line;
        };
        return kelSaveGLTF(model.get(), path.c_str(), fullMode(model.get()), &options);
    };
    for (const char* name : {"out.glb", "out.gltf"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        Calls calls;
        ASSERT_EQ(run(path, &calls), KEL_OK);
        ASSERT_GE(calls.seen.size(), 4u);  // before, three MiB or more, after
        // The file, and beside a .gltf file its buffer and images.
        uint64_t bytes = std::filesystem::file_size(path);
        for (const std::string& file : fixtureListDir(dir.path))
            if (std::string(name) == "out.gltf" && (file == "out.bin" || file.rfind("out_", 0) == 0))
                bytes += std::filesystem::file_size(dir.file(file));
        EXPECT_EQ(calls.seen.front(), std::make_pair(uint64_t(0), bytes));
        EXPECT_EQ(calls.seen.back(), std::make_pair(bytes, bytes));
        for (size_t i = 1; i < calls.seen.size(); i++) {
            EXPECT_GE(calls.seen[i].first, calls.seen[i - 1].first);
            EXPECT_EQ(calls.seen[i].second, bytes);
        }
        EXPECT_EQ(calls.messages.text, "");

        const std::set<std::string> before = fixtureListDir(dir.path);
        const std::string old = fixtureReadFile(path);
        for (const size_t at : {size_t(0), size_t(2), SIZE_MAX}) {
            SCOPED_TRACE(at);
            Calls cancelling;
            cancelling.cancelAt = at;
            cancelling.cancelAtEnd = at == SIZE_MAX;
            fixtureWriteFile(path, "old contents");
            EXPECT_EQ(run(path, &cancelling), KEL_ERROR_CANCELLED);
            EXPECT_EQ(cancelling.messages.text, "kelSaveGLTF() failed: " + path + ": cancelled.\n");
            if (at != SIZE_MAX)
                EXPECT_EQ(cancelling.seen.size(), at + 1) << "called after the cancel";
            EXPECT_EQ(fixtureReadFile(path), "old contents");
            EXPECT_EQ(fixtureListDir(dir.path), before);
        }
    }
}

// A tmpfs of 1 MiB on `dir`, unmounted again when the object goes away.
struct SmallDisk {
    explicit SmallDisk(const std::string& dir) : path(dir)
    {
        std::filesystem::create_directory(dir);
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
        cause = mounted ? 0 : errno;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    std::string path;
    bool mounted;
    int cause;
};

TEST(GltfFailures, AFullDiskLeavesTheOldFiles)
{
    ScratchDir dir;
    SmallDisk disk(dir.file("disk"));
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk.cause);
    ModelPtr model = load(writeGeneratedModel(dir, 200));  // about 3 MB of buffer
    for (const char* name : {"out.glb", "out.gltf"}) {
        SCOPED_TRACE(name);
        const std::string path = disk.path + "/" + name;
        fixtureWriteFile(path, "old contents");
        Messages messages;
        EXPECT_EQ(save(model.get(), path, fullMode(model.get()), &messages), KEL_ERROR_WRITE);
        const std::string failed = std::string(name) == "out.glb" ? path : disk.path + "/out.bin";
        EXPECT_EQ(messages.text,
                  "kelSaveGLTF() failed: can't write file \"" + failed + "\": No space left on device.\n");
        EXPECT_EQ(fixtureReadFile(path), "old contents");
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(std::filesystem::is_empty(disk.path));
}

// Textures that cannot be embedded: a warning each, the material keeps
// its colour, and the file is still valid.
TEST(GltfFailures, TexturesThatCannotBeEmbeddedAreWarnings)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("model"));
    fixtureRunCommand("convert -size 2x2 xc:red '" + dir.file("outside.png") + "'");
    fixtureWriteFile(dir.file("model/notes.png"), "not an image at all");
    // Files that are no texture: a FIFO nobody writes, which an open would
    // wait on for ever, and a device that reads without end.
    mkfifo(dir.file("model/fifo.png").c_str(), 0600);
    std::filesystem::create_symlink("/dev/zero", dir.file("model/zero.png"));
    // Images damaged past their first bytes: a PNG cut after 40 bytes, a
    // JPEG signature before garbage, a PNG with one data byte changed (its
    // chunk's CRC fails) and one whose image data's Adler-32 is changed
    // with its CRC made right again (only inflating shows it).
    fixtureRunCommand("convert -size 8x8 gradient:red-blue '" + dir.file("model/good.png") + "'");
    const std::string good = fixtureReadFile(dir.file("model/good.png"));
    fixtureWriteFile(dir.file("model/cut.png"), good.substr(0, 40));
    fixtureWriteFile(dir.file("model/garbage.jpg"), std::string("\xff\xd8\xff\xe0", 4) + std::string(200, 'x'));
    fixtureRunCommand(
        "python3 - '" + dir.file("model/good.png") + "' '" + dir.file("model") +
        "' <<'EOF'\n"
        "import struct, sys, zlib\n"
        "png = bytearray(open(sys.argv[1], 'rb').read())\n"
        "at = png.index(b'IDAT') - 4\n"
        "length = struct.unpack('>I', png[at:at + 4])[0]\n"
        "crc = bytearray(png); crc[at + 8 + length // 2] ^= 1\n"
        "open(sys.argv[2] + '/crc.png', 'wb').write(crc)\n"
        "adler = bytearray(png); adler[at + 8 + length - 1] ^= 1\n"
        "adler[at + 8 + length:at + 12 + length] = struct.pack('>I', zlib.crc32(adler[at + 4:at + 8 + length]))\n"
        "open(sys.argv[2] + '/adler.png', 'wb').write(adler)\n"
        "EOF");
    const struct {
        const char* texture;
        uint32_t flags;
        const char* warning;  // "" when the texture is embedded
    } cases[] = {
        {"missing.png", 0, "kelSaveGLTF() warning: can't read texture \"missing.png\": No such file or directory.\n"},
        {"../outside.png", 0,
         "kelSaveGLTF() warning: texture \"../outside.png\" lies outside the model's folder: left out.\n"},
        {"@/outside.png", 0,
         "kelSaveGLTF() warning: texture \"@/outside.png\" lies outside the model's folder: left out.\n"},
        {"sub/../../outside.png", 0,
         "kelSaveGLTF() warning: texture \"sub/../../outside.png\" lies outside the model's folder: left out.\n"},
        {"../outside.png", KEL_GLTF_ANY_FOLDER, ""},
        {"@/outside.png", KEL_GLTF_ANY_FOLDER, ""},
        {"notes.png", 0, "kelSaveGLTF() warning: texture \"notes.png\" is not a PNG, JPEG or PPM image: left out.\n"},
        {"fifo.png", 0, "kelSaveGLTF() warning: can't read texture \"fifo.png\": is not a regular file.\n"},
        {"zero.png", 0, "kelSaveGLTF() warning: can't read texture \"zero.png\": is not a regular file.\n"},
        {"cut.png", 0, "kelSaveGLTF() warning: texture \"cut.png\" is a damaged PNG image: left out.\n"},
        {"garbage.jpg", 0, "kelSaveGLTF() warning: texture \"garbage.jpg\" is a damaged JPEG image: left out.\n"},
        {"crc.png", 0, "kelSaveGLTF() warning: texture \"crc.png\" is a damaged PNG image: left out.\n"},
        {"adler.png", 0, "kelSaveGLTF() warning: texture \"adler.png\" is a damaged PNG image: left out.\n"},
        {"good.png", 0, ""},
    };
    std::vector<std::string> files;
    for (const auto& c : cases) {
        std::string texture = c.texture, warning = c.warning;
        if (texture[0] == '@')
            texture.replace(0, 1, dir.path);
        if (warning.find('@') != std::string::npos)
            warning.replace(warning.find('@'), 1, dir.path);
        SCOPED_TRACE(texture);
        ModelPtr model(fixtureSampleModel());
        std::free(model->path);
        model->path = strdup(dir.file("model/sample.obj").c_str());
        model->materials[1].texture = strdup(texture.c_str());
        const std::string path = dir.file("model/out" + std::to_string(files.size()) + ".glb");
        Messages messages;
        ASSERT_EQ(save(model.get(), path, KEL_MATERIAL | KEL_TEXTURE, &messages, c.flags), KEL_OK);
        EXPECT_EQ(messages.text, warning);
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        EXPECT_EQ(gltf.images.size(), warning.empty() ? 1u : 0u);
        const std::vector<double> expected = warning.empty() ? std::vector<double>{1, 1, 1, 1}
                                                             : std::vector<double>{1, 0, 0, 1};
        EXPECT_EQ(gltf.materials.at(0).name, "red");
        EXPECT_EQ(gltf.materials.at(0).pbrMetallicRoughness.baseColorFactor, expected);
        files.push_back(path);
    }
    expectValid(files);
}

// The mode checks of kelSaveOBJ, in kelSaveGLTF's words.
TEST(GltfFailures, ModeWarnings)
{
    ScratchDir dir;
    ModelPtr model(fixtureEmptyModel());
    fixtureSetVertices(model.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0});
    fixtureAddTriangle(model.get(), KelTriangle{{1, 2, 3}, {}, {}, 0, 0});
    Messages messages;
    ASSERT_EQ(save(model.get(), dir.file("m.glb"), KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL | KEL_VERTEX_COLORS,
                   &messages),
              KEL_OK);
    EXPECT_EQ(messages.text,
              "kelSaveGLTF() warning: smooth normal output requested with no normals defined.\n"
              "kelSaveGLTF() warning: texture coordinate output requested with no texture coordinates defined.\n"
              "kelSaveGLTF() warning: material output requested with no materials defined.\n"
              "kelSaveGLTF() warning: vertex color output requested with no vertex colors defined.\n");
    expectValid({dir.file("m.glb")});
}

}  // namespace

namespace {

// ------------------------------------------------------------------------
// What the shipping options write: quantized values read back through the
// node's transform, compressed files through three.js, and the order
// meshoptimizer gives.

// An accessor's values as floats, `width` per element, whatever its
// component type: normalized integers as glTF dequantizes them, other
// integers as they stand; the view's byteStride honoured.
std::vector<float> valuesOf(const tinygltf::Model& gltf, int accessor, int width)
{
    const tinygltf::Accessor& a = gltf.accessors[size_t(accessor)];
    const tinygltf::BufferView& view = gltf.bufferViews[size_t(a.bufferView)];
    const size_t size = size_t(tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType)));
    const size_t stride = view.byteStride ? view.byteStride : size * size_t(width);
    const unsigned char* at = gltf.buffers[size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
    std::vector<float> values;
    for (size_t i = 0; i < a.count; i++)
        for (int k = 0; k < width; k++) {
            const unsigned char* c = at + i * stride + size * size_t(k);
            float v = 0;
            if (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
                std::memcpy(&v, c, 4);
            } else if (a.componentType == TINYGLTF_COMPONENT_TYPE_BYTE) {
                const int8_t b = int8_t(*c);
                v = a.normalized ? std::max(float(b) / 127.0f, -1.0f) : float(b);
            } else if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
                uint16_t s;
                std::memcpy(&s, c, 2);
                v = a.normalized ? float(s) / 65535.0f : float(s);
            } else {
                ADD_FAILURE() << "accessor " << accessor << ": component type " << a.componentType;
            }
            values.push_back(v);
        }
    return values;
}

// The TRIANGLES primitives of every node, positions through the node's
// translation and scale, normals of unit length again.
std::vector<Triangle> shippedTriangles(const tinygltf::Model& gltf, unsigned parts)
{
    std::vector<Triangle> triangles;
    for (const tinygltf::Node& node : gltf.nodes) {
        std::array<double, 3> offset{0, 0, 0}, scale{1, 1, 1};
        for (size_t a = 0; a < node.translation.size(); a++)
            offset[a] = node.translation[a];
        for (size_t a = 0; a < node.scale.size(); a++)
            scale[a] = node.scale[a];
        for (const tinygltf::Primitive& p : gltf.meshes[size_t(node.mesh)].primitives) {
            if (p.mode != TINYGLTF_MODE_TRIANGLES)
                continue;
            const std::vector<uint32_t> indices = indicesOf(gltf, p.indices);
            const std::vector<float> positions = valuesOf(gltf, p.attributes.at("POSITION"), 3);
            std::vector<float> normals, texcoords, colours;
            if (parts & NORMAL)
                normals = valuesOf(gltf, p.attributes.at("NORMAL"), 3);
            if (parts & TEXCOORD)
                texcoords = valuesOf(gltf, p.attributes.at("TEXCOORD_0"), 2);
            if (parts & COLOUR)
                colours = valuesOf(gltf, p.attributes.at("COLOR_0"), 3);
            const std::vector<double>& base = gltf.materials[size_t(p.material)].pbrMetallicRoughness.baseColorFactor;
            for (size_t i = 0; i + 2 < indices.size(); i += 3) {
                Triangle out{};
                for (int k = 0; k < 3; k++) {
                    float* c = &out[k * CORNER_FLOATS];
                    const size_t v = indices[i + k];
                    for (int a = 0; a < 3; a++)
                        c[a] = float(offset[a] + scale[a] * positions[3 * v + a]);
                    if (parts & NORMAL) {
                        const float* n = &normals[3 * v];
                        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                        for (int a = 0; a < 3; a++)
                            c[AT_NORMAL + a] = n[a] / length;
                    }
                    if (parts & TEXCOORD)
                        std::copy(&texcoords[2 * v], &texcoords[2 * v] + 2, c + AT_TEXCOORD);
                    if (parts & COLOUR)
                        std::copy(&colours[3 * v], &colours[3 * v] + 3, c + AT_COLOUR);
                    if (parts & MATERIAL)
                        for (int a = 0; a < 4; a++)
                            c[AT_MATERIAL + a] = float(base[size_t(a)]);
                }
                triangles.push_back(out);
            }
        }
    }
    return triangles;
}

// How far a read value may lie from the model's: position, normal, texture
// coordinate, colour and material, each an absolute distance.
struct Tolerance {
    float position, normal, texcoord, colour = 1e-5f, material = 1e-6f;
    float of(int i) const
    {
        const int part = i % CORNER_FLOATS;
        return part < AT_NORMAL     ? position
               : part < AT_TEXCOORD ? normal
               : part < AT_COLOUR   ? texcoord
               : part < AT_MATERIAL ? colour
                                    : material;
    }
};

bool sameTriangle(const Triangle& e, const Triangle& a, int rotation, const Tolerance& tolerance)
{
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < CORNER_FLOATS; i++) {
            const float x = e[size_t(k * CORNER_FLOATS + i)], y = a[size_t(((k + rotation) % 3) * CORNER_FLOATS + i)];
            if (!(std::fabs(x - y) <= tolerance.of(i) * std::max(1.0f, std::fabs(x))))
                return false;
        }
    return true;
}

float centroidX(const Triangle& t)
{
    return (t[0] + t[CORNER_FLOATS] + t[2 * CORNER_FLOATS]) / 3;
}

// Every expected triangle matched by its own read triangle, in any order
// and with its corners turned (never mirrored: the winding is kept), each
// value within the tolerance.
void expectSameTrianglesWithin(const std::vector<Triangle>& expected, std::vector<Triangle> actual,
                               const Tolerance& tolerance, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what << ": triangle count";
    std::sort(actual.begin(), actual.end(),
              [](const Triangle& a, const Triangle& b) { return centroidX(a) < centroidX(b); });
    std::vector<bool> used(actual.size(), false);
    int missing = 0;
    for (const Triangle& e : expected) {
        const float x = centroidX(e), reach = 2 * tolerance.position * std::max(1.0f, std::fabs(x));
        auto at = std::lower_bound(actual.begin(), actual.end(), x - reach,
                                   [](const Triangle& t, float v) { return centroidX(t) < v; });
        bool found = false;
        for (; at != actual.end() && centroidX(*at) <= x + reach && !found; ++at) {
            const size_t i = size_t(at - actual.begin());
            for (int rotation = 0; rotation < 3 && !found && !used[i]; rotation++)
                found = sameTriangle(e, *at, rotation, tolerance);
            if (found)
                used[i] = true;
        }
        if (!found && ++missing <= 3)
            ADD_FAILURE() << what << ": no triangle read matches the one at " << e[0] << ", " << e[1] << ", " << e[2];
    }
    EXPECT_EQ(missing, 0) << what;
}

// The largest node scale of a file: the step of its quantized positions.
float positionStep(const tinygltf::Model& gltf)
{
    float step = 0;
    for (const tinygltf::Node& node : gltf.nodes)
        for (const double s : node.scale)
            step = std::max(step, float(s));
    return step;
}

// The average cache miss ratio of a file's TRIANGLES primitives, as
// meshoptimizer measures it for a cache of 16 entries.
double acmrOf(const tinygltf::Model& gltf)
{
    double misses = 0, triangles = 0;
    for (const tinygltf::Mesh& mesh : gltf.meshes)
        for (const tinygltf::Primitive& p : mesh.primitives) {
            if (p.mode != TINYGLTF_MODE_TRIANGLES)
                continue;
            const std::vector<uint32_t> indices = indicesOf(gltf, p.indices);
            const size_t vertices = gltf.accessors[size_t(p.attributes.at("POSITION"))].count;
            const meshopt_VertexCacheStatistics s = meshopt_analyzeVertexCache(indices.data(), indices.size(), vertices,
                                                                               16, 0, 0);
            misses += s.acmr * double(indices.size() / 3);
            triangles += double(indices.size() / 3);
        }
    return misses / triangles;
}

// The models of these tests: the generated one (textures, a normal map
// and its tangents, colours, materials per face, a line and points) and
// assimp's spider (four textured meshes).
std::vector<std::string> shippingModels(const ScratchDir& dir)
{
    std::vector<std::string> models = {writeGeneratedModel(dir, 12)};
    if (std::filesystem::is_directory(ASSIMP_MODELS))
        models.push_back(std::string(ASSIMP_MODELS) + "/spider.obj");
    return models;
}

KelResult saveShipped(const KelModel* model, const std::string& path, uint32_t flags, Messages* messages,
                      float ratio = 0, float error = 0)
{
    KelGLTFOptions options{};
    options.message = Messages::collect;
    options.user = messages;
    options.flags = flags;
    options.simplifyratio = ratio;
    options.simplifyerror = error;
    return kelSaveGLTF(model, path.c_str(), fullMode(model), &options);
}

TEST(GltfShips, OptimizedAndQuantizedFilesHoldEveryTriangle)
{
    ScratchDir dir;
    std::vector<std::string> files;
    for (const std::string& obj : shippingModels(dir)) {
        SCOPED_TRACE(obj);
        ModelPtr model = load(obj);
        const uint32_t mode = fullMode(model.get());
        const unsigned parts = partsOf(model.get(), mode);
        double acmr[2] = {0, 0};
        for (const uint32_t flags : {0u, uint32_t(KEL_GLTF_OPTIMIZE), uint32_t(KEL_GLTF_QUANTIZE),
                                     uint32_t(KEL_GLTF_OPTIMIZE | KEL_GLTF_QUANTIZE)}) {
            for (const char* extension : {".glb", ".gltf"}) {
                const std::string path = dir.file(std::filesystem::path(obj).stem().string() + "-" +
                                                  std::to_string(flags) + extension);
                SCOPED_TRACE(path);
                Messages messages;
                ASSERT_EQ(saveShipped(model.get(), path, flags, &messages), KEL_OK) << messages.text;
                tinygltf::Model gltf;
                ASSERT_TRUE(readGltf(path, &gltf));
                const bool quantized = flags & KEL_GLTF_QUANTIZE;
                EXPECT_EQ(std::count(gltf.extensionsRequired.begin(), gltf.extensionsRequired.end(),
                                     "KHR_mesh_quantization"),
                          quantized ? 1 : 0);
                const Tolerance tolerance = quantized ? Tolerance{positionStep(gltf), 0.01f, 3e-5f}
                                                      : Tolerance{1e-5f, 1e-5f, 1e-5f};
                if (quantized)
                    EXPECT_GT(positionStep(gltf), 0.0f);
                expectSameTrianglesWithin(expectedTriangles(model.get(), mode, parts,
                                                            texturedMaterials(model.get(), gltf)),
                                          shippedTriangles(gltf, parts), tolerance, path);
                if (!quantized)
                    acmr[flags & KEL_GLTF_OPTIMIZE ? 1 : 0] = acmrOf(gltf);
                files.push_back(path);
            }
        }
        // The overdraw step may give up to 5% of the cache's gain, which a
        // model of a few dozen triangles per primitive can show; a larger
        // one gains plainly.
        EXPECT_LE(acmr[1], acmr[0] * 1.05);
        if (model->trianglecount > 1000)
            EXPECT_LT(acmr[1], acmr[0] * 0.8) << "the vertex cache order misses less";
    }
    expectValid(files);
}

// What three.js's GLTFLoader reads of each file, as tests/gltf/three.mjs
// prints it, by file.
std::map<std::string, std::vector<double>> threeReads(const std::vector<std::string>& files)
{
    std::string command = "node '" KEL_GLTF_THREE "'";
    for (const std::string& f : files)
        command += " '" + f + "'";
    const std::string said = fixtureRunCommand(command + " 2>&1; echo status $?");
    EXPECT_THAT(said, testing::EndsWith("status 0\n")) << said;
    std::map<std::string, std::vector<double>> reads;
    std::istringstream lines(said);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string file, word;
        words >> file;
        std::vector<double> numbers;
        while (words >> word)
            if (std::isdigit(static_cast<unsigned char>(word.back())))
                numbers.push_back(std::stod(word));
        reads[file] = numbers;
    }
    return reads;
}

// Compressed (and quantized) files through three.js with its meshopt
// decoder: every triangle and point, the model's box, and the sums over
// every corner of position, normal and texture coordinate.
TEST(GltfShips, CompressedFilesReadThroughThreeJs)
{
    ScratchDir dir;
    std::vector<std::string> files;
    std::map<std::string, std::vector<double>> expected;
    std::vector<float> steps;
    for (const std::string& obj : shippingModels(dir)) {
        ModelPtr model = load(obj);
        const uint32_t mode = fullMode(model.get());
        const std::vector<Triangle> triangles = expectedTriangles(model.get(), mode, partsOf(model.get(), mode));
        std::vector<double> want = {double(model->trianglecount), double(model->pointcount)};
        float box[6] = {HUGE_VALF, HUGE_VALF, HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
        for (uint32_t v = 1; v <= model->vertexcount; v++)
            for (int a = 0; a < 3; a++) {
                box[a] = std::min(box[a], model->vertices[3 * v + a]);
                box[3 + a] = std::max(box[3 + a], model->vertices[3 * v + a]);
            }
        want.insert(want.end(), box, box + 6);
        double sums[8] = {};
        for (const Triangle& t : triangles)
            for (int k = 0; k < 3; k++)
                for (int i = 0; i < 8; i++)
                    sums[i] += t[size_t(k * CORNER_FLOATS + i)];
        want.insert(want.end(), sums, sums + 8);
        for (const uint32_t flags : {uint32_t(KEL_GLTF_QUANTIZE), uint32_t(KEL_GLTF_COMPRESS),
                                     uint32_t(KEL_GLTF_COMPRESS | KEL_GLTF_OPTIMIZE)}) {
            const std::string path = dir.file(std::filesystem::path(obj).stem().string() + "-" + std::to_string(flags) +
                                              ".glb");
            Messages messages;
            ASSERT_EQ(saveShipped(model.get(), path, flags, &messages), KEL_OK) << messages.text;
            tinygltf::Model gltf;
            std::string error, warning;
            if (flags & KEL_GLTF_COMPRESS) {
                const std::string json = fixtureRunCommand("strings -n 8 '" + path + "' | head -c 100000");
                EXPECT_THAT(json,
                            testing::HasSubstr(
                                "\"extensionsRequired\":[\"KHR_mesh_quantization\",\"EXT_meshopt_compression\"]"));
            }
            files.push_back(path);
            expected[path] = want;
            steps.push_back(float(std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]})) / 16383);
        }
    }
    expectValid(files);
    const std::map<std::string, std::vector<double>> read = threeReads(files);
    for (size_t f = 0; f < files.size(); f++) {
        SCOPED_TRACE(files[f]);
        const std::vector<double>& want = expected[files[f]];
        ASSERT_EQ(read.count(files[f]), 1u);
        const std::vector<double>& got = read.at(files[f]);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got[0], want[0]) << "triangles";
        EXPECT_EQ(got[1], want[1]) << "points";
        const double corners = 3 * want[0];
        for (size_t i = 2; i < 8; i++)
            EXPECT_NEAR(got[i], want[i], steps[f] + 1e-6 * std::fabs(want[i])) << "box " << i - 2;
        // Sums over every corner: each value within its step.
        const double within[8] = {steps[f], steps[f], steps[f], 0.01, 0.01, 0.01, 3e-5, 3e-5};
        for (size_t i = 0; i < 8; i++)
            EXPECT_NEAR(got[8 + i], want[8 + i], corners * within[i] + 1e-6 * std::fabs(want[8 + i])) << "sum " << i;
    }
}

// A bumpy grid of n x n vertices.
ModelPtr bumpyGrid(int n)
{
    ModelPtr model(fixtureEmptyModel());
    std::vector<float> xyz;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            xyz.insert(xyz.end(), {float(x), float(y), 0.02f * float((x * 7 + y * 3) % 5)});
    std::free(model->vertices);
    model->vertexcount = uint32_t(n * n);
    model->vertices = static_cast<float*>(std::calloc(xyz.size() + 3, sizeof(float)));
    std::copy(xyz.begin(), xyz.end(), model->vertices + 3);
    model->trianglecount = uint32_t(2 * (n - 1) * (n - 1));
    model->triangles = static_cast<KelTriangle*>(std::calloc(model->trianglecount, sizeof(KelTriangle)));
    KelTriangle* t = model->triangles;
    for (int y = 0; y + 1 < n; y++)
        for (int x = 0; x + 1 < n; x++) {
            const uint32_t a = uint32_t(y * n + x + 1), b = a + 1, c = a + uint32_t(n) + 1, d = a + uint32_t(n);
            *t++ = KelTriangle{{a, b, c}, {}, {}, 0, 0};
            *t++ = KelTriangle{{a, c, d}, {}, {}, 0, 0};
        }
    return model;
}

// A primitive of more triangles than one run of the ordering (2^18) is
// ordered run by run: still every triangle with its winding, and fewer
// cache misses than in the grid's row order.
TEST(GltfShips, LargePrimitivesAreOrderedWhole)
{
    ScratchDir dir;
    ModelPtr model = bumpyGrid(400);  // 318402 triangles
    const std::string plain = dir.file("grid.glb"), optimized = dir.file("grid-optimized.glb");
    Messages messages;
    ASSERT_EQ(saveShipped(model.get(), plain, 0, &messages), KEL_OK);
    ASSERT_EQ(saveShipped(model.get(), optimized, KEL_GLTF_OPTIMIZE, &messages), KEL_OK) << messages.text;
    tinygltf::Model before, after;
    ASSERT_TRUE(readGltf(plain, &before));
    ASSERT_TRUE(readGltf(optimized, &after));
    expectSameTrianglesWithin(shippedTriangles(before, MATERIAL), shippedTriangles(after, MATERIAL),
                              Tolerance{1e-6f, 0, 0}, optimized);
    EXPECT_LT(acmrOf(after), acmrOf(before) * 0.8);
}

// Simplified, the grid has fewer triangles, none past the target, and
// every vertex of its border still in place; a ratio out of range is
// refused before anything is written.
TEST(GltfShips, SimplifyKeepsTheBorder)
{
    ScratchDir dir;
    const int n = 30;
    ModelPtr model = bumpyGrid(n);
    const std::string path = dir.file("simple.glb");
    Messages messages;
    ASSERT_EQ(saveShipped(model.get(), path, KEL_GLTF_SIMPLIFY, &messages, 0.25f, 0.05f), KEL_OK) << messages.text;
    tinygltf::Model gltf;
    ASSERT_TRUE(readGltf(path, &gltf));
    const std::vector<Triangle> triangles = shippedTriangles(gltf, 0);
    EXPECT_LT(triangles.size(), size_t(model->trianglecount) / 2);
    EXPECT_GT(triangles.size(), 0u);
    std::set<std::pair<float, float>> corners;
    for (const Triangle& t : triangles)
        for (int k = 0; k < 3; k++)
            corners.insert({t[size_t(k * CORNER_FLOATS)], t[size_t(k * CORNER_FLOATS + 1)]});
    for (int i = 0; i < n; i++)
        for (const auto& border : {std::pair<float, float>{float(i), 0.0f},
                                   {float(i), float(n - 1)},
                                   {0.0f, float(i)},
                                   {float(n - 1), float(i)}})
            EXPECT_EQ(corners.count(border), 1u) << border.first << ", " << border.second;
    expectValid({path});

    for (const float ratio : {0.0f, -1.0f, 1.5f, NAN}) {
        Messages refused;
        EXPECT_EQ(saveShipped(model.get(), dir.file("refused.glb"), KEL_GLTF_SIMPLIFY, &refused, ratio),
                  KEL_ERROR_INPUT);
        EXPECT_EQ(refused.text, "kelSaveGLTF() failed: " + dir.file("refused.glb") +
                                    ": the simplify ratio must be above 0 and at most 1, the error 0 or more.\n");
        EXPECT_FALSE(fixtureFileExists(dir.file("refused.glb")));
    }
}

}  // namespace

namespace {

// ------------------------------------------------------------------------
// The MTL keys that have a place in glTF, each on a material of its own,
// and what other converters lose.

// One textured triangle per material of `mtl`, beside the images the test
// makes; returns the OBJ file.
std::string writeMaterialModel(const ScratchDir& dir, const std::vector<std::string>& materials, const std::string& mtl)
{
    std::string obj = "mtllib keys.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.1 0.2\nvt 0.9 0.2\nvt 0.1 0.8\n";
    for (const std::string& m : materials)
        obj += "usemtl " + m + "\nf 1/1 2/2 3/3\n";
    fixtureWriteFile(dir.file("keys.obj"), obj);
    fixtureWriteFile(dir.file("keys.mtl"), mtl);
    fixtureRunCommand("convert -size 4x4 pattern:checkerboard '" + dir.file("checker.png") + "'");
    // Roughness in red (64) over green (200); metallic a grey of 100, 8x2.
    fixtureRunCommand("convert -size 4x4 xc:'rgb(64,200,30)' '" + dir.file("rough.png") + "'");
    fixtureRunCommand("convert -size 8x2 xc:'rgb(100,100,100)' '" + dir.file("metal.jpg") + "'");
    return dir.file("keys.obj");
}

const tinygltf::Material& materialNamed(const tinygltf::Model& gltf, const std::string& name)
{
    for (const tinygltf::Material& m : gltf.materials)
        if (m.name == name)
            return m;
    ADD_FAILURE() << "no material " << name;
    return gltf.materials.at(0);
}

double numberIn(const tinygltf::ExtensionMap& extensions, const char* extension, const char* key)
{
    if (!extensions.count(extension))
        return -1;
    return extensions.at(extension).Get(key).GetNumberAsDouble();
}

TEST(GltfKeeps, EveryMaterialKeyWithAPlace)
{
    ScratchDir dir;
    const std::vector<std::string> names = {"bright",  "dim",   "glass", "thin", "moved",
                                            "clamped", "plain", "pbr",   "rough"};
    const std::string obj = writeMaterialModel(dir, names,
                                               "newmtl bright\nKe 4 2 0\n"
                                               "newmtl dim\nKe 0.5 0.25 0\n"
                                               "newmtl glass\nNi 1.45\n"
                                               "newmtl thin\nNi 0.5\n"
                                               "newmtl moved\nmap_Kd -s 2 4 1 -o 0.25 0.5 0 checker.png\n"
                                               "newmtl clamped\nmap_Kd -clamp on checker.png\n"
                                               "newmtl plain\nmap_Kd checker.png\n"
                                               "newmtl pbr\nmap_Pr -imfchan r rough.png\nmap_Pm metal.jpg\n"
                                               "newmtl rough\nPm 0.3\nmap_Pr -imfchan g rough.png\n");
    ModelPtr model = load(obj);
    std::vector<std::string> files;
    for (const char* extension : {".glb", ".gltf"}) {
        SCOPED_TRACE(extension);
        const std::string path = dir.file(std::string("keys") + extension);
        Messages messages;
        ASSERT_EQ(save(model.get(), path, fullMode(model.get()), &messages), KEL_OK);
        EXPECT_EQ(messages.text, "");
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        EXPECT_THAT(gltf.extensionsUsed, testing::UnorderedElementsAre("KHR_materials_emissive_strength",
                                                                       "KHR_materials_ior", "KHR_texture_transform"));
        EXPECT_TRUE(gltf.extensionsRequired.empty());

        // Ke above 1: the hue at 1 and its strength; at most 1 as it is.
        const tinygltf::Material& bright = materialNamed(gltf, "bright");
        EXPECT_EQ(bright.emissiveFactor, (std::vector<double>{1, 0.5, 0}));
        EXPECT_EQ(numberIn(bright.extensions, "KHR_materials_emissive_strength", "emissiveStrength"), 4);
        const tinygltf::Material& dim = materialNamed(gltf, "dim");
        EXPECT_EQ(dim.emissiveFactor, (std::vector<double>{0.5, 0.25, 0}));
        EXPECT_TRUE(dim.extensions.empty());

        // Ni, where the extension can hold it (1 and above).
        EXPECT_FLOAT_EQ(float(numberIn(materialNamed(gltf, "glass").extensions, "KHR_materials_ior", "ior")), 1.45f);
        EXPECT_TRUE(materialNamed(gltf, "thin").extensions.empty());

        // -s and -o: glTF's v counts from the top, so the MTL lookup
        // s * v + o from the bottom is, from the top, 1 - (s * (1 - v') + o).
        const tinygltf::TextureInfo& moved = materialNamed(gltf, "moved").pbrMetallicRoughness.baseColorTexture;
        ASSERT_EQ(moved.extensions.count("KHR_texture_transform"), 1u);
        const tinygltf::Value& transform = moved.extensions.at("KHR_texture_transform");
        const double ou = transform.Get("offset").Get(0).GetNumberAsDouble(),
                     ov = transform.Get("offset").Get(1).GetNumberAsDouble();
        const double su = transform.Get("scale").Get(0).GetNumberAsDouble(),
                     sv = transform.Get("scale").Get(1).GetNumberAsDouble();
        EXPECT_DOUBLE_EQ(ou + su * 0.3, 2 * 0.3 + 0.25);
        for (const double v : {0.0, 0.2, 1.0})  // v as the MTL counts it
            EXPECT_NEAR(ov + sv * (1 - v), 1 - (4 * v + 0.5), 1e-12) << v;

        // -clamp on: a texture of its own with a sampler that clamps; the
        // same image unclamped has none.
        const int clamped = materialNamed(gltf, "clamped").pbrMetallicRoughness.baseColorTexture.index;
        const int plain = materialNamed(gltf, "plain").pbrMetallicRoughness.baseColorTexture.index;
        ASSERT_GE(clamped, 0);
        ASSERT_GE(plain, 0);
        EXPECT_EQ(gltf.textures[size_t(clamped)].source, gltf.textures[size_t(plain)].source);
        EXPECT_EQ(gltf.textures[size_t(plain)].sampler, -1);
        ASSERT_GE(gltf.textures[size_t(clamped)].sampler, 0);
        const tinygltf::Sampler& sampler = gltf.samplers[size_t(gltf.textures[size_t(clamped)].sampler)];
        EXPECT_EQ(sampler.wrapS, TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE);
        EXPECT_EQ(sampler.wrapT, TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE);

        // map_Pr and map_Pm in one image: green the roughness map's red
        // (-imfchan r), blue the metallic map's luminance, at the larger
        // size; without map_Pm blue is 255 and Pm the factor.
        const tinygltf::Material& pbr = materialNamed(gltf, "pbr");
        const int packed = pbr.pbrMetallicRoughness.metallicRoughnessTexture.index;
        ASSERT_GE(packed, 0);
        EXPECT_EQ(pbr.pbrMetallicRoughness.metallicFactor, 1);
        EXPECT_EQ(pbr.pbrMetallicRoughness.roughnessFactor, 1);
        const tinygltf::Image& pixels = gltf.images[size_t(gltf.textures[size_t(packed)].source)];
        EXPECT_EQ(pixels.name, "rough.png + metal.jpg");
        ASSERT_EQ(pixels.width, 8);
        ASSERT_EQ(pixels.height, 4);
        for (size_t p = 0; p < 32; p++) {
            EXPECT_EQ(pixels.image[4 * p + 1], 64) << "green of pixel " << p;
            EXPECT_NEAR(pixels.image[4 * p + 2], 100, 2) << "blue of pixel " << p;  // through JPEG
        }
        const tinygltf::Material& rough = materialNamed(gltf, "rough");
        EXPECT_FLOAT_EQ(float(rough.pbrMetallicRoughness.metallicFactor), 0.3f);
        const tinygltf::Image& roughPixels = gltf.images[size_t(
            gltf.textures[size_t(rough.pbrMetallicRoughness.metallicRoughnessTexture.index)].source)];
        ASSERT_EQ(roughPixels.width, 4);
        EXPECT_EQ(roughPixels.image[1], 200);
        EXPECT_EQ(roughPixels.image[2], 255);

        // Images carry the names of their files.
        EXPECT_EQ(gltf.images[size_t(gltf.textures[size_t(plain)].source)].name, "checker.png");
        files.push_back(path);
    }
    // A file without these keys uses no extension.
    ModelPtr sample(fixtureSampleModel());
    const std::string path = dir.file("sample.glb");
    ASSERT_EQ(save(sample.get(), path, KEL_MATERIAL), KEL_OK);
    tinygltf::Model gltf;
    ASSERT_TRUE(readGltf(path, &gltf));
    EXPECT_TRUE(gltf.extensionsUsed.empty());
    files.push_back(path);
    expectValid(files);
}

// Corners that name different normals or texture coordinates of the same
// bits are one vertex; a bit apart (0 and -0), two.
TEST(GltfKeeps, CornersOfTheSameValuesAreOneVertex)
{
    ScratchDir dir;
    fixtureWriteFile(dir.file("twins.obj"), "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 0\n"
                                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0 0\n"
                                            "vn 0 0 1\nvn 0 0 2\nvn -0 0 1\n"
                                            "f 1/1/1 2/2/1 3/3/1\nf 5/5/2 3/3/2 4/4/2\n"
                                            "g other\nf 1/1/1 2/2/1 3/3/1\nf 1/1/3 3/3/3 4/4/3\n");
    ModelPtr model = load(dir.file("twins.obj"));
    const std::string path = dir.file("twins.glb");
    ASSERT_EQ(save(model.get(), path, KEL_SMOOTH | KEL_TEXTURE), KEL_OK);
    tinygltf::Model gltf;
    ASSERT_TRUE(readGltf(path, &gltf));
    std::map<std::string, size_t> vertices;
    for (const tinygltf::Mesh& mesh : gltf.meshes)
        vertices[mesh.name] = gltf.accessors[size_t(mesh.primitives.at(0).attributes.at("POSITION"))].count;
    // v 5 is v 1, vn 2 is vn 1 once of unit length; vn 3's -0 is not 0.
    EXPECT_EQ(vertices, (std::map<std::string, size_t>{{"default", 4}, {"other", 6}}));
    expectTinygltfAgrees(model.get(), KEL_SMOOTH | KEL_TEXTURE, path);
    expectValid({path});
}

// A point cloud with a normal per vertex keeps them; with as many normals
// as vertices but one without a direction, it has none.
TEST(GltfKeeps, PointCloudNormals)
{
    ScratchDir dir;
    std::vector<std::string> files;
    for (const bool usable : {true, false}) {
        ModelPtr model(fixtureEmptyModel());
        fixtureSetVertices(model.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0});
        fixtureSetNormals(model.get(), {0, 0, 2, 0, 1, 0, usable ? 1.0f : 0.0f, 0, 0});
        const std::string path = dir.file(usable ? "cloud.glb" : "cloud-without.glb");
        ASSERT_EQ(save(model.get(), path, KEL_SMOOTH), KEL_OK);
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        const tinygltf::Primitive& p = gltf.meshes.at(0).primitives.at(0);
        EXPECT_EQ(p.mode, TINYGLTF_MODE_POINTS);
        ASSERT_EQ(p.attributes.count("NORMAL"), usable ? 1u : 0u);
        if (usable)
            EXPECT_EQ(floatsOf(gltf, p.attributes.at("NORMAL"), 3), (std::vector<float>{0, 0, 1, 0, 1, 0, 1, 0, 0}));
        files.push_back(path);
    }
    expectValid(files);
}

// A .gltf file whose name needs percent-encoding in a URI gets side files
// without such bytes, which assimp opens; names that differ only there get
// files of their own, apart from the plain name's.
TEST(GltfKeeps, SideFilesEveryReaderOpens)
{
    ScratchDir dir;
    ModelPtr model = load(writeMaterialModel(dir, {"plain"}, "newmtl plain\nmap_Kd checker.png\n"));
    std::set<std::string> buffers;
    std::vector<std::string> files;
    for (const char* name : {"my ship.gltf", "my+ship.gltf", "my_ship.gltf", "sch\xc3\xb6n.gltf"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        ASSERT_EQ(save(model.get(), path, fullMode(model.get())), KEL_OK);
        tinygltf::Model gltf;
        ASSERT_TRUE(readGltf(path, &gltf));
        for (const std::string& uri : {gltf.buffers.at(0).uri, gltf.images.at(0).uri}) {
            EXPECT_EQ(uri.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~"),
                      std::string::npos)
                << uri;
            EXPECT_TRUE(fixtureFileExists(dir.file(uri))) << uri;
        }
        EXPECT_TRUE(buffers.insert(gltf.buffers.at(0).uri).second) << gltf.buffers.at(0).uri;
        const std::string said = fixtureRunCommand("assimp export '" + path + "' '" + dir.file("back.obj") +
                                                   "' 2>&1; echo status $?");
        EXPECT_THAT(said, testing::EndsWith("status 0\n")) << said;
        files.push_back(path);
    }
    EXPECT_EQ(buffers.count("my_ship.bin"), 1u);
    expectValid(files);
}

}  // namespace
