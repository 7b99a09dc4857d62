// kelLoadGLTF and kelLoadGLTFMemory: models kelSaveGLTF wrote read back
// corner by corner; small hand-made files for the drawing modes, the node
// transforms and the accessor forms; Debian's assimp test models (valid
// ones against tinygltf's counts, invalid ones failing with their
// message); every failure's message word for word; and kelLoadOBJ
// refusing glTF.
#include "output/fixture.h"

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Both folders come from Debian's assimp test model package. The tests walk them with
// std::filesystem iterators that take no error_code, so on a machine without the package the walk
// throws instead of finding nothing.
const char ASSIMP_GLTF[] = "/usr/share/assimp/models/glTF2";
const char ASSIMP_OBJ[] = "/usr/share/assimp/models/OBJ";

// Gathers what a call reports through its message callback. Lines are appended as they come, with
// no separator, because each carries its own newline. A test that uses one Messages for several
// calls has to clear text between them, or the exact comparisons see the earlier lines too.
struct Messages {
    std::string text;
    // Static, so that it converts to the plain function pointer the options take; the object to
    // append to travels through the user pointer. The severity goes unused because the text itself
    // says "warning" or "failed", and the tests compare that text.
    static void collect(void* user, KelSeverity, const char* line) { static_cast<Messages*>(user)->text += line; }
};

// Reads a file by path. The ModelPtr is reset on failure as well as on success: m starts as null,
// so a failed call that makes no model leaves the caller's pointer empty, even when it held a
// model from an earlier read. The EXPECT_FALSE(model) checks rest on this.
KelResult loadGltf(const std::string& path, ModelPtr* model, Messages* messages, uint32_t flags = 0)
{
    KelLoadOptions options{};
    options.message = Messages::collect;
    options.user = messages;
    options.flags = flags;
    KelModel* m = nullptr;
    const KelResult result = kelLoadGLTF(path.c_str(), &options, &m);
    model->reset(m);
    return result;
}

// The same as loadGltf for bytes in memory. The size is passed along, so text may hold zero bytes;
// the GLB cases need that. A null folder means that buffers kept in files cannot be found, and
// messages name the source "(memory)" where a path would stand.
KelResult loadGltfText(const std::string& text, const char* folder, ModelPtr* model, Messages* messages,
                       uint32_t flags = 0)
{
    KelLoadOptions options{};
    options.flags = flags;
    options.message = Messages::collect;
    options.user = messages;
    KelModel* m = nullptr;
    const KelResult result = kelLoadGLTFMemory(text.data(), text.size(), folder, &options, &m);
    model->reset(m);
    return result;
}

// Drops both the result and the messages, so a failure shows only as an empty ModelPtr. Callers
// either assert on the pointer or skip the model.
ModelPtr loadObj(const std::string& path)
{
    KelLoadOptions options{};
    Messages ignored;
    options.message = Messages::collect;
    options.user = &ignored;
    KelModel* m = nullptr;
    kelLoadOBJ(path.c_str(), &options, &m);
    return ModelPtr(m);
}

// ------------------------------------------------------------------------
// Building small glTF files

std::string base64(const std::string& bytes)
{
    // Three bytes make 24 bits, written as four characters of six bits each; a short last group is
    // filled with '='. For the single byte 77 ('M'), n is 77 << 16, the first index is 77 >> 2 =
    // 19 ('T'), the second (77 << 4) & 63 = 16 ('Q'), and the result is "TQ==".
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed: a byte such as 0xff would
        // otherwise extend to all ones and spill into the bits of its neighbours.
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            n |= uint8_t(bytes[i + 2]);
        out += ALPHABET[n >> 18 & 63];
        out += ALPHABET[n >> 12 & 63];
        out += i + 1 < bytes.size() ? ALPHABET[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? ALPHABET[n & 63] : '=';
    }
    return out;
}

// Lays the values out one after another as they stand in memory. glTF buffers are little-endian,
// so the result fits a buffer on a little-endian host. T is named at the call and not deduced,
// since it decides the element size: bytesOf<uint16_t>({0, 1}) gives the four bytes 00 00 01 00.
template <typename T>
std::string bytesOf(std::initializer_list<T> values)
{
    std::string out;
    for (T v : values)
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

// A one-node file: `bytes` as its buffer (a data: URI unless `uri` is
// given), the JSON's accessors, bufferViews and one mesh's primitives as
// given, and the node's own fields.
std::string gltfWith(const std::string& bytes, const std::string& views, const std::string& accessors,
                     const std::string& primitives, const std::string& node = "", const std::string& uri = "")
{
    // The text ends with the top-level closing brace as its last character. Tests that need
    // further top-level members cut that one character off and append ",...}". Other tests search
    // for exact pieces such as "mesh":0 or "count":4 and replace them, so the spelling and spacing
    // here and in the SQUARE strings must stay in step with those searches.
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"n","mesh":0)" +
           (node.empty() ? "" : "," + node) + R"(}],"meshes":[{"primitives":[)" + primitives +
           R"(]}],"buffers":[{"byteLength":)" + std::to_string(bytes.size()) + R"(,"uri":")" +
           (uri.empty() ? "data:application/octet-stream;base64," + base64(bytes) : uri) + R"("}],"bufferViews":[)" +
           views + R"(],"accessors":[)" + accessors + "]}";
}

// Four corners of a unit square in z = 0, as floats, and the views and
// accessors that show them.
const std::string SQUARE = bytesOf<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
// 48 bytes are four corners of three 4-byte floats. Tests that append more data to SQUARE
// therefore start their next view at byte offset 48.
const std::string SQUARE_VIEW = R"({"buffer":0,"byteLength":48})";
// Four elements of 12 bytes use up the view exactly. FailuresSayWhy depends on this: raising the
// count to 5 asks for 60 bytes and has to be refused.
const std::string SQUARE_ACCESSOR = R"({"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"})";

// Vertex numbers in a KelModel start at 1, and vertex i lies at float 3 * i. The array therefore
// has vertexcount + 1 entries, with entry 0 standing for no vertex; loops over vertices run from 1
// up to and including vertexcount.
std::array<float, 3> vertex(const KelModel* m, uint32_t i)
{
    return {m->vertices[3 * i], m->vertices[3 * i + 1], m->vertices[3 * i + 2]};
}

// ------------------------------------------------------------------------
// Corners of a model, compared with a tolerance

struct Corner {
    // Everything a corner carries, copied out of the model's index arrays, so that two models can
    // be compared even when they number their vertices, normals and texture coordinates
    // differently.
    std::array<float, 3> position{}, normal{}, colour{};
    std::array<float, 2> texcoord{};
    bool hasNormal = false, hasTexcoord = false;
};

// One triangle in a form that does not depend on its place in the model. The ordering looks at
// positions and then at the material name only. Those are compared exactly, whereas colours,
// normals and texture coordinates need only be near each other, and sorting by values that differ
// slightly could put the two models' faces in different orders.
struct Face {
    std::array<Corner, 3> corners;
    std::string material;
    bool operator<(const Face& o) const
    {
        // The first corner whose position differs decides. Corners are taken in their stored
        // order, so a triangle that starts at another corner counts as a different face here;
        // canonical below is what evens that out for other comparisons.
        for (int c = 0; c < 3; c++)
            if (corners[c].position != o.corners[c].position)
                return corners[c].position < o.corners[c].position;
        return material < o.material;
    }
};

// Checks the form of the bytes: a lead byte that announces a length, then that many continuation
// bytes less one. A lone 0xe6 fails, because 0xe6 >> 4 is 14, which announces three bytes where
// only one is left. An empty string passes.
bool validUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading bits give the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and
        // 11110xxx four. A byte that cannot start a character, such as a stray continuation byte,
        // gets 0 and is refused on the next line; i would otherwise never move on.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!length || i + length > s.size())
            return false;
        for (size_t k = 1; k < length; k++)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += length;
    }
    return true;
}

// A name as the writer puts it into JSON: Latin-1 read as such where it
// is not UTF-8.
std::string asWritten(const std::string& name)
{
    // The whole name is judged at once. If any part of it is not UTF-8, all its bytes are read as
    // Latin-1, including those that would have formed a valid sequence by themselves.
    if (validUtf8(name))
        return name;
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough. For
            // 0xe6 the lead is 0xc0 | 3 = 0xc3 and the second byte is 0x80 | 0x26 = 0xa6.
            out += char(0xc0 | c >> 6);
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Resolves each triangle's indices into plain values and sorts the result, so that expectSameFaces
// can walk two models in parallel whatever order their triangles are stored in.
std::vector<Face> facesOf(const KelModel* m)
{
    std::vector<Face> faces;
    for (uint32_t t = 0; t < m->trianglecount; t++) {
        const KelTriangle& tri = m->triangles[t];
        Face f;
        for (int c = 0; c < 3; c++) {
            Corner& k = f.corners[c];
            k.position = vertex(m, tri.vertexidx[c]);
            // Colours have no index of their own: they run parallel to the vertices and share
            // their numbering. A model without colours counts as white, so it compares equal to
            // one that spells out white.
            if (m->colors)
                for (int a = 0; a < 3; a++)
                    k.colour[a] = m->colors[3 * tri.vertexidx[c] + a];
            else
                k.colour = {1, 1, 1};
            // Index 0 means that this corner has no normal, even when the model has a normal
            // array. The same rule holds for texture coordinates below.
            if (m->normals && tri.normalidx[c]) {
                k.hasNormal = true;
                double length = 0;
                for (int a = 0; a < 3; a++)
                    length += double(m->normals[3 * tri.normalidx[c] + a]) * m->normals[3 * tri.normalidx[c] + a];
                // Normals are compared by direction, so they are brought to unit length first. A
                // normal of length zero gives 0 / 0, which is NaN; expectSameFaces recognises that
                // with isfinite and leaves such a corner's normal out.
                for (int a = 0; a < 3; a++)
                    k.normal[a] = float(m->normals[3 * tri.normalidx[c] + a] / std::sqrt(length));
            }
            if (m->texcoords && tri.texcoordidx[c]) {
                k.hasTexcoord = true;
                k.texcoord = {m->texcoords[2 * tri.texcoordidx[c]], m->texcoords[2 * tri.texcoordidx[c] + 1]};
            }
        }
        // A model without a material table, or an index past its end, counts as the material
        // "default". The name goes through asWritten because the model read from OBJ may hold
        // Latin-1 while the one read from glTF holds UTF-8.
        f.material = asWritten(m->materials && tri.material < m->materialcount ? m->materials[tri.material].name
                                                                               : "default");
        faces.push_back(f);
    }
    std::sort(faces.begin(), faces.end());
    return faces;
}

// Compares component by component, not by distance. The test is written as "not within" so that a
// NaN on either side counts as different. The bound is included, so a tolerance of 0 asks for
// equal values.
template <size_t N>
bool near(const std::array<float, N>& a, const std::array<float, N>& b, float tolerance)
{
    for (size_t i = 0; i < N; i++)
        if (!(std::fabs(a[i] - b[i]) <= tolerance))
            return false;
    return true;
}

// The faces of `read` are those of `written`, corner by corner.
void expectSameFaces(const KelModel* written, const KelModel* read, const std::string& what)
{
    const std::vector<Face> a = facesOf(written), b = facesOf(read);
    // The sizes must agree before the loop indexes both lists by i. ASSERT_EQ returns from this
    // helper only; the calling test carries on.
    ASSERT_EQ(a.size(), b.size()) << what;
    size_t bad = 0;
    // Stops once five corners have failed, so that one broken model does not flood the log. The
    // limit is looked at between faces, so a face in progress is still finished.
    for (size_t i = 0; i < a.size() && bad < 5; i++) {
        for (int c = 0; c < 3; c++) {
            const Corner &x = a[i].corners[c], &y = b[i].corners[c];
            // The check runs one way. What the written model has must come back, but a corner that
            // had no normal or texture coordinate may have gained one. Positions have to match bit
            // for bit in value, the rest within a tolerance, the widest being the one for colours.
            const bool same = x.position == y.position && near(x.colour, y.colour, 1e-4f) &&
                              // A primitive has texture coordinates at every
                              // corner or none: a corner without gets some.
                              (!x.hasTexcoord || (y.hasTexcoord && near(x.texcoord, y.texcoord, 1e-6f))) &&
                              (!x.hasNormal || !std::isfinite(x.normal[0]) || near(x.normal, y.normal, 1e-6f));
            if (!same) {
                ADD_FAILURE() << what << ": face " << i << " corner " << c;
                bad++;
            }
        }
        EXPECT_EQ(a[i].material, b[i].material) << what << ": face " << i;
    }
}

// Lines and points as lists of positions, in order.
std::vector<std::vector<std::array<float, 3>>> elementsOf(const KelModel* m, bool lines)
{
    // An element's first is an offset into the index array and count its length. The order inside
    // an element is kept, as it is the path of a line; only the list of elements is sorted, so
    // that two models may store them in different orders.
    std::vector<std::vector<std::array<float, 3>>> out;
    const uint32_t count = lines ? m->linecount : m->pointsetcount;
    for (uint32_t e = 0; e < count; e++) {
        const KelElement& element = lines ? m->lines[e] : m->pointsets[e];
        std::vector<std::array<float, 3>> positions;
        for (uint32_t i = 0; i < element.count; i++)
            positions.push_back(vertex(m, (lines ? m->linevertexidx : m->pointvertexidx)[element.first + i]));
        out.push_back(positions);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::array<float, 3>> pointsOf(const KelModel* m)
{
    // Flattens all point sets into one sorted list, so the comparison does not depend on how the
    // points are grouped into sets, which a round trip may change.
    std::vector<std::array<float, 3>> out;
    for (uint32_t i = 0; i < m->pointcount; i++)
        out.push_back(vertex(m, m->pointvertexidx[i]));
    std::sort(out.begin(), out.end());
    return out;
}

float largestSize(const KelModel* m)
{
    // Starting from infinities lets the first vertex set both bounds. The result is the longest
    // side of the bounding box, used to scale tolerances to the model; a model without vertices
    // would give minus infinity, so callers need at least one.
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t i = 1; i <= m->vertexcount; i++)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], m->vertices[3 * i + a]);
            hi[a] = std::max(hi[a], m->vertices[3 * i + a]);
        }
    return std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
}

const uint32_t EVERYTHING = KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL | KEL_VERTEX_COLORS | KEL_FACE_MATERIALS;

// Every OBJ fixture of the tests and of assimp's test models.
std::vector<std::string> objFiles()
{
    // Looks at each folder itself, not below it, and takes only the extension ".obj" in lower
    // case. The iterator's order is unspecified, so the list is sorted to make runs and their
    // failures repeatable.
    std::vector<std::string> files;
    for (const char* folder : {KEL_TEST_DATA "/output", KEL_TEST_DATA "/tool", KEL_TEST_DATA "/reader", ASSIMP_OBJ})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".obj")
                files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// ------------------------------------------------------------------------

// kelSaveGLTF's files, GLB and JSON, read back to the model written:
// faces corner by corner with their materials, lines, points, objects and
// the material fields that glTF carries.
TEST(GltfRead, ReadsBackWhatTheWriterWrote)
{
    ScratchDir scratch;
    size_t read = 0;
    for (const std::string& obj : objFiles()) {
        ModelPtr model = loadObj(obj);
        // Some of the fixtures are there to fail or to be empty. They have nothing to write, so
        // they are passed over, as are models the writer refuses below; the count at the end makes
        // sure enough remain.
        if (!model || model->vertexcount == 0)
            continue;
        for (const char* extension : {".glb", ".gltf"}) {
            const std::string path = scratch.file("model" + std::string(extension));
            KelGLTFOptions saveOptions{};
            Messages saved;
            saveOptions.message = Messages::collect;
            saveOptions.user = &saved;
            if (kelSaveGLTF(model.get(), path.c_str(), EVERYTHING, &saveOptions) != KEL_OK)
                continue;
            ModelPtr back;
            Messages messages;
            // An ASSERT, since everything after it dereferences the model. The messages must be
            // empty too: a file the writer produced should give the reader nothing to warn about.
            ASSERT_EQ(loadGltf(path, &back, &messages), KEL_OK) << obj << messages.text;
            EXPECT_EQ(messages.text, "") << obj;
            // Mapped (KEL_LOAD_MAP) rather than read: the same model.
            ModelPtr mapped;
            ASSERT_EQ(loadGltf(path, &mapped, &messages, KEL_LOAD_MAP), KEL_OK) << obj << messages.text;
            ASSERT_EQ(mapped->trianglecount, back->trianglecount);
            ASSERT_EQ(mapped->vertexcount, back->vertexcount);
            // 12 is the size of three floats, and the extra one is entry 0, which the array holds
            // in front of the first vertex. The count is widened to size_t before the addition so
            // that the sum cannot wrap in 32 bits.
            EXPECT_EQ(0, std::memcmp(mapped->vertices, back->vertices, 12 * (size_t(back->vertexcount) + 1))) << obj;
            if (back->trianglecount)
                EXPECT_EQ(0, std::memcmp(mapped->triangles, back->triangles, sizeof(KelTriangle) * back->trianglecount))
                    << obj;
            const std::string what = obj + extension;
            if (model->trianglecount)
                expectSameFaces(model.get(), back.get(), what);
            EXPECT_EQ(elementsOf(model.get(), true), elementsOf(back.get(), true)) << what;
            // Points come back as one set per material, as they were written.
            if (model->trianglecount || model->linecount || model->pointsetcount)
                EXPECT_EQ(pointsOf(model.get()), pointsOf(back.get())) << what;
            // Compared only when the OBJ had objects, since the reader makes an object out of a
            // node that draws something whether or not the source named any. The names read back
            // are already UTF-8, so only the original ones go through asWritten. Both lists stay
            // unsorted: the order has to survive as well.
            if (model->objectcount) {
                std::vector<std::string> before, after;
                for (uint32_t o = 0; o < model->objectcount; o++)
                    before.push_back(asWritten(model->objects[o].name));
                for (uint32_t o = 0; o < back->objectcount; o++)
                    after.push_back(back->objects[o].name);
                EXPECT_EQ(before, after) << what;
            }
            read++;
        }
    }
    // Guards against a loop that skipped everything and so passed without testing. Each model
    // counts once per extension, so more than 20 means that at least eleven models made the trip.
    EXPECT_GT(read, 20u);
}

// Takes one material with many fields set and one with hardly any through OBJ, GLB and back. The
// second matters as much as the first: fields the MTL left out must not come back marked as given.
TEST(GltfRead, MaterialsComeBackByTheTable)
{
    ScratchDir scratch;
    fixtureWriteFile(scratch.file("m.mtl"), "newmtl shiny\nKd 0.25 0.5 0.75\nd 0.5\nPm 0.3\nPr 0.6\nKe 0.1 0.2 0.3\n"
                                            "newmtl plain\nKd 1 0 0\n");
    fixtureWriteFile(scratch.file("m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl shiny\nf 1 2 3\n"
                                            "usemtl plain\nf 3 2 1\n");
    ModelPtr model = loadObj(scratch.file("m.obj"));
    ASSERT_TRUE(model);
    ASSERT_EQ(kelSaveGLTF(model.get(), scratch.file("m.glb").c_str(), EVERYTHING, nullptr), KEL_OK);
    ModelPtr back;
    Messages messages;
    ASSERT_EQ(loadGltf(scratch.file("m.glb"), &back, &messages), KEL_OK);
    ASSERT_STREQ(back->mtllib, "m.mtl");
    // Two materials from the MTL and entry 0, which the model keeps for faces without one. The
    // named ones therefore start at index 1, here and in the other tests.
    ASSERT_EQ(back->materialcount, 3u);
    const KelMaterial& shiny = back->materials[1];
    EXPECT_STREQ(shiny.name, "shiny");
    EXPECT_FLOAT_EQ(shiny.diffuse[0], 0.25f);
    EXPECT_FLOAT_EQ(shiny.diffuse[2], 0.75f);
    EXPECT_TRUE(shiny.given & KEL_GIVEN_DISSOLVE);
    EXPECT_FLOAT_EQ(shiny.dissolve, 0.5f);
    EXPECT_FLOAT_EQ(shiny.metallic, 0.3f);
    EXPECT_FLOAT_EQ(shiny.roughness, 0.6f);
    EXPECT_TRUE(shiny.given & KEL_GIVEN_EMISSIVE);
    EXPECT_FLOAT_EQ(shiny.emissive[2], 0.3f);
    const KelMaterial& plain = back->materials[2];
    EXPECT_STREQ(plain.name, "plain");
    EXPECT_FALSE(plain.given & KEL_GIVEN_DISSOLVE);
    EXPECT_FALSE(plain.given & KEL_GIVEN_EMISSIVE);
    // glTF takes an absent metallicFactor as 1. A material whose MTL has no Pm must still come
    // back as 0, or every plain material would turn into metal on the way.
    EXPECT_FLOAT_EQ(plain.metallic, 0.0f);
}

// What the writer's table cannot say, from a hand-made file: texture
// transform, the metallic-roughness texture on its channels, clamping,
// the emissive strength past 1, ior, normal scale, specular-glossiness.
TEST(GltfRead, MaterialExtensionsBecomeMtlKeys)
{
    // Both primitives draw the same square and differ only in their material, so that materials 0
    // and 1 of the file are both in use.
    const std::string json = gltfWith(
        SQUARE, SQUARE_VIEW, SQUARE_ACCESSOR,
        R"({"attributes":{"POSITION":0},"material":0},{"attributes":{"POSITION":0},"material":1})");
    // Cuts off the closing brace gltfWith wrote and continues the top-level object with the
    // members that belong to materials.
    std::string text = json.substr(0, json.size() - 1) + R"(,
      "extensionsUsed":["KHR_texture_transform","KHR_materials_emissive_strength","KHR_materials_ior","KHR_materials_pbrSpecularGlossiness"],
      "materials":[{"name":"a","pbrMetallicRoughness":{"baseColorTexture":{"index":0,
          "extensions":{"KHR_texture_transform":{"offset":[0.25,0.5],"scale":[2,0.25]}}},
        "metallicRoughnessTexture":{"index":1}},
        "normalTexture":{"index":1,"scale":0.5},"emissiveFactor":[1,0.5,0],
        "extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":4},"KHR_materials_ior":{"ior":1.33}}},
       {"extensions":{"KHR_materials_pbrSpecularGlossiness":{"diffuseFactor":[0.5,0.5,0.5,1],
          "specularFactor":[0.2,0.2,0.2],"glossinessFactor":0.5,"diffuseTexture":{"index":0}}}}],
      "textures":[{"source":0,"sampler":0},{"source":1}],
      "samplers":[{"wrapS":33071,"wrapT":33071}],
      "images":[{"uri":"my%20base.png"},{"uri":"mr.png"}]})";
    ModelPtr model;
    Messages messages;
    ASSERT_EQ(loadGltfText(text, "folder", &model, &messages), KEL_OK) << messages.text;
    EXPECT_EQ(messages.text, "");
    ASSERT_EQ(model->materialcount, 3u);
    const KelMaterial& a = model->materials[1];
    EXPECT_STREQ(a.texture, "my base.png");
    const KelTextureMap& base = a.maps[KEL_MAP_DIFFUSE];
    // Scale and offset come from the texture transform, clamping from the sampler that texture 0
    // names. Texture 1 names no sampler.
    EXPECT_EQ(base.options, uint32_t(KEL_MAP_OPTION_SCALE | KEL_MAP_OPTION_OFFSET | KEL_MAP_OPTION_CLAMP));
    EXPECT_FLOAT_EQ(base.scale[0], 2.0f);
    EXPECT_FLOAT_EQ(base.scale[1], 0.25f);
    EXPECT_FLOAT_EQ(base.offset[0], 0.25f);
    // MTL's v runs upwards and glTF's downwards, so the transform has to be turned over. glTF
    // computes 0.5 + 0.25 * v; putting v = 1 - V and taking the result from 1 gives 0.25 + 0.25 *
    // V. The scale keeps its value and the offset becomes 0.25. The offset in u is not affected.
    EXPECT_FLOAT_EQ(base.offset[1], 0.25f);  // 1 - 0.5 - 0.25
    EXPECT_STREQ(a.maps[KEL_MAP_METALLIC].file, "mr.png");
    // glTF packs both quantities into one image, metalness in blue and roughness in green. Two MTL
    // maps therefore name the same file and are told apart by their channel alone.
    EXPECT_EQ(a.maps[KEL_MAP_METALLIC].imfchan, 'b');
    EXPECT_STREQ(a.maps[KEL_MAP_ROUGHNESS].file, "mr.png");
    EXPECT_EQ(a.maps[KEL_MAP_ROUGHNESS].imfchan, 'g');
    EXPECT_STREQ(a.maps[KEL_MAP_NORMAL].file, "mr.png");
    EXPECT_FLOAT_EQ(a.maps[KEL_MAP_NORMAL].bumpmultiplier, 0.5f);
    // The factor is multiplied by the strength: 1 * 4 and 0.5 * 4. Values above 1 must come
    // through without being cut to 1.
    EXPECT_FLOAT_EQ(a.emissive[0], 4.0f);
    EXPECT_FLOAT_EQ(a.emissive[1], 2.0f);
    EXPECT_TRUE(a.given & KEL_GIVEN_IOR);
    EXPECT_FLOAT_EQ(a.ior, 1.33f);
    const KelMaterial& b = model->materials[2];
    // A material without a name is named after its index in the file, which counts from 0. In the
    // model it stands at 2, because entry 0 is taken.
    EXPECT_STREQ(b.name, "material_1");
    EXPECT_FLOAT_EQ(b.diffuse[0], 0.5f);
    EXPECT_FLOAT_EQ(b.specular[0], 0.2f);
    EXPECT_FLOAT_EQ(b.shininess, 64.0f);
    EXPECT_STREQ(b.texture, "my base.png");

    // What no MTL option holds is named in a warning, once each.
    std::string lossy = text;
    // Replaces the first occurrence only. If the piece to find is missing, find gives npos and
    // replace throws std::out_of_range, so an edit to the JSON above that breaks a replacement
    // stops the test instead of weakening it.
    auto swap = [&](const std::string& from, const std::string& to) {
        lossy.replace(lossy.find(from), from.size(), to);
    };
    swap("\"scale\":[2,0.25]", "\"scale\":[2,0.25],\"rotation\":0.5");
    swap("\"metallicRoughnessTexture\":{\"index\":1}", "\"metallicRoughnessTexture\":{\"index\":1,\"texCoord\":1}");
    swap("\"normalTexture\":{\"index\":1,\"scale\":0.5}",
         "\"normalTexture\":{\"index\":1,\"scale\":0.5},\"occlusionTexture\":{\"index\":1},\"alphaMode\":\"MASK\","
         "\"alphaCutoff\":0.25");
    // Gives the second material the same alpha mode and an occlusion texture as well. Two
    // materials now have each of these, and the expected text below still has one line for each,
    // which is what shows that warnings are not repeated.
    swap(
        "{\"extensions\":{\"KHR_materials_pbrSpecularGlossiness\"",
        "{\"alphaMode\":\"MASK\",\"occlusionTexture\":{\"index\":0},\"extensions\":{\"KHR_materials_pbrSpecularGlossiness\"");
    messages.text.clear();
    ASSERT_EQ(loadGltfText(lossy, "folder", &model, &messages), KEL_OK) << messages.text;
    EXPECT_EQ(messages.text,
              "kelLoadGLTF() warning: (memory): texture transforms' rotation left out (MTL has no option for it).\n"
              "kelLoadGLTF() warning: (memory): textures on texture coordinates past the first set are mapped with the "
              "first.\n"
              "kelLoadGLTF() warning: (memory): alpha mode MASK and its cutoff left out (MTL has no option for them).\n"
              "kelLoadGLTF() warning: (memory): occlusion textures left out (MTL has no map for them).\n");
}

// A texture embedded in a GLB or a data: URI stays in the model under a
// name its map gives, and kelSaveGLTF embeds it again from there, with no
// file beside the model.
TEST(GltfRead, EmbeddedImagesStayInTheModel)
{
    ScratchDir scratch;
    const std::string png = fixtureReadFile(KEL_TEST_DATA "/tool/checker.png");
    ASSERT_FALSE(png.empty());
    ModelPtr quad = loadObj(KEL_TEST_DATA "/tool/quad-png.obj");
    ASSERT_TRUE(quad);
    ASSERT_EQ(kelSaveGLTF(quad.get(), scratch.file("quad.glb").c_str(), EVERYTHING, nullptr), KEL_OK);
    // A folder that holds no image file. Whatever is written there can get its texture only from
    // the model in memory.
    std::filesystem::create_directory(scratch.file("elsewhere"));
    // The order of the two paths matters: the first pass reads quad.glb and writes
    // elsewhere/again.glb, which the second pass then reads. The second pass shows that the image
    // survives being embedded again.
    for (const std::string& path : {scratch.file("quad.glb"), scratch.file("elsewhere/again.glb")}) {
        ModelPtr model;
        Messages messages;
        ASSERT_EQ(loadGltf(path, &model, &messages), KEL_OK) << messages.text;
        ASSERT_EQ(model->imagecount, 1u) << path;
        const KelImage& image = model->images[0];
        EXPECT_STREQ(image.mimetype, "image/png");
        // The model keeps the encoded file as it was, so the comparison is byte for byte with the
        // PNG on disk; an image decoded and encoded anew would not pass.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data), image.size), png);
        ASSERT_EQ(model->materialcount, 2u);
        ASSERT_TRUE(model->materials[1].texture);
        // The material's texture and the embedded image are tied together by name alone, so the
        // two strings have to be the same.
        EXPECT_STREQ(model->materials[1].texture, image.name);
        if (path == scratch.file("quad.glb")) {
            // Named as the image's name in the file says: the texture it was made of.
            EXPECT_STREQ(image.name, "checker.png");
            // No checker.png beside it: the model's own image is embedded.
            Messages saved;
            KelGLTFOptions options{};
            options.message = Messages::collect;
            options.user = &saved;
            ASSERT_EQ(kelSaveGLTF(model.get(), scratch.file("elsewhere/again.glb").c_str(),
                                  KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL, &options),
                      KEL_OK);
            // No warning either: a texture that could not be found would have to show up here.
            EXPECT_EQ(saved.text, "");
        }
    }
    // A data: URI, with the image's own name made a file name.
    const std::string json = gltfWith(SQUARE, SQUARE_VIEW, SQUARE_ACCESSOR,
                                      R"({"attributes":{"POSITION":0},"material":0})");
    const std::string text =
        json.substr(0, json.size() - 1) +
        R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],"textures":[{"source":0}],
                                 "images":[{"name":"wood grain","uri":"data:image/png;base64,)" +
        base64(png) + R"("}]})";
    ModelPtr model;
    Messages messages;
    // The folder is null because a data: URI holds its own bytes and needs nothing from disk.
    ASSERT_EQ(loadGltfText(text, nullptr, &model, &messages), KEL_OK) << messages.text;
    ASSERT_EQ(model->imagecount, 1u);
    // The blank in the image's name becomes an underscore, and an extension that fits image/png is
    // added, so that the name can stand in an MTL line as one word.
    EXPECT_STREQ(model->images[0].name, "wood_grain.png");
    EXPECT_STREQ(model->materials[1].texture, "wood_grain.png");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(model->images[0].data), model->images[0].size), png);
}

// Each drawing mode, indexed or not, gives its triangles, lines or points.
TEST(GltfRead, DrawingModes)
{
    // Four 16-bit indices, 8 bytes, placed right behind the 48 bytes of positions. They count
    // straight up, so the indexed and unindexed forms of a mode would give the same shapes.
    const std::string indices = bytesOf<uint16_t>({0, 1, 2, 3});
    const std::string bytes = SQUARE + indices;
    const std::string views = SQUARE_VIEW + R"(,{"buffer":0,"byteOffset":48,"byteLength":8})";
    const std::string accessors = SQUARE_ACCESSOR +
                                  R"(,{"bufferView":1,"componentType":5123,"count":4,"type":"SCALAR"})";
    struct Case {
        int mode;
        bool indexed;
        std::vector<std::array<uint32_t, 3>> triangles;
        std::vector<std::vector<uint32_t>> lines;
        uint32_t points;
    };
    // Expected numbers count from 1, so glTF's index 0 appears as 1. A loop (2) repeats its first
    // corner at the end. Four corners as a triangle list (4) give one triangle and drop the
    // fourth. The strip's (5) second triangle is 2 4 3, not 2 3 4, to keep the winding. Each fan
    // (6) triangle ends with the common corner, as glTF 2.0 defines it. The starting corner
    // counts, since the lists are compared exactly.
    const Case cases[] = {
        {0, false, {}, {}, 4},
        {1, true, {}, {{1, 2}, {3, 4}}, 0},
        {2, false, {}, {{1, 2, 3, 4, 1}}, 0},
        {3, true, {}, {{1, 2, 3, 4}}, 0},
        {4, true, {{1, 2, 3}}, {}, 0},
        {5, false, {{1, 2, 3}, {2, 4, 3}}, {}, 0},
        {6, true, {{2, 3, 1}, {3, 4, 1}}, {}, 0},
    };
    for (const Case& c : cases) {
        const std::string primitive = R"({"attributes":{"POSITION":0},"mode":)" + std::to_string(c.mode) +
                                      (c.indexed ? R"(,"indices":1)" : "") + "}";
        ModelPtr model;
        Messages messages;
        ASSERT_EQ(loadGltfText(gltfWith(bytes, views, accessors, primitive), nullptr, &model, &messages), KEL_OK)
            << messages.text;
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        std::vector<std::array<uint32_t, 3>> triangles;
        for (uint32_t t = 0; t < model->trianglecount; t++)
            triangles.push_back(
                {model->triangles[t].vertexidx[0], model->triangles[t].vertexidx[1], model->triangles[t].vertexidx[2]});
        EXPECT_EQ(triangles, c.triangles);
        std::vector<std::vector<uint32_t>> lines;
        // Builds each line from the range of the index array that starts at first and is count
        // long.
        for (uint32_t l = 0; l < model->linecount; l++)
            lines.emplace_back(model->linevertexidx + model->lines[l].first,
                               model->linevertexidx + model->lines[l].first + model->lines[l].count);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(model->pointcount, c.points);
        ASSERT_EQ(model->objectcount, 1u);
        EXPECT_STREQ(model->objects[0].name, "n");
    }
}

// Node matrices and TRS bake into world space; a mirroring node reverses
// the winding and its normals go through the inverse transpose.
TEST(GltfRead, NodesBakeIntoWorldSpace)
{
    // One normal for each corner of the square, all along +z, so that any change of direction
    // comes from the node alone.
    const std::string normals = bytesOf<float>({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    const std::string bytes = SQUARE + normals;
    const std::string views = SQUARE_VIEW + R"(,{"buffer":0,"byteOffset":48,"byteLength":48})";
    const std::string accessors = SQUARE_ACCESSOR + R"(,{"bufferView":1,"componentType":5126,"count":4,"type":"VEC3"})";
    const std::string primitive = R"({"attributes":{"POSITION":0,"NORMAL":1},"mode":4})";
    struct Case {
        std::string node;
        std::array<float, 3> vertex2;  // where (1, 0, 0) goes
        std::array<float, 3> normal;
        bool flipped;
    };
    // The scale has determinant 2 * 1 * -1 = -2, so it mirrors: the winding turns over, and the
    // inverse transpose sends (0, 0, 1) to (0, 0, -1). The quaternion, stored x y z w, is a
    // quarter turn about z. The matrix is stored by columns, so its last four numbers hold the
    // translation, and x becomes 1 + 5 = 6; its stretch by 4 along z must not lengthen the normal.
    const Case cases[] = {
        {R"("translation":[1,2,3])", {2, 2, 3}, {0, 0, 1}, false},
        {R"("scale":[2,1,-1])", {2, 0, 0}, {0, 0, -1}, true},
        {R"("rotation":[0,0,0.7071067811865476,0.7071067811865476])", {0, 1, 0}, {0, 0, 1}, false},
        {R"("matrix":[1,0,0,0, 0,1,0,0, 0,0,4,0, 5,0,0,1])", {6, 0, 0}, {0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        ModelPtr model;
        Messages messages;
        ASSERT_EQ(loadGltfText(gltfWith(bytes, views, accessors, primitive, c.node), nullptr, &model, &messages),
                  KEL_OK)
            << messages.text;
        SCOPED_TRACE(c.node);
        EXPECT_TRUE(near(vertex(model.get(), 2), c.vertex2, 1e-6f));
        // Goes through the triangle's normal index rather than assuming that normals are numbered
        // like vertices.
        const float* n = model->normals + 3 * model->triangles[0].normalidx[0];
        EXPECT_TRUE(near(std::array<float, 3>{n[0], n[1], n[2]}, c.normal, 1e-6f));
        // The first triangle is made of vertices 1, 2 and 3. Turned over it reads from the other
        // end and starts with 3, so its first index is enough to tell the two windings apart.
        const uint32_t first = model->triangles[0].vertexidx[0];
        EXPECT_EQ(first, c.flipped ? 3u : 1u);
    }
}

// Accessor forms: normalized and plain integers (KHR_mesh_quantization),
// interleaved views, sparse substitution, texture v and linear colours.
TEST(GltfRead, AccessorForms)
{
    // Interleaved: position as shorts (4 bytes with padding... 3 x 2 + 2),
    // texcoord as normalized unsigned bytes, colour as normalized shorts.
    std::string bytes;
    const int16_t positions[3][3] = {{0, 0, 0}, {100, 0, 0}, {0, -100, 0}};
    const uint8_t uvs[3][2] = {{0, 0}, {255, 0}, {0, 51}};
    const uint16_t colours[3][4] = {{65535, 0, 0, 65535}, {0, 65535, 0, 65535}, {0, 0, 65535, 65535}};
    for (int i = 0; i < 3; i++) {
        // Each vertex takes 20 bytes: position at 0 to 5, texture coordinate at 8 and 9, colour at
        // 12 to 19. The gaps are zeros and keep each attribute on a multiple of four, as glTF asks
        // of vertex data. The byteOffset and byteStride values in the JSON below repeat these
        // numbers and must change with them.
        std::string element(20, '\0');
        std::memcpy(&element[0], positions[i], 6);
        std::memcpy(&element[8], uvs[i], 2);
        std::memcpy(&element[12], colours[i], 8);
        bytes += element;
    }
    // One index, the value 2, filled up to four bytes so that the 16-bit values after it start at
    // offset 64 and not at 61. Its view is only one byte long, so the filling is never part of the
    // data.
    const std::string sparseIndex = bytesOf<uint8_t>({2, 0, 0, 0});
    const std::string sparseValue = bytesOf<int16_t>({7, 8, 9, 0, 0, 0});
    bytes += sparseIndex + sparseValue;
    const std::string views =
        R"({"buffer":0,"byteLength":60,"byteStride":20},{"buffer":0,"byteOffset":60,"byteLength":1},
                                 {"buffer":0,"byteOffset":64,"byteLength":12})";
    // Accessor 3 shows the same positions as accessor 0 except that its sparse part puts (7, 8, 9)
    // in place of element 2. Accessors 0 to 2 look into one view at different offsets.
    const std::string accessors =
        R"({"bufferView":0,"componentType":5122,"count":3,"type":"VEC3"},
           {"bufferView":0,"byteOffset":8,"componentType":5121,"normalized":true,"count":3,"type":"VEC2"},
           {"bufferView":0,"byteOffset":12,"componentType":5123,"normalized":true,"count":3,"type":"VEC4"},
           {"bufferView":0,"componentType":5122,"count":3,"type":"VEC3",
            "sparse":{"count":1,"indices":{"bufferView":1,"componentType":5121},"values":{"bufferView":2}}})";
    const std::string primitives = R"({"attributes":{"POSITION":0,"TEXCOORD_0":1,"COLOR_0":2}},
                                      {"attributes":{"POSITION":3},"mode":0})";
    const std::string json = gltfWith(bytes, views, accessors, primitives);
    const std::string text =
        json.substr(0, json.size() - 1) +
        R"(,"extensionsRequired":["KHR_mesh_quantization"],"extensionsUsed":["KHR_mesh_quantization"]})";
    ModelPtr model;
    Messages messages;
    ASSERT_EQ(loadGltfText(text, nullptr, &model, &messages), KEL_OK) << messages.text;
    EXPECT_EQ(messages.text, "");
    // Three vertices from each of the two primitives. The second primitive's come after the
    // first's, so its element 2, the one the sparse part replaces, is vertex 6.
    ASSERT_EQ(model->vertexcount, 6u);
    // These shorts are not marked as normalized, so 100 must stay 100 and not be divided by the
    // largest short. The tolerance of 0 asks for exactly that.
    EXPECT_TRUE(near(vertex(model.get(), 2), {100, 0, 0}, 0));
    EXPECT_TRUE(near(vertex(model.get(), 3), {0, -100, 0}, 0));
    EXPECT_TRUE(near(vertex(model.get(), 6), {7, 8, 9}, 0));  // the sparse element
    EXPECT_TRUE(near(vertex(model.get(), 4), {0, 0, 0}, 0));
    const KelTriangle& t = model->triangles[0];
    EXPECT_FLOAT_EQ(model->texcoords[2 * t.texcoordidx[1]], 1.0f);
    EXPECT_FLOAT_EQ(model->texcoords[2 * t.texcoordidx[2] + 1], 0.8f);  // 1 - 51 / 255
    ASSERT_TRUE(model->colors);
    // Colours in the model have three components at the vertex's own number, so the fourth one in
    // the file is left behind. Full scale, 65535, reads as 1, and the ends 0 and 1 are the same in
    // linear and in sRGB values.
    EXPECT_FLOAT_EQ(model->colors[3 * 1 + 0], 1.0f);
    EXPECT_FLOAT_EQ(model->colors[3 * 2 + 1], 1.0f);
    EXPECT_FLOAT_EQ(model->colors[3 * 2 + 0], 0.0f);
    EXPECT_FLOAT_EQ(model->colors[3 * 4 + 0], 1.0f);  // the point's vertices have none: white
}

// Buffers in files beside the file: percent-decoded, confined to its
// folder without KEL_LOAD_ANY_FOLDER.
TEST(GltfRead, ExternalBuffers)
{
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.file("in"));
    // The name on disk has a real blank and the JSON spells it %20, so the file can be found only
    // after decoding.
    fixtureWriteFile(scratch.file("in/my square.bin"), SQUARE);
    fixtureWriteFile(scratch.file("outside.bin"), SQUARE);
    const std::string primitive = R"({"attributes":{"POSITION":0},"mode":0})";
    fixtureWriteFile(scratch.file("in/a.gltf"),
                     gltfWith(SQUARE, SQUARE_VIEW, SQUARE_ACCESSOR, primitive, "", "my%20square.bin"));
    fixtureWriteFile(scratch.file("in/b.gltf"),
                     gltfWith(SQUARE, SQUARE_VIEW, SQUARE_ACCESSOR, primitive, "", "../outside.bin"));
    ModelPtr model;
    Messages messages;
    EXPECT_EQ(loadGltf(scratch.file("in/a.gltf"), &model, &messages), KEL_OK) << messages.text;
    ASSERT_TRUE(model);
    EXPECT_EQ(model->pointcount, 4u);
    EXPECT_EQ(std::string(model->path), scratch.file("in/a.gltf"));

    messages.text.clear();
    // The file outside exists and holds valid data, as the read with KEL_LOAD_ANY_FOLDER shows
    // below. What is refused is its place, not its contents. The message quotes the URI as the
    // JSON has it.
    EXPECT_EQ(loadGltf(scratch.file("in/b.gltf"), &model, &messages), KEL_ERROR_OPEN);
    EXPECT_EQ(messages.text, "kelLoadGLTF() failed: " + scratch.file("in/b.gltf") +
                                 ": buffer \"../outside.bin\" lies outside the file's folder.\n");
    EXPECT_FALSE(model);
    messages.text.clear();
    EXPECT_EQ(loadGltf(scratch.file("in/b.gltf"), &model, &messages, KEL_LOAD_ANY_FOLDER), KEL_OK) << messages.text;

    messages.text.clear();
    // The same JSON that loaded from disk, now from memory. Without a path there is no folder to
    // start from, so it fails until the caller names one.
    const std::string text = fixtureReadFile(scratch.file("in/a.gltf"));
    EXPECT_EQ(loadGltfText(text, nullptr, &model, &messages), KEL_ERROR_OPEN);
    EXPECT_EQ(messages.text, "kelLoadGLTF() failed: (memory): buffer \"my%20square.bin\" is a file, and no folder was "
                             "given to read it from.\n");
    messages.text.clear();
    EXPECT_EQ(loadGltfText(text, scratch.file("in").c_str(), &model, &messages), KEL_OK) << messages.text;
}

// Failures, each with its message word for word and its result.
TEST(GltfRead, FailuresSayWhy)
{
    const std::string good = gltfWith(SQUARE, SQUARE_VIEW, SQUARE_ACCESSOR, R"({"attributes":{"POSITION":0}})");
    // Makes a broken file by changing one place in one that loads, so that a failure has a single
    // cause. The EXPECT_NE reports a piece that is no longer found; the unchanged good text would
    // otherwise be read in its place.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The length is given because the string holds zero bytes, at which the constructor for a
    // plain literal would stop. It is the magic word followed by version 2, little-endian; the
    // cases add the rest of the header.
    const std::string glbHeader = std::string("glTF\x02\0\0\0", 8);
    struct Case {
        std::string text;
        KelResult result;
        std::string message;
    };
    // Some cases in numbers: five corners need 60 bytes of a 48-byte view; 4294967294 is 2^32 - 2,
    // and both large counts are beyond it; the GLB is 12 bytes in all while it declares 64.
    // Listing node 0 among its own children makes the shortest cycle. In the case with a foreign
    // scheme the '?' turns the leftover base64 into a query, so that the URI stays well formed.
    const Case cases[] = {
        {"v 1 2 3\n", KEL_ERROR_SYNTAX, "not a glTF file."},
        {"{\"asset\":", KEL_ERROR_SYNTAX,
         "the JSON does not parse: The JSON document has an improper structure: "
         "missing or superfluous commas, braces, missing keys, etc.."},
        {glbHeader + std::string("\x40\0\0\0", 4), KEL_ERROR_SYNTAX, "broken GLB file: shorter than its headers."},
        {with("\"2.0\"", "\"1.0\""), KEL_ERROR_SYNTAX, "asset version \"1.0\" is not glTF 2."},
        {with("\"count\":4", "\"count\":5"), KEL_ERROR_SYNTAX, "accessors 0: reads past the end of its data."},
        // Accessors without a buffer view are zeros of any count: a count no
        // model holds fails at once, not after a loop over it (a fuzzed file
        // of 1.7 KB declared 4777777777777 points).
        {with(SQUARE_ACCESSOR, R"({"componentType":5126,"count":4777777777777,"type":"VEC3"})"), KEL_ERROR_LIMIT,
         "more than 4294967294 vertices."},
        {gltfWith(SQUARE, SQUARE_VIEW,
                  SQUARE_ACCESSOR + R"(,{"componentType":5125,"count":6000000000,"type":"SCALAR"})",
                  R"({"attributes":{"POSITION":0},"indices":1})"),
         KEL_ERROR_LIMIT, "more than 4294967294 corners in one primitive."},
        {with("\"mesh\":0", "\"mesh\":3"), KEL_ERROR_SYNTAX, "nodes 0: names an element that does not exist."},
        {with("\"mesh\":0", "\"mesh\":0,\"children\":[0]"), KEL_ERROR_SYNTAX, "nodes 0: is its own ancestor."},
        {with("\"mesh\":0", "\"mesh\":\"0\""), KEL_ERROR_SYNTAX, "nodes 0: has a field of the wrong type."},
        {with("\"type\":\"VEC3\"", "\"type\":\"VEC5\""), KEL_ERROR_SYNTAX,
         "accessors 0: has a value glTF 2.0 does not allow."},
        {with("\"type\":\"VEC3\"", "\"type\":\"VEC2\""), KEL_ERROR_SYNTAX, "meshes 0: has a field of the wrong type."},
        {with("\"byteLength\":48}]", "\"byteLength\":48}],\"extensionsRequired\":[\"EXT_unknown\"]"), KEL_ERROR_SYNTAX,
         "required extension \"EXT_unknown\" is not supported."},
        {with("base64,", "base64,!"), KEL_ERROR_SYNTAX, "buffers 0: has a data: URI that does not decode."},
        {with("data:application/octet-stream;base64,", "http://host/x.bin?"), KEL_ERROR_SYNTAX,
         "buffers 0: has a URI of a scheme the library does not follow."},
    };
    for (const Case& c : cases) {
        ModelPtr model;
        Messages messages;
        // EXPECT rather than ASSERT, so that one wrong message does not hide the cases after it.
        // The expected message goes into the output to say which case it was.
        EXPECT_EQ(loadGltfText(c.text, nullptr, &model, &messages), c.result) << c.message;
        EXPECT_EQ(messages.text, "kelLoadGLTF() failed: (memory): " + c.message + "\n");
        EXPECT_FALSE(model);
    }
}

// What a model has no place for is left out with one warning per kind;
// KEL_LOAD_STRICT makes the first of them the read's failure.
TEST(GltfRead, WarningsNameWhatIsLeftOut)
{
    const std::string good = gltfWith(SQUARE, SQUARE_VIEW, SQUARE_ACCESSOR, R"({"attributes":{"POSITION":0}})");
    const std::string text = good.substr(0, good.size() - 1) +
                             R"(,"cameras":[{"type":"perspective","perspective":{"yfov":1,"znear":0.1}}],
                                 "animations":[{"channels":[],"samplers":[]},{"channels":[],"samplers":[]}],
                                 "extensionsUsed":["EXT_whatever"]})";
    // A Latin-1 name, as some exporters write one, and texture
    // coordinates of three components, as assimp writes them.
    std::string odd = text;
    // The length 10 is that of "name":"n" with its quotes, and 27 below that of the whole
    // attributes object; they must match the pieces searched for, or the JSON falls apart.
    odd.replace(odd.find("\"name\":\"n\""), 10, "\"name\":\"n\xe6\"");
    // The texture coordinates point at the positions' own accessor, which is a VEC3, so the read
    // meets coordinates with one component too many and has known values to give back.
    odd.replace(odd.find("\"attributes\":{\"POSITION\":0}"), 27, "\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":0}");
    ModelPtr model;
    Messages messages;
    ASSERT_EQ(loadGltfText(text, nullptr, &model, &messages), KEL_OK);
    EXPECT_EQ(messages.text, "kelLoadGLTF() warning: (memory): extension \"EXT_whatever\" is not read.\n"
                             "kelLoadGLTF() warning: (memory): 2 animations left out; the static pose is read.\n"
                             "kelLoadGLTF() warning: (memory): 1 cameras left out; the static pose is read.\n");
    messages.text.clear();
    ASSERT_EQ(loadGltfText(odd, nullptr, &model, &messages), KEL_OK) << messages.text;
    // The single byte 0xe6 comes back as its two-byte UTF-8 form, the same change that asWritten
    // makes.
    EXPECT_STREQ(model->objects[0].name, "n\xc3\xa6");
    ASSERT_TRUE(model->texcoords);
    // Entry 2 belongs to the square's second corner, (1, 0, 0), and its first component is that
    // corner's x. Entry 0 is unused here too.
    EXPECT_FLOAT_EQ(model->texcoords[2 * 2], 1.0f);
    // The whole text is compared, so the order counts as well: what is seen in the JSON as a whole
    // comes first, what is met while reading meshes last. Both animations share one line with
    // their number.
    EXPECT_EQ(messages.text,
              "kelLoadGLTF() warning: (memory): the JSON is not valid UTF-8; its other bytes are read as Latin-1.\n"
              "kelLoadGLTF() warning: (memory): extension \"EXT_whatever\" is not read.\n"
              "kelLoadGLTF() warning: (memory): 2 animations left out; the static pose is read.\n"
              "kelLoadGLTF() warning: (memory): 1 cameras left out; the static pose is read.\n"
              "kelLoadGLTF() warning: (memory): texture coordinates of three components; the third is left out.\n");

    // A strict read fails with its first warning, and makes no model; a
    // file without warnings reads as without the bit.
    messages.text.clear();
    // The same input that loaded a moment ago. The text is the first warning's, now introduced by
    // "failed", and nothing of the later warnings follows, since the read ends there.
    EXPECT_EQ(loadGltfText(odd, nullptr, &model, &messages, KEL_LOAD_STRICT), KEL_ERROR_PARSE);
    EXPECT_FALSE(model);
    EXPECT_EQ(messages.text,
              "kelLoadGLTF() failed: (memory): the JSON is not valid UTF-8; its other bytes are read as Latin-1.\n");
    messages.text.clear();
    ASSERT_EQ(loadGltfText(good, nullptr, &model, &messages, KEL_LOAD_STRICT), KEL_OK) << messages.text;
    EXPECT_EQ(messages.text, "");
}

// Debian's assimp test models: the valid ones read with the counts that
// tinygltf's reading of the same file gives (each node's mesh once per
// node of the scene); the invalid ones fail with their message.
TEST(GltfRead, AssimpTestModels)
{
    struct Expected {
        const char* file;
        KelResult result;
        const char* message;  // after "NAME: "; empty for none
    };
    // The list is used twice: here each file must fail with its message, and in the walk further
    // down the same files are left out of the comparison of counts.
    const Expected invalid[] = {
        {"IncorrectVertexArrays/Cube.gltf", KEL_ERROR_SYNTAX, "bufferViews 2: reads past the end of its data."},
        {"IndexOutOfRange/IndexOutOfRange.gltf", KEL_ERROR_SYNTAX,
         "meshes 0: has an index past the end of its vertices."},
        {"IndexOutOfRange/AllIndicesOutOfRange.gltf", KEL_ERROR_SYNTAX,
         "meshes 0: has an index past the end of its vertices."},
        {"RecursiveNodes/RecursiveNodes.gltf", KEL_ERROR_SYNTAX, "nodes 0: is its own ancestor."},
        {"SchemaFailures/sceneWrongType.gltf", KEL_ERROR_SYNTAX, "scene 0: has a field of the wrong type."},
        {"wrongTypes/badArray.gltf", KEL_ERROR_SYNTAX, "meshes 0: lacks a required field."},
        {"wrongTypes/badObject.gltf", KEL_ERROR_SYNTAX, "materials 0: has a field of the wrong type."},
        {"BoxTextured-glTF-techniqueWebGL/BoxTextured.gltf", KEL_ERROR_SYNTAX,
         "required extension \"KHR_technique_webgl\" is not supported."},
    };
    for (const Expected& e : invalid) {
        const std::string path = std::string(ASSIMP_GLTF) + "/" + e.file;
        ModelPtr model;
        Messages messages;
        EXPECT_EQ(loadGltf(path, &model, &messages), e.result) << e.file;
        EXPECT_EQ(messages.text, "kelLoadGLTF() failed: " + path + ": " + e.message + "\n");
    }
    {
        const std::string path = std::string(ASSIMP_GLTF) + "/MissingBin/BoxTextured.gltf";
        ModelPtr model;
        Messages messages;
        EXPECT_EQ(loadGltf(path, &model, &messages), KEL_ERROR_OPEN);
        EXPECT_EQ(messages.text, "kelLoadGLTF() failed: " + path +
                                     ": can't open buffer \"BoxTextured0.bin\": No such file or directory.\n");
    }

    size_t checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ASSIMP_GLTF)) {
        const std::string path = entry.path().string();
        const std::string extension = entry.path().extension().string();
        if (extension != ".gltf" && extension != ".glb")
            continue;
        tinygltf::TinyGLTF loader;
        // tinygltf is built here without its image decoder, so it needs a loader from the caller
        // for files with textures. This one accepts any image without looking at it, as only the
        // geometry is counted.
        loader.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int,
                                 const unsigned char*, int, void*) { return true; },
                              nullptr);
        tinygltf::Model gltf;
        std::string error, warning;
        const bool ok = extension == ".glb" ? loader.LoadBinaryFromFile(&gltf, &error, &warning, path)
                                            : loader.LoadASCIIFromFile(&gltf, &error, &warning, path);
        ModelPtr model;
        Messages messages;
        const KelResult result = loadGltf(path, &model, &messages);
        bool skipped = false;
        for (const Expected& e : invalid)
            skipped = skipped || path.find(e.file) != std::string::npos;
        // A file that either reader refuses has no counts to compare and is passed over. The lower
        // bound on checked after the loop is therefore what notices when files that used to load
        // stop doing so.
        if (!ok || skipped || result != KEL_OK || gltf.scenes.empty())
            continue;
        // Triangles, line segments' corners and points per node of the
        // scene, as tinygltf gives the accessors.
        uint64_t triangles = 0, points = 0;
        // tinygltf gives -1 for a file that names no default scene; the first scene is taken then.
        // The vector works as a stack of nodes still to visit, and a mesh is counted again for
        // each node that shows it.
        std::vector<int> stack(gltf.scenes[size_t(std::max(gltf.defaultScene, 0))].nodes);
        while (!stack.empty()) {
            // The reference points into gltf.nodes and not into the stack, so it stays valid while
            // the stack shrinks and grows below.
            const tinygltf::Node& node = gltf.nodes[size_t(stack.back())];
            stack.pop_back();
            stack.insert(stack.end(), node.children.begin(), node.children.end());
            if (node.mesh < 0)
                continue;
            for (const tinygltf::Primitive& p : gltf.meshes[size_t(node.mesh)].primitives) {
                if (!p.attributes.count("POSITION"))
                    continue;
                // The corners drawn are counted by the indices if there are any, otherwise by the
                // positions.
                const uint64_t n = gltf.accessors[size_t(p.indices >= 0 ? p.indices : p.attributes.at("POSITION"))]
                                       .count;
                // A list of n corners gives n / 3 triangles, a strip or fan n - 2. The counts are
                // unsigned, so n has to be at least 3 before 2 is taken off. Modes 1 to 3 draw
                // lines and are not counted.
                if (p.mode == 4)
                    triangles += n / 3;
                else if (p.mode == 5 || p.mode == 6)
                    triangles += n >= 3 ? n - 2 : 0;
                else if (p.mode == 0)
                    points += n;
            }
        }
        EXPECT_EQ(model->trianglecount, triangles) << path;
        EXPECT_EQ(model->pointcount, points) << path;
        checked++;
    }
    EXPECT_GE(checked, 26u);

    // The Draco-compressed engine is the same engine as the binary one:
    // the same bounds, within Draco's quantization.
    ModelPtr draco, plain;
    Messages messages;
    ASSERT_EQ(loadGltf(std::string(ASSIMP_GLTF) + "/draco/2CylinderEngine.gltf", &draco, &messages), KEL_OK)
        << messages.text;
    ASSERT_EQ(loadGltf(std::string(ASSIMP_GLTF) + "/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", &plain,
                       &messages),
              KEL_OK);
    EXPECT_EQ(draco->objectcount, plain->objectcount);
    // Index 0 is the Draco file and 1 the binary one. Only the bounding boxes are compared, since
    // compression may reorder the vertices and move each of them slightly.
    float lo[2][3], hi[2][3];
    const KelModel* models[2] = {draco.get(), plain.get()};
    for (int k = 0; k < 2; k++)
        for (int a = 0; a < 3; a++) {
            lo[k][a] = INFINITY;
            hi[k][a] = -INFINITY;
            for (uint32_t i = 1; i <= models[k]->vertexcount; i++) {
                lo[k][a] = std::min(lo[k][a], models[k]->vertices[3 * i + a]);
                hi[k][a] = std::max(hi[k][a], models[k]->vertices[3 * i + a]);
            }
        }
    // The tolerance is a thousandth of the model's longest side, so it follows the model's units.
    const float size = largestSize(plain.get());
    for (int a = 0; a < 3; a++) {
        EXPECT_NEAR(lo[0][a], lo[1][a], size * 1e-3f) << a;
        EXPECT_NEAR(hi[0][a], hi[1][a], size * 1e-3f) << a;
    }
}

// ------------------------------------------------------------------------
// Peers' files against the OBJ they came from

// Positions told apart within `tolerance`: each distinct position of the
// reference model gets an id, and a position is looked up in the cells
// around it.
class PositionIds {
public:
    // Keeps a pointer to the model for idOf, so the model must outlive this object. The tolerance
    // has to be above zero, because cellOf divides by the cell size made from it. Cells four
    // tolerances wide make sure that anything within the tolerance of a point lies in the point's
    // own cell or in one next to it.
    PositionIds(const KelModel* m, float tolerance) : model_(m), tolerance_(tolerance), cell_(4 * tolerance)
    {
        for (uint32_t i = 1; i <= m->vertexcount; i++) {
            const std::array<float, 3> p = vertex(m, i);
            // The map's size before the insertion is the new position's id, so ids run 0, 1, 2 and
            // match the places in positions_. A position that occurs again under another vertex
            // number is not inserted and shares the first one's id.
            if (exact_.emplace(p, uint32_t(exact_.size())).second) {
                cells_.emplace(cellOf(p), p);
                positions_.push_back(p);
            }
        }
    }

    // The id of the reference position nearest to p within the tolerance,
    // or -1.
    int64_t find(const std::array<float, 3>& p) const
    {
        // All 27 cells around p are searched, because a near position can lie just across a
        // border. With a tolerance of 0.001 the cells are 0.004 wide: 0.0039 falls in cell 0 and
        // 0.0041 in cell 1, although they are only 0.0002 apart.
        const std::array<int64_t, 3> c = cellOf(p);
        int64_t best = -1;
        // Starts at the tolerance and is compared with <=, so a position exactly that far away
        // still counts. Distance is the largest difference along one axis, which fits the
        // cube-shaped cells.
        float bestDistance = tolerance_;
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dz = -1; dz <= 1; dz++) {
                    const auto range = cells_.equal_range({c[0] + dx, c[1] + dy, c[2] + dz});
                    for (auto it = range.first; it != range.second; ++it) {
                        float distance = 0;
                        for (int a = 0; a < 3; a++)
                            distance = std::max(distance, std::fabs(it->second[a] - p[a]));
                        if (distance <= bestDistance) {
                            bestDistance = distance;
                            best = exact_.at(it->second);
                        }
                    }
                }
        return best;
    }

    // For vertices of the reference model only; at() throws for a position that was not recorded.
    // The leading :: reaches the function, which the parameter of the same name hides.
    uint32_t idOf(uint32_t vertex) const { return exact_.at(::vertex(model_, vertex)); }

    // Whether the triangle of three distinct ids has an area.
    bool hasArea(const std::array<int64_t, 3>& k) const
    {
        // Two corners with the same id lie at one position, so there is no area to compute. The
        // ids are used as indices next, so a caller must have ruled out the -1 that find returns.
        if (k[0] == k[1] || k[1] == k[2] || k[0] == k[2])
            return false;
        const auto &a = positions_[size_t(k[0])], &b = positions_[size_t(k[1])], &d = positions_[size_t(k[2])];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        // The sum of the absolute components of the cross product, which is zero just when the
        // corners lie on one line. The small bound lets rounding pass as zero.
        return std::fabs(u[1] * v[2] - u[2] * v[1]) + std::fabs(u[2] * v[0] - u[0] * v[2]) +
                   std::fabs(u[0] * v[1] - u[1] * v[0]) >
               1e-12;
    }

private:
    std::array<int64_t, 3> cellOf(const std::array<float, 3>& p) const
    {
        // Floor and not a plain cast: a cast rounds towards zero and would put -0.5 and 0.5 into
        // the same cell, making the cells around zero twice as wide as the others.
        return {int64_t(std::floor(p[0] / cell_)), int64_t(std::floor(p[1] / cell_)),
                int64_t(std::floor(p[2] / cell_))};
    }
    const KelModel* model_;
    float tolerance_, cell_;
    // Three views of the same distinct positions: exact_ leads from a position to its id, cells_
    // from a cell to the positions in it, and positions_ from an id back to the position. The
    // constructor fills them together, and nothing changes them afterwards.
    std::map<std::array<float, 3>, uint32_t> exact_;
    std::multimap<std::array<int64_t, 3>, std::array<float, 3>> cells_;
    std::vector<std::array<float, 3>> positions_;
};

// A triangle as three position ids, rotated to start at the smallest so
// that the winding stays.
template <typename T>
std::array<T, 3> canonical(std::array<T, 3> t)
{
    // Takes the smallest of the three rotations. {3, 1, 2} becomes {1, 2, 3}, while the mirrored
    // {3, 2, 1} becomes {1, 3, 2}, so triangles facing opposite ways stay different. Comparing
    // whole arrays also settles the case in which the smallest value occurs twice.
    std::array<T, 3> best = t;
    for (int r = 0; r < 2; r++) {
        t = {t[1], t[2], t[0]};
        best = std::min(best, t);
    }
    return best;
}

// Every triangle of `read` is one of `reference`'s, corner positions
// within the tolerance and in the same winding, and every triangle of
// `reference` is in `read` but for those without area, which peers drop.
void expectSameTriangles(const KelModel* reference, const KelModel* read, float tolerance, const std::string& what)
{
    PositionIds ids(reference, tolerance);
    // Multisets, so that a triangle present twice in one model has to be present twice in the
    // other.
    std::multiset<std::array<int64_t, 3>> expected, got;
    for (uint32_t t = 0; t < reference->trianglecount; t++) {
        std::array<int64_t, 3> k;
        for (int c = 0; c < 3; c++)
            k[c] = ids.idOf(reference->triangles[t].vertexidx[c]);
        if (ids.hasArea(k))
            expected.insert(canonical(k));
    }
    size_t missing = 0;
    for (uint32_t t = 0; t < read->trianglecount; t++) {
        std::array<int64_t, 3> k;
        for (int c = 0; c < 3; c++)
            k[c] = ids.find(vertex(read, read->triangles[t].vertexidx[c]));
        // Such a triangle is counted and left out before hasArea, which cannot take an id of -1.
        // It then shows up among the triangles not read as well, if it was meant to match one of
        // the reference.
        if (k[0] < 0 || k[1] < 0 || k[2] < 0) {
            missing++;
            continue;
        }
        if (ids.hasArea(k))
            got.insert(canonical(k));
    }
    EXPECT_EQ(missing, 0u) << what << ": triangles with a corner the OBJ does not have";
    std::vector<std::array<int64_t, 3>> onlyExpected, onlyGot;
    // set_difference needs both ranges sorted, which a multiset already is, and it respects how
    // often an element occurs: three against two leaves one.
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(onlyExpected));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(onlyGot));
    EXPECT_EQ(onlyExpected.size(), 0u) << what << ": triangles of the OBJ not read";
    EXPECT_LE(onlyGot.size(), 0u) << what << ": triangles read that the OBJ does not have";
}


// The triangles of `read` are those of `reference` in the same order, each
// perhaps rotated (the meshopt index codec rotates them), the corners
// within the tolerance.
void expectSameOrderedTriangles(const KelModel* reference, const KelModel* read, float tolerance,
                                const std::string& what)
{
    // Unequal counts end the comparison here, since the loop reads both models at the same index.
    ASSERT_EQ(read->trianglecount, reference->trianglecount) << what;
    size_t bad = 0;
    for (uint32_t t = 0; t < read->trianglecount && bad < 5; t++) {
        bool found = false;
        // Tries the three possible starting corners and stops at the first that fits: with r = 1,
        // corners 0, 1, 2 of the reference meet corners 1, 2, 0 of the other. The mirrored order
        // is never tried, so a triangle with the wrong winding fails.
        for (int r = 0; r < 3 && !found; r++) {
            found = true;
            for (int c = 0; c < 3; c++)
                found = found && near(vertex(reference, reference->triangles[t].vertexidx[c]),
                                      vertex(read, read->triangles[t].vertexidx[(c + r) % 3]), tolerance);
        }
        if (!found) {
            ADD_FAILURE() << what << ": triangle " << t;
            bad++;
        }
    }
}

// The triangles of a model as their corners' positions, each rotated to
// start at its smallest, sorted.
std::vector<std::array<std::array<float, 3>, 3>> rotatedTriangles(const KelModel* m)
{
    // Independent of both the triangles' order and their starting corners, but exact in the
    // coordinates. That suits two files with the same quantized positions; for files that differ
    // by rounding, the comparisons with a tolerance above are the ones to use.
    std::vector<std::array<std::array<float, 3>, 3>> out;
    for (uint32_t t = 0; t < m->trianglecount; t++) {
        std::array<std::array<float, 3>, 3> c;
        for (int k = 0; k < 3; k++)
            c[k] = vertex(m, m->triangles[t].vertexidx[k]);
        out.push_back(canonical(c));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whether every face of the OBJ file has three corners.
bool onlyTriangles(const std::string& path)
{
    // Each blank-separated word after "f" is one corner, whether it is written 1 or 1/2/3. A file
    // without faces gives true.
    std::istringstream text(fixtureReadFile(path));
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        std::string keyword, corner;
        words >> keyword;
        if (keyword != "f")
            continue;
        int corners = 0;
        while (words >> corner)
            corners++;
        if (corners != 3)
            return false;
    }
    return true;
}

// A GLB whose JSON chunk has `from` replaced by `to` (padded with blanks
// to four bytes, the lengths in its headers mended); "" when the JSON has
// no `from`.
std::string glbWithJson(const std::string& glb, const std::string& from, const std::string& to)
{
    // A GLB starts with a 12-byte header whose last field, at byte 8, is the total length. The
    // first chunk follows: its length at 12, its type at 16 and the JSON itself from 20. Anything
    // shorter than 20 bytes has no JSON to edit.
    uint32_t length = 0;
    if (glb.size() < 20)
        return "";
    std::memcpy(&length, glb.data() + 12, 4);
    std::string json = glb.substr(20, length);
    const size_t at = json.find(from);
    if (at == std::string::npos)
        return "";
    json.replace(at, from.size(), to);
    // Chunks must end on a multiple of four, and blanks after the JSON do not change it. A text of
    // 101 bytes grows to 104; one of 104 stays as it is.
    json.resize((json.size() + 3) / 4 * 4, ' ');
    // The first 20 bytes and everything behind the old JSON are taken over as they were. Buffer
    // views count from the start of their own chunk, so moving the binary data along does not
    // disturb them; only the two lengths patched below depend on the JSON's size.
    std::string out = glb.substr(0, 20) + json + glb.substr(20 + size_t(length));
    const uint32_t total = uint32_t(out.size()), chunk = uint32_t(json.size());
    std::memcpy(&out[8], &total, 4);
    std::memcpy(&out[12], &chunk, 4);
    return out;
}

// Debian's OBJ test models through gltfpack and assimp's GLB export. The
// unquantized files read back as the OBJ's triangles (those with area;
// where a face is not convex the peers cut it otherwise than kel, so those
// models are compared with the peers' own cut below); gltfpack's quantized
// and meshopt-compressed files read as its unquantized one, triangle by
// triangle, within the quantization step (14 bits of the model's size).
TEST(GltfRead, PeersFilesReadAsTheirObj)
{
    ScratchDir scratch;
    auto pack = [&](const std::string& obj, const char* options, const char* out) -> ModelPtr {
        const std::string glb = scratch.file(out);
        const std::string command = std::string("gltfpack ") + options + " -i '" + obj + "' -o '" + glb +
                                    "' >/dev/null 2>&1";
        // The exit status is checked before the file is opened. The output names are used again
        // for each model, so after a failed run an older model's file could still be there.
        if (std::system(command.c_str()) != 0)
            return nullptr;
        ModelPtr model;
        Messages messages;
        EXPECT_EQ(loadGltf(glb, &model, &messages), KEL_OK) << command << ": " << messages.text;
        return model;
    };
    size_t checked = 0;
    for (const char* name : {"spider.obj", "box.obj", "WusonOBJ.obj", "cube_usemtl.obj", "regr01.obj",
                             "concave_polygon.obj", "cube_with_vertexcolors.obj", "testmixed.obj"}) {
        const std::string obj = std::string(ASSIMP_OBJ) + "/" + name;
        ModelPtr reference = loadObj(obj);
        ASSERT_TRUE(reference) << obj;
        // The two models excluded have faces that are not convex. They skip the comparison with
        // the OBJ's triangles but still take part in the comparisons of gltfpack's files with each
        // other.
        const bool convex = std::string(name) != "spider.obj" && std::string(name) != "concave_polygon.obj";
        const float size = largestSize(reference.get());
        ModelPtr plain = pack(obj, "-noq", "noq.glb");
        ASSERT_TRUE(plain) << name;
        if (convex)
            expectSameTriangles(reference.get(), plain.get(), 1e-6f * size, std::string("gltfpack -noq ") + name);
        ModelPtr quantized = pack(obj, "", "quantized.glb");
        ASSERT_TRUE(quantized) << name;
        // 16383 is 2^14 - 1, the number of steps that 14 bits divide the model's size into, so the
        // tolerance is one step.
        expectSameOrderedTriangles(plain.get(), quantized.get(), size / 16383, std::string("gltfpack ") + name);
        // The mesh on a second node above gltfpack's, without its
        // transform: the second instance reads the same compressed views
        // after the first.
        auto twice = [&](const char* file) -> ModelPtr {
            // The inserted node takes index 0, which the scene already names, and gltfpack's own
            // node moves to index 1 as its child with its transform kept. If the JSON no longer
            // starts its nodes this way, the result is empty and the EXPECT below reports it.
            const std::string glb = glbWithJson(fixtureReadFile(scratch.file(file)), "\"nodes\":[{\"mesh\":0,",
                                                "\"nodes\":[{\"mesh\":0,\"children\":[1]},{\"mesh\":0,");
            EXPECT_FALSE(glb.empty()) << file;
            ModelPtr model;
            Messages messages;
            EXPECT_EQ(loadGltfText(glb, "", &model, &messages), KEL_OK) << file << ": " << messages.text;
            return model;
        };
        ModelPtr quantizedTwice = twice("quantized.glb");
        ASSERT_TRUE(quantizedTwice) << name;
        EXPECT_EQ(quantizedTwice->trianglecount, 2 * quantized->trianglecount) << name;
        // Compressed, the same quantized positions exactly (-cc orders the
        // triangles otherwise).
        for (const char* options : {"-c", "-cc"}) {
            // Both kinds of compression change how the data is stored but not the quantized
            // values, which is why the coordinates are compared without a tolerance, first for the
            // mesh alone and then for the pair of instances.
            ModelPtr packed = pack(obj, options, "packed.glb");
            ASSERT_TRUE(packed) << name << " " << options;
            EXPECT_TRUE(rotatedTriangles(quantized.get()) == rotatedTriangles(packed.get())) << options << " " << name;
            ModelPtr packedTwice = twice("packed.glb");
            ASSERT_TRUE(packedTwice) << name << " " << options;
            EXPECT_TRUE(rotatedTriangles(quantizedTwice.get()) == rotatedTriangles(packedTwice.get()))
                << options << " " << name;
            // Alone, a mesh of one primitive fills its triangles over its
            // decoded indices; twice, beside them. The first instance's
            // triangles are the same either way, field by field.
            for (uint32_t t = 0; t < packed->trianglecount; t++)
                if (std::memcmp(&packed->triangles[t], &packedTwice->triangles[t], sizeof(KelTriangle)) != 0) {
                    ADD_FAILURE() << options << " " << name << ": triangle " << t;
                    break;
                }
            checked++;
        }
        // assimp's GLB export and obj2gltf's (from npm), unquantized;
        // obj2gltf cuts a quad along its other diagonal, so only files of
        // triangles compare with it.
        const std::string glb = scratch.file("peer.glb");
        const bool triangles = onlyTriangles(obj);
        const std::string commands[] = {"assimp export '" + obj + "' '" + glb + "' -f glb2 >/dev/null 2>&1",
                                        std::string(KEL_OBJ2GLTF) + " -i '" + obj + "' -o '" + glb +
                                            "' >/dev/null 2>&1"};
        for (const std::string& command : commands) {
            // The same output name serves all exporters and models. Removing it first makes sure
            // that a file found afterwards was written by this command.
            std::remove(glb.c_str());
            // The conditions stand before the call to system, so a command whose result could not
            // be compared is not run at all.
            if (!convex || (command.find("obj2gltf") != std::string::npos && !triangles) ||
                std::system(command.c_str()) != 0)
                continue;  // a peer that refuses a model (assimp, on some) is no test
            ModelPtr model;
            Messages messages;
            ASSERT_EQ(loadGltf(glb, &model, &messages), KEL_OK) << command << ": " << messages.text;
            expectSameTriangles(reference.get(), model.get(), 1e-6f * size, command);
            checked++;
        }
    }
    // The eight models give two checks each with -c and -cc, sixteen in all. At least seven more
    // must come from the other exporters, which keeps the test from passing when those are not
    // installed.
    EXPECT_GE(checked, 23u);
}

// kelLoadOBJ names the right call for a glTF file, GLB or JSON, by its
// bytes whatever its name, from a file and from memory.
TEST(GltfRead, ObjReaderRefusesGltf)
{
    // Both inputs have the extension .obj and glTF contents, one binary and one JSON, so only a
    // look at the bytes can tell them from an OBJ file.
    ScratchDir scratch;
    const std::string json = gltfWith(SQUARE, SQUARE_VIEW, SQUARE_ACCESSOR, R"({"attributes":{"POSITION":0}})");
    ModelPtr model = loadObj(KEL_TEST_DATA "/reader/cube.obj");
    ASSERT_TRUE(model);
    ASSERT_EQ(kelSaveGLTF(model.get(), scratch.file("cube.glb").c_str(), KEL_NONE, nullptr), KEL_OK);
    std::filesystem::copy_file(scratch.file("cube.glb"), scratch.file("cube.obj"));
    fixtureWriteFile(scratch.file("text.obj"), json);
    for (const char* name : {"cube.obj", "text.obj"}) {
        KelLoadOptions options{};
        Messages messages;
        options.message = Messages::collect;
        options.user = &messages;
        KelModel* m = nullptr;
        EXPECT_EQ(kelLoadOBJ(scratch.file(name).c_str(), &options, &m), KEL_ERROR_SYNTAX);
        // A refused read must leave the caller's pointer null, so that there is nothing to free.
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(messages.text,
                  "kelLoadOBJ() failed: " + scratch.file(name) + ": is a glTF file; read it with kelLoadGLTF.\n");
        const std::string bytes = fixtureReadFile(scratch.file(name));
        messages.text.clear();
        // The same bytes without a name or folder. The message names kelLoadOBJ() for the memory
        // call too, with "(memory)" in the place of the path.
        EXPECT_EQ(kelLoadOBJMemory(bytes.data(), bytes.size(), nullptr, &options, &m), KEL_ERROR_SYNTAX);
        EXPECT_EQ(messages.text, "kelLoadOBJ() failed: (memory): is a glTF file; read it with kelLoadGLTF.\n");
    }
}

}  // namespace
