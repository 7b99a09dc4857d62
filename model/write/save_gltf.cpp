// kelSaveGLTF: a model as a glTF 2.0 asset, either one binary .glb file
// with everything embedded, or a .gltf JSON file with its buffer and images
// beside it. The meshes, materials and images are gathered first, then
// laid out in one buffer, described in JSON and written whole or not at
// all, as kelSaveOBJ writes its files.
#include "gltf.h"

#include "internal.h"
#include "materials_used.h"
#include "messages.h"
#include "modes.h"
#include "read/chunks.h"
#include "safe_file.h"
#include "side_names.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace kelcore;
using namespace kelwrite;

namespace {

// The GLB container: its header, and the two chunks' types.
constexpr uint32_t GLB_MAGIC = 0x46546C67;  // "glTF"
constexpr uint32_t GLB_VERSION = 2;
constexpr uint32_t GLB_CHUNK_JSON = 0x4E4F534A;  // "JSON"
constexpr uint32_t GLB_CHUNK_BIN = 0x004E4942;   // "BIN\0"
// The header is three 32-bit fields, 3 * 4 = 12 bytes: magic, version and the length of the whole
// file. writeGlb puts them in that order.
constexpr uint64_t GLB_HEADER_BYTES = 12;
// Each chunk opens with its length and then its type, four bytes each; the length leaves these
// eight bytes out.
constexpr uint64_t GLB_CHUNK_HEADER_BYTES = 8;
// A GLB file's length is a 32-bit field.
constexpr uint64_t GLB_MAX_BYTES = 0xFFFFFFFFu;

// Every buffer view starts at a multiple of four bytes, as glTF asks of
// float data.
constexpr uint64_t VIEW_ALIGNMENT = 4;

// The targets of buffer views of vertex data and of indices.
constexpr int ARRAY_BUFFER = 34962;
constexpr int ELEMENT_ARRAY_BUFFER = 34963;

// Corners whose attributes are converted at a time while the buffer is
// written: a divisor of GltfBlocks::BLOCK, so each run lies together.
constexpr size_t CORNER_BLOCK = 4096;
static_assert(GltfBlocks<GltfCorner>::BLOCK % CORNER_BLOCK == 0, "a run of corners within one block");

constexpr char GENERATOR[] = "kel";

// What a buffer view holds.
enum class Content { INDICES, POSITIONS, NORMALS, TANGENTS, TEXCOORDS, COLORS, IMAGE };

// The integer ends of quantized normals and tangents (signed bytes) and
// texture coordinates (unsigned shorts), as their normalized forms read.
constexpr float BYTE_UNIT = 127.0f;
constexpr float SHORT_UNIT = 65535.0f;

// The widest element of a vertex attribute, in bytes (a tangent).
constexpr size_t WIDEST_ELEMENT = 16;

// How an element of a view is stored.
struct Format {
    int component = GLTF_FLOAT;  // glTF component type
    bool normalized = false;
    uint32_t stride = 0;  // bytes per element, padding included
};

struct View {
    Content content;
    const GltfPrimitive* primitive;  // NULL for an image
    const GltfMesh* mesh;
    size_t image;
    uint64_t offset;
    uint64_t length;
    Format format;
    // EXT_meshopt_compression: the view's bytes encoded, and where they lie
    // in buffer 0; `offset` and `length` are then in the fallback buffer.
    std::vector<unsigned char> encoded;
    uint64_t encodedOffset = 0;
    bool octahedral = false;  // normals and tangents through the octahedral filter
};

// The accessors of one primitive, by number; -1 where it has none.
struct PrimitiveAccessors {
    // Signed so that -1 can stand for an attribute the primitive lacks; writeAttribute tests for
    // it. layOut sets `indices` and `positions` for each primitive, so writeMeshes writes those
    // without a test of its own for the indices.
    long indices = -1, positions = -1, normals = -1, tangents = -1, texcoords = -1, colors = -1;
};

// The buffer's layout: its views in order, and the accessors of every
// primitive in mesh order.
struct Layout {
    std::vector<View> views;
    std::vector<PrimitiveAccessors> accessors;
    uint64_t length = 0;          // of buffer 0, the one the file holds
    uint64_t fallbackLength = 0;  // compressed: of the fallback buffer
    bool quantized = false;       // some attribute is stored as integers
};

// The caller's progress callback and where the save stands: `done` of
// `total` bytes of the files.
struct Progress {
    KelProgressCallback call = nullptr;  // NULL: none
    void* user = nullptr;
    uint64_t total = 0;
    bool cancelled = false;  // the callback returned non-zero
};

// Tells the caller where the save stands; false once it has asked to stop.
bool tellProgress(Progress& progress, uint64_t done)
{
    if (progress.call && !progress.cancelled &&
        progress.call(progress.user, std::min(done, progress.total), progress.total) != 0)
        progress.cancelled = true;
    return !progress.cancelled;
}

struct Save {
    const KelModel* model;
    uint32_t mode;
    const char* filename;
    bool binary;  // .glb
    KelReport report;
    std::vector<GltfMesh> meshes;
    GltfImages images;
    GltfMaterials materials;
    Layout layout;
    std::string bufferName;  // .gltf: the buffer's file name beside the JSON
    std::vector<std::string> imageNames;
    Progress* progress;
    GltfShipping shipping;
};

// The path of `name` in the folder of `path`.
std::string besideFile(const char* path, const std::string& name)
{
    // The joined path comes back as a C string that this caller has to free, so it is copied into
    // a std::string first.
    char* joined = kelPathBeside(path, name.c_str());
    std::string result(joined);
    std::free(joined);
    return result;
}

bool endsWithGlb(const char* name)
{
    // The length test keeps the pointer from running in front of a short name. Case does not
    // matter, so "SHIP.GLB" counts as binary too, and any other ending, or none, gives the .gltf
    // form.
    const size_t length = std::strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, ".glb") == 0;
}

uint64_t aligned(uint64_t offset)
{
    // Rounds up to the next multiple of four: 6 becomes (6 + 3) / 4 * 4 = 8, while 8 stays 8.
    return (offset + VIEW_ALIGNMENT - 1) / VIEW_ALIGNMENT * VIEW_ALIGNMENT;
}

// The one decision between two-byte and four-byte indices. layOut sizes the view by it,
// writeAccessor names the component type by it and putIndices writes by it; all three have to
// agree or every later view would be read from the wrong place.
bool shortIndices(const GltfPrimitive& p)
{
    return p.corners.size() <= GLTF_SHORT_INDEX_VERTICES;
}

// Texture coordinates quantize only within 0..1, which the normalized
// unsigned shorts cover.
bool unitTexcoords(const KelModel* model, const GltfPrimitive& p)
{
    for (size_t i = 0; i < p.corners.size(); i++) {
        float uv[2];
        kelGltfTexcoords(model, &p.corners[i], 1, uv);
        if (!(uv[0] >= 0.0f && uv[0] <= 1.0f && uv[1] >= 0.0f && uv[1] <= 1.0f))
            return false;
    }
    return true;
}

// How a view of this content stores its elements: floats, as glTF's core
// has them, or with KEL_GLTF_QUANTIZE the integers of KHR_mesh_quantization,
// each element padded to four bytes.
Format formatOf(const Save& save, const GltfMesh& mesh, const GltfPrimitive& p, Content content)
{
    const bool quantize = save.shipping.quantize;
    switch (content) {
    case Content::INDICES:
        return shortIndices(p) ? Format{GLTF_UNSIGNED_SHORT, false, 2} : Format{GLTF_UNSIGNED_INT, false, 4};
    case Content::POSITIONS:
        return quantize && mesh.quantized ? Format{GLTF_UNSIGNED_SHORT, false, 8} : Format{GLTF_FLOAT, false, 12};
    case Content::NORMALS: return quantize ? Format{GLTF_BYTE, true, 4} : Format{GLTF_FLOAT, false, 12};
    case Content::TANGENTS: return quantize ? Format{GLTF_BYTE, true, 4} : Format{GLTF_FLOAT, false, 16};
    case Content::TEXCOORDS:
        return quantize && unitTexcoords(save.model, p) ? Format{GLTF_UNSIGNED_SHORT, true, 4}
                                                        : Format{GLTF_FLOAT, false, 8};
    default: return Format{GLTF_FLOAT, false, 12};
    }
}

void addView(Layout& layout, Content content, const GltfMesh* mesh, const GltfPrimitive* primitive, size_t image,
             uint64_t length, const Format& format = Format{})
{
    layout.length = aligned(layout.length);
    layout.views.push_back(View{content, primitive, mesh, image, layout.length, length, format, {}, 0});
    layout.length += length;
}

long addAttribute(Layout& layout, const Save& save, const GltfMesh& mesh, const GltfPrimitive& p, Content content)
{
    const Format format = formatOf(save, mesh, p, content);
    const uint64_t count = content == Content::INDICES ? p.indices.size() : p.corners.size();
    if (content != Content::INDICES && content != Content::COLORS && format.component != GLTF_FLOAT)
        layout.quantized = true;
    addView(layout, content, &mesh, &p, 0, count * format.stride, format);
    return long(layout.views.size() - 1);
}

void encodeViews(Layout& layout, const Save& save);

// Views and accessors go together, one accessor per view of a primitive,
// so accessor n reads view n.
Layout layOut(const Save& save)
{
    Layout layout;
    for (const GltfMesh& mesh : save.meshes)
        for (const GltfPrimitive& p : mesh.primitives) {
            PrimitiveAccessors a;
            a.indices = addAttribute(layout, save, mesh, p, Content::INDICES);
            a.positions = addAttribute(layout, save, mesh, p, Content::POSITIONS);
            if (p.normals)
                a.normals = addAttribute(layout, save, mesh, p, Content::NORMALS);
            if (!p.tangents.empty())
                a.tangents = addAttribute(layout, save, mesh, p, Content::TANGENTS);
            if (p.texcoords)
                a.texcoords = addAttribute(layout, save, mesh, p, Content::TEXCOORDS);
            if (p.colors)
                a.colors = addAttribute(layout, save, mesh, p, Content::COLORS);
            layout.accessors.push_back(a);
        }
    if (save.shipping.compress)
        encodeViews(layout, save);
    if (save.binary)
        for (size_t i = 0; i < save.images.images.size(); i++)
            addView(layout, Content::IMAGE, nullptr, nullptr, i, save.images.images[i].bytes.size());
    layout.length = aligned(layout.length);
    return layout;
}

void writeAttribute(JsonWriter& json, const char* name, long accessor)
{
    if (accessor < 0)
        return;
    json.key(name);
    json.integer(uint64_t(accessor));
}

void writeMeshes(JsonWriter& json, const Save& save)
{
    json.key("nodes");
    json.beginArray();
    for (size_t i = 0; i < save.meshes.size(); i++) {
        json.beginObject();
        json.key("name");
        json.string(save.meshes[i].name.c_str());
        json.key("mesh");
        json.integer(i);
        const GltfMesh& mesh = save.meshes[i];
        if (save.shipping.quantize && mesh.quantized) {
            json.key("translation");
            json.beginArray();
            for (const float x : mesh.offset)
                json.number(x);
            json.endArray();
            json.key("scale");
            json.beginArray();
            for (int a = 0; a < 3; a++)
                json.number(mesh.scale);
            json.endArray();
        }
        json.endObject();
    }
    json.endArray();
    json.key("meshes");
    json.beginArray();
    size_t next = 0;
    for (const GltfMesh& mesh : save.meshes) {
        json.beginObject();
        json.key("name");
        json.string(mesh.name.c_str());
        json.key("primitives");
        json.beginArray();
        for (const GltfPrimitive& p : mesh.primitives) {
            const PrimitiveAccessors& a = save.layout.accessors[next++];
            json.beginObject();
            json.key("attributes");
            json.beginObject();
            writeAttribute(json, "POSITION", a.positions);
            writeAttribute(json, "NORMAL", a.normals);
            writeAttribute(json, "TANGENT", a.tangents);
            writeAttribute(json, "TEXCOORD_0", a.texcoords);
            writeAttribute(json, "COLOR_0", a.colors);
            json.endObject();
            json.key("indices");
            json.integer(uint64_t(a.indices));
            json.key("material");
            json.integer(uint64_t(kelGltfMaterialOf(save.materials, p)));
            json.key("mode");
            json.integer(uint64_t(p.drawing));
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
}

// A position on a mesh's quantization grid.
uint16_t quantizedPosition(const GltfMesh& mesh, int axis, float x)
{
    const float steps = float((1 << GLTF_POSITION_BITS) - 1);
    const float q = std::nearbyint((x - mesh.offset[axis]) / mesh.scale);
    return uint16_t(std::min(std::max(q, 0.0f), steps));
}

void writeAccessor(JsonWriter& json, const View& view, size_t number)
{
    const GltfPrimitive& p = *view.primitive;
    static const char* const TYPES[] = {"SCALAR", "VEC3", "VEC3", "VEC4", "VEC2", "VEC3"};
    json.beginObject();
    json.key("bufferView");
    json.integer(number);
    json.key("componentType");
    json.integer(uint64_t(view.format.component));
    if (view.format.normalized) {
        json.key("normalized");
        json.boolean(true);
    }
    json.key("count");
    json.integer(view.content == Content::INDICES ? p.indices.size() : p.corners.size());
    json.key("type");
    json.string(TYPES[int(view.content)]);
    if (view.content == Content::POSITIONS) {
        const bool grid = view.format.component != GLTF_FLOAT;
        for (const char* end : {"min", "max"}) {
            const float* bound = end[1] == 'i' ? p.min : p.max;
            json.key(end);
            json.beginArray();
            for (int a = 0; a < 3; a++) {
                if (grid)
                    json.integer(quantizedPosition(*view.mesh, a, bound[a]));
                else
                    json.number(bound[a]);
            }
            json.endArray();
        }
    }
    json.endObject();
}

const char* meshoptMode(const View& view)
{
    if (view.content != Content::INDICES)
        return "ATTRIBUTES";
    return view.primitive->drawing == GLTF_TRIANGLES ? "TRIANGLES" : "INDICES";
}

void writeBuffers(JsonWriter& json, const Save& save)
{
    json.key("accessors");
    json.beginArray();
    for (size_t i = 0; i < save.layout.views.size(); i++)
        if (save.layout.views[i].content != Content::IMAGE)
            writeAccessor(json, save.layout.views[i], i);
    json.endArray();
    json.key("bufferViews");
    json.beginArray();
    const bool shipping = save.shipping.quantize || save.shipping.compress;
    for (const View& view : save.layout.views) {
        const bool compressed = save.shipping.compress && view.content != Content::IMAGE;
        const bool attribute = view.content != Content::IMAGE && view.content != Content::INDICES;
        json.beginObject();
        json.key("buffer");
        json.integer(compressed ? 1 : 0);
        json.key("byteOffset");
        json.integer(view.offset);
        json.key("byteLength");
        json.integer(view.length);
        if (attribute && shipping) {
            json.key("byteStride");
            json.integer(view.format.stride);
        }
        if (view.content != Content::IMAGE) {
            json.key("target");
            json.integer(uint64_t(view.content == Content::INDICES ? ELEMENT_ARRAY_BUFFER : ARRAY_BUFFER));
        }
        if (compressed) {
            json.key("extensions");
            json.beginObject();
            json.key("EXT_meshopt_compression");
            json.beginObject();
            json.key("buffer");
            json.integer(0);
            json.key("byteOffset");
            json.integer(view.encodedOffset);
            json.key("byteLength");
            json.integer(view.encoded.size());
            json.key("byteStride");
            json.integer(view.format.stride);
            json.key("count");
            json.integer(view.length / view.format.stride);
            json.key("mode");
            json.string(meshoptMode(view));
            if (view.octahedral) {
                json.key("filter");
                json.string("OCTAHEDRAL");
            }
            json.endObject();
            json.endObject();
        }
        json.endObject();
    }
    json.endArray();
    json.key("buffers");
    json.beginArray();
    json.beginObject();
    json.key("byteLength");
    json.integer(save.layout.length);
    if (!save.binary) {
        json.key("uri");
        json.string(kelUriOf(save.bufferName).c_str());
    }
    json.endObject();
    if (save.shipping.compress) {
        // The views' bytes before compression, which no file holds: a
        // reader decodes them from buffer 0.
        json.beginObject();
        json.key("byteLength");
        json.integer(std::max<uint64_t>(save.layout.fallbackLength, VIEW_ALIGNMENT));
        json.key("extensions");
        json.beginObject();
        json.key("EXT_meshopt_compression");
        json.beginObject();
        json.key("fallback");
        json.boolean(true);
        json.endObject();
        json.endObject();
        json.endObject();
    }
    json.endArray();
}

void writeExtensions(JsonWriter& json, uint32_t used)
{
    static const struct {
        uint32_t bit;
        const char* name;
        bool required;
    } EXTENSIONS[] = {
        {GLTF_EXT_QUANTIZATION, "KHR_mesh_quantization", true},
        {GLTF_EXT_MESHOPT, "EXT_meshopt_compression", true},
        {GLTF_EXT_EMISSIVE_STRENGTH, "KHR_materials_emissive_strength", false},
        {GLTF_EXT_IOR, "KHR_materials_ior", false},
        {GLTF_EXT_TEXTURE_TRANSFORM, "KHR_texture_transform", false},
    };
    for (const bool required : {false, true}) {
        bool any = false;
        for (const auto& e : EXTENSIONS)
            any = any || ((used & e.bit) && (e.required || !required));
        if (!any)
            continue;
        json.key(required ? "extensionsRequired" : "extensionsUsed");
        json.beginArray();
        for (const auto& e : EXTENSIONS)
            if ((used & e.bit) && (e.required || !required))
                json.string(e.name);
        json.endArray();
    }
}

void writeImages(JsonWriter& json, const Save& save)
{
    if (save.images.images.empty())
        return;
    kelGltfWriteTextures(json, save.materials);
    json.key("images");
    json.beginArray();
    size_t view = save.layout.views.size() - save.images.images.size();
    for (size_t i = 0; i < save.images.images.size(); i++) {
        json.beginObject();
        json.key("name");
        json.string(save.images.images[i].name.c_str());
        if (save.binary) {
            json.key("bufferView");
            json.integer(view++);
            json.key("mimeType");
            json.string(save.images.images[i].mimeType);
        } else {
            json.key("uri");
            json.string(kelUriOf(save.imageNames[i]).c_str());
        }
        json.endObject();
    }
    json.endArray();
}

std::string describe(const Save& save)
{
    JsonWriter json;
    json.beginObject();
    json.key("asset");
    json.beginObject();
    json.key("version");
    json.string("2.0");
    json.key("generator");
    json.string(GENERATOR);
    json.endObject();
    json.key("scene");
    json.integer(0);
    json.key("scenes");
    json.beginArray();
    json.beginObject();
    json.key("nodes");
    json.beginArray();
    for (size_t i = 0; i < save.meshes.size(); i++)
        json.integer(i);
    json.endArray();
    json.endObject();
    json.endArray();
    writeMeshes(json, save);
    uint32_t extensions = 0;
    kelGltfWriteMaterials(json, save.model, save.mode, save.materials, &extensions);
    writeImages(json, save);
    writeBuffers(json, save);
    if (save.layout.quantized)
        extensions |= GLTF_EXT_QUANTIZATION;
    if (save.shipping.compress)
        extensions |= GLTF_EXT_MESHOPT;
    writeExtensions(json, extensions);
    json.endObject();
    return json.text();
}

void putLittleEndian(KelSafeFile* file, uint32_t value)
{
    // Shifts pick the bytes out by value, so the order in the file does not depend on the
    // machine's: GLB_MAGIC comes out as 67 6C 54 46, which reads "glTF".
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    kelSafeWrite(file, reinterpret_cast<const char*>(bytes), 4);
}

// `count` must not exceed VIEW_ALIGNMENT, the size of the array. Padding up to a multiple of four
// needs 3 at most, and 0 writes nothing.
void putZeros(KelSafeFile* file, uint64_t count)
{
    static const char ZEROS[VIEW_ALIGNMENT] = {};
    kelSafeWrite(file, ZEROS, size_t(count));
}

// The bytes of `count` elements of an attribute view from element `start`
// on (a multiple of CORNER_BLOCK), in the view's format, padding zero.
void attributeBytes(const Save& save, const View& view, size_t start, size_t count, unsigned char* into)
{
    const GltfPrimitive& p = *view.primitive;
    const Format& f = view.format;
    float block[CORNER_BLOCK * 4];
    int width = 3;
    const GltfCorner* corners = p.corners.at(start);
    switch (view.content) {
    case Content::POSITIONS: kelGltfPositions(save.model, corners, count, block); break;
    case Content::NORMALS: kelGltfNormals(save.model, save.mode, corners, count, block); break;
    case Content::TEXCOORDS:
        kelGltfTexcoords(save.model, corners, count, block);
        width = 2;
        break;
    case Content::TANGENTS:
        std::memcpy(block, &p.tangents[4 * start], count * 4 * sizeof(float));
        width = 4;
        break;
    default: kelGltfColors(save.model, corners, count, block); break;
    }
    if (f.component == GLTF_FLOAT) {
        std::memcpy(into, block, count * size_t(width) * sizeof(float));
        return;
    }
    std::memset(into, 0, count * f.stride);
    for (size_t i = 0; i < count; i++) {
        unsigned char* element = into + i * f.stride;
        const float* x = &block[i * size_t(width)];
        for (int a = 0; a < width; a++) {
            if (view.content == Content::POSITIONS) {
                const uint16_t q = quantizedPosition(*view.mesh, a, x[a]);
                std::memcpy(element + 2 * a, &q, 2);
            } else if (f.component == GLTF_BYTE) {
                const float c = std::isfinite(x[a]) ? std::min(std::max(x[a], -1.0f), 1.0f) : 0.0f;
                element[a] = static_cast<unsigned char>(int8_t(std::nearbyint(c * BYTE_UNIT)));
            } else {
                const uint16_t q = uint16_t(std::nearbyint(std::min(std::max(x[a], 0.0f), 1.0f) * SHORT_UNIT));
                std::memcpy(element + 2 * a, &q, 2);
            }
        }
    }
}

// One view encoded: indices by the index codec, normals and tangents
// through the octahedral filter, the rest as they are laid out.
void encodeView(View& view, const Save& save)
{
    if (view.content == Content::INDICES) {
        view.encoded = kelGltfEncodeIndices(view.primitive->indices, view.primitive->drawing == GLTF_TRIANGLES);
    } else if (view.content == Content::NORMALS || view.content == Content::TANGENTS) {
        const GltfPrimitive& p = *view.primitive;
        const size_t count = p.corners.size();
        std::vector<float> xyzw(4 * count, 0.0f);
        if (view.content == Content::TANGENTS) {
            std::copy(p.tangents.begin(), p.tangents.end(), xyzw.begin());
        } else {
            float block[CORNER_BLOCK * 3];
            for (size_t start = 0; start < count; start += CORNER_BLOCK) {
                const size_t n = std::min(CORNER_BLOCK, count - start);
                kelGltfNormals(save.model, save.mode, p.corners.at(start), n, block);
                for (size_t i = 0; i < n; i++)
                    std::copy(&block[3 * i], &block[3 * i] + 3, &xyzw[4 * (start + i)]);
            }
        }
        const std::vector<unsigned char> bytes = kelGltfOctahedral(xyzw.data(), count);
        view.encoded = kelGltfEncode(bytes.data(), count, view.format.stride);
        view.octahedral = true;
    } else {
        const size_t count = size_t(view.length / view.format.stride);
        std::vector<unsigned char> bytes(size_t(view.length));
        for (size_t start = 0; start < count; start += CORNER_BLOCK)
            attributeBytes(save, view, start, std::min(CORNER_BLOCK, count - start),
                           &bytes[start * view.format.stride]);
        view.encoded = kelGltfEncode(bytes.data(), count, view.format.stride);
    }
}

// EXT_meshopt_compression: every view of vertex data and indices encoded
// (side by side, a view a task) into buffer 0, which the views' bytes
// take; their places in the fallback buffer stay as laid out.
void encodeViews(Layout& layout, const Save& save)
{
    struct Encoding {
        Layout* layout;
        const Save* save;
        std::atomic<bool> outOfMemory{false};
    } encoding{&layout, &save};
    kelGltfUseIndexCodec();
    kelParallelFor(
        layout.views.size(), kelDefaultThreadCount(),
        [](void* context, size_t task, uint32_t) {
        Encoding& e = *static_cast<Encoding*>(context);
        try {
            encodeView(e.layout->views[task], *e.save);
        } catch (const std::bad_alloc&) {
            e.outOfMemory = true;
        }
        },
        &encoding);
    if (encoding.outOfMemory)
        throw std::bad_alloc();
    uint64_t at = 0;
    for (View& view : layout.views) {
        at = aligned(at);
        view.encodedOffset = at;
        at += view.encoded.size();
    }
    layout.fallbackLength = aligned(layout.length);
    layout.length = at;
}

void putIndices(KelSafeFile* file, const GltfPrimitive& p)
{
    // The indices are held as 32-bit values, so the wide form goes out in one piece without
    // conversion.
    if (!shortIndices(p)) {
        kelSafeWrite(file, reinterpret_cast<const char*>(p.indices.data()), p.indices.size() * 4);
        return;
    }
    // Narrowing goes through a fixed block on the stack, 4096 * 2 = 8192 bytes, rather than a
    // second copy of all indices. The cast loses nothing as long as each index is below the corner
    // count that shortIndices tested.
    uint16_t block[CORNER_BLOCK];
    for (size_t start = 0; start < p.indices.size(); start += CORNER_BLOCK) {
        const size_t count = std::min(CORNER_BLOCK, p.indices.size() - start);
        for (size_t i = 0; i < count; i++)
            block[i] = uint16_t(p.indices[start + i]);
        kelSafeWrite(file, reinterpret_cast<const char*>(block), count * 2);
    }
}

// A vertex attribute, converted a block of corners at a time.
void putAttribute(KelSafeFile* file, const Save& save, const View& view)
{
    const GltfPrimitive& p = *view.primitive;
    if (view.content == Content::TANGENTS && view.format.component == GLTF_FLOAT) {
        kelSafeWrite(file, reinterpret_cast<const char*>(p.tangents.data()), p.tangents.size() * sizeof(float));
        return;
    }
    unsigned char block[CORNER_BLOCK * WIDEST_ELEMENT];
    for (size_t start = 0; start < p.corners.size(); start += CORNER_BLOCK) {
        const size_t count = std::min(CORNER_BLOCK, p.corners.size() - start);
        attributeBytes(save, view, start, count, block);
        kelSafeWrite(file, reinterpret_cast<const char*>(block), count * view.format.stride);
    }
}

// The buffer's bytes, view after view, each padded to the next one's start;
// compressed views give their encoded bytes.
void putBuffer(KelSafeFile* file, const Save& save)
{
    uint64_t at = 0;
    for (const View& view : save.layout.views) {
        const bool compressed = save.shipping.compress && view.content != Content::IMAGE;
        const uint64_t offset = compressed ? view.encodedOffset : view.offset;
        putZeros(file, offset - at);
        if (compressed)
            kelSafeWrite(file, reinterpret_cast<const char*>(view.encoded.data()), view.encoded.size());
        else if (view.content == Content::INDICES)
            putIndices(file, *view.primitive);
        else if (view.content == Content::IMAGE)
            kelSafeWrite(file, reinterpret_cast<const char*>(save.images.images[view.image].bytes.data()),
                         save.images.images[view.image].bytes.size());
        else
            putAttribute(file, save, view);
        at = offset + (compressed ? view.encoded.size() : view.length);
    }
    putZeros(file, save.layout.length - at);
}

// Why the save failed, reported once.
struct Failure {
    // Meaningful once a writer has returned something other than KEL_OK. The path is a copy, so it
    // outlives the FileSet that failed, and `error` is an errno value, or 0 when a GLB is too
    // large.
    KelResult result = KEL_OK;
    std::string path;
    int error = 0;
};

KelResult failOpen(Failure* failure, const std::string& path, int error)
{
    *failure = Failure{KEL_ERROR_OPEN, path, error};
    return KEL_ERROR_OPEN;
}

KelResult failWrite(Failure* failure, const std::string& path, int error)
{
    *failure = Failure{KEL_ERROR_WRITE, path, error};
    return KEL_ERROR_WRITE;
}

// The files of one save, opened and written in order and committed
// together: the JSON or GLB file last, so that it never names a file that
// is not yet in place.
class FileSet {
public:
    explicit FileSet(Progress* progress) : progress_(progress) {}

    // Runs on every way out, early returns and exceptions included, so a save that stops halfway
    // leaves no temporary files. After a commit it merely releases what the files still hold.
    ~FileSet()
    {
        for (KelSafeFile& f : files_)
            kelSafeDiscard(&f);
    }

    KelSafeFile* open(const std::string& path, Failure* failure)
    {
        files_.emplace_back();
        paths_.push_back(path);
        if (!kelSafeOpen(&files_.back(), path.c_str())) {
            failOpen(failure, path, files_.back().error);
            return nullptr;
        }
        if (progress_->call)
            kelSafeWatch(&files_.back(), tick, this);
        return &files_.back();
    }

    // The bytes of all files handed to the system so far.
    uint64_t written() const
    {
        uint64_t bytes = 0;
        for (const KelSafeFile& f : files_)
            bytes += f.flushed;
        return bytes;
    }

    // The last word the caller has, once every file is complete and
    // synced, before they take the old ones' place.
    bool complete() { return tellProgress(*progress_, progress_->total); }

    KelResult close(KelSafeFile* file, Failure* failure)
    {
        // Takes a pointer that open of this same set returned; its position finds the path for the
        // message. A failed write earlier on also surfaces here, because kelSafeWrite keeps the
        // first error and kelSafeClose returns false for it.
        const size_t i = size_t(file - files_.data());
        return kelSafeClose(file) ? KEL_OK : failWrite(failure, paths_[i], file->error);
    }

    // Needs at least one file, and every file closed successfully. For main, buffer and one image,
    // files 0, 1 and 2, the order handed over is 1, 2, 0.
    KelResult commit(Failure* failure)
    {
        std::vector<KelSafeFile*> order;
        for (size_t i = 1; i < files_.size(); i++)
            order.push_back(&files_[i]);
        order.push_back(&files_[0]);
        const size_t failed = kelSafeCommit(order.data(), order.size());
        if (failed == order.size())
            return KEL_OK;
        // The index returned counts in `order`, so it is turned back into a position in `files_`:
        // in the example above, a failure at 2 is file 0, the main one. If a folder could not be
        // synced, this reports a failure although the new files are already in place.
        const size_t i = size_t(order[failed] - files_.data());
        return failWrite(failure, paths_[i], files_[i].error);
    }

    void reserve(size_t count) { files_.reserve(count); }

private:
    static int tick(void* context)
    {
        FileSet* set = static_cast<FileSet*>(context);
        return tellProgress(*set->progress_, set->written()) ? 0 : 1;
    }

    Progress* progress_;
    std::vector<KelSafeFile> files_;  // the main file first
    std::vector<std::string> paths_;
};

KelResult writeGlb(const Save& save, const std::string& json, Failure* failure)
{
    const uint64_t jsonLength = aligned(json.size());
    const uint64_t total = GLB_HEADER_BYTES + GLB_CHUNK_HEADER_BYTES + jsonLength + GLB_CHUNK_HEADER_BYTES +
                           save.layout.length;
    if (total > GLB_MAX_BYTES) {
        *failure = Failure{KEL_ERROR_LIMIT, save.filename, 0};
        return KEL_ERROR_LIMIT;
    }
    save.progress->total = total;
    if (!tellProgress(*save.progress, 0))
        return KEL_ERROR_CANCELLED;
    FileSet files(save.progress);
    files.reserve(1);
    KelSafeFile* file = files.open(save.filename, failure);
    if (!file)
        return KEL_ERROR_OPEN;
    putLittleEndian(file, GLB_MAGIC);
    putLittleEndian(file, GLB_VERSION);
    putLittleEndian(file, uint32_t(total));
    putLittleEndian(file, uint32_t(jsonLength));
    putLittleEndian(file, GLB_CHUNK_JSON);
    kelSafeWrite(file, json.data(), json.size());
    kelSafeWrite(file, "   ", size_t(jsonLength - json.size()));
    putLittleEndian(file, uint32_t(save.layout.length));
    putLittleEndian(file, GLB_CHUNK_BIN);
    putBuffer(file, save);
    const KelResult result = files.close(file, failure);
    if (result != KEL_OK)
        return result;
    return files.complete() ? files.commit(failure) : KEL_ERROR_CANCELLED;
}

KelResult writeGltf(const Save& save, const std::string& json, Failure* failure)
{
    save.progress->total = json.size() + save.layout.length;
    for (const GltfImage& image : save.images.images)
        save.progress->total += image.bytes.size();
    if (!tellProgress(*save.progress, 0))
        return KEL_ERROR_CANCELLED;
    FileSet files(save.progress);
    files.reserve(2 + save.imageNames.size());
    KelSafeFile* main = files.open(save.filename, failure);
    if (!main)
        return KEL_ERROR_OPEN;
    kelSafeWrite(main, json.data(), json.size());
    KelResult result = files.close(main, failure);
    KelSafeFile* buffer = result == KEL_OK ? files.open(besideFile(save.filename, save.bufferName), failure) : nullptr;
    if (result == KEL_OK && !buffer)
        return KEL_ERROR_OPEN;
    if (result == KEL_OK) {
        putBuffer(buffer, save);
        result = files.close(buffer, failure);
    }
    for (size_t i = 0; i < save.imageNames.size() && result == KEL_OK; i++) {
        KelSafeFile* image = files.open(besideFile(save.filename, save.imageNames[i]), failure);
        if (!image)
            return KEL_ERROR_OPEN;
        const std::vector<unsigned char>& bytes = save.images.images[i].bytes;
        kelSafeWrite(image, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        result = files.close(image, failure);
    }
    if (result != KEL_OK)
        return result;
    return files.complete() ? files.commit(failure) : KEL_ERROR_CANCELLED;
}

// .gltf: the names of the buffer and images beside the JSON file, after
// its own name without ".gltf": "ship.bin", "ship_0.png", ...
void nameSiblings(Save& save)
{
    const char* slash = std::strrchr(save.filename, '/');
    std::string stem(slash ? slash + 1 : save.filename);
    if (stem.size() > 5 && strcasecmp(stem.c_str() + stem.size() - 5, ".gltf") == 0)
        stem.resize(stem.size() - 5);
    stem = kelside::stem(stem);
    save.bufferName = kelside::bufferName(stem);
    for (size_t i = 0; i < save.images.images.size(); i++) {
        const bool png = std::strcmp(save.images.images[i].mimeType, "image/png") == 0;
        save.imageNames.push_back(kelside::imageName(stem, i, png));
    }
}

void report(const KelReport& report, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report(const KelReport& report, const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    // The arguments are walked twice, once to measure and once to print, and a va_list that
    // vsnprintf has used cannot be used again. The copy has to be taken before the first call.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(size_t(length), '\0');
    // The extra byte is the terminating zero, which falls on the one the string already keeps
    // after its text.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    va_end(args);
    kelReportLine(report, KEL_SEVERITY_ERROR, text.c_str());
}

// Where materials are written, every index a primitive takes its material
// from: each triangle's own under KEL_FACE_MATERIALS, else its group's, and
// every line's and point set's.
bool materialsWithin(const Save& save)
{
    if (!(save.mode & (KEL_MATERIAL | KEL_COLOR)) || !save.model->materials)
        return true;
    const bool own = (save.mode & KEL_FACE_MATERIALS) != 0;
    KelBadMaterial bad{};
    if (kelCheckMaterials(save.model, KelMaterialUses{own, !own, true}, &bad))
        return true;
    const std::string text = kelBadMaterialMessage(bad, save.filename, kelmsg::gltfBadMaterial,
                                                   kelmsg::gltfBadGroupMaterial);
    kelReportLine(save.report, KEL_SEVERITY_ERROR, text.c_str());
    return false;
}

bool finite(const float* values, int count)
{
    for (int i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Every position and texture coordinate a primitive writes is a finite
// number: glTF allows no other in an accessor (nor in POSITION's min and
// max), and a file a viewer refuses must not be written as a success.
// Normals and colours need no check: a normal without a direction gets
// its triangle's, and a colour is clamped.
bool valuesFinite(const Save& save)
{
    const KelModel* model = save.model;
    for (const GltfMesh& mesh : save.meshes)
        for (const GltfPrimitive& p : mesh.primitives)
            for (size_t i = 0; i < p.corners.size(); i++) {
                const GltfCorner& c = p.corners[i];
                const bool position = finite(&model->vertices[3 * size_t(c.vertex)], 3);
                if (position && (!p.texcoords || finite(&model->texcoords[2 * size_t(c.texcoord)], 2)))
                    continue;
                report(save.report, kelmsg::gltfNotFinite, save.filename, position ? "texture coordinate" : "vertex",
                       position ? c.texcoord : c.vertex);
                return false;
            }
    return true;
}

// Gathers what the files hold: meshes, materials, images and the layout.
KelResult gather(Save& save, bool anywhere)
{
    GltfBadIndex bad{};
    if (!kelBuildGltfMeshes(GltfGeometry{save.model, save.mode}, &save.meshes, &bad)) {
        report(save.report, kelmsg::gltfBadIndex, save.filename, bad.kind, bad.element);
        return KEL_ERROR_INPUT;
    }
    if (!materialsWithin(save) || !valuesFinite(save))
        return KEL_ERROR_INPUT;
    if (save.shipping.simplify)
        kelGltfSimplify(save.model, save.shipping, &save.meshes);
    if (save.shipping.optimize)
        kelGltfOptimize(save.model, save.shipping.compress, &save.meshes);
    kelGltfImagesInit(&save.images, save.model, anywhere, save.report);
    kelGltfGatherMaterials(save.model, save.mode, save.meshes, &save.images, &save.materials);
    kelGltfTangents(save.model, save.mode, &save.meshes, save.materials.normalTexture);
    if (save.shipping.quantize)
        kelGltfQuantizeMeshes(&save.meshes);
    if (!save.binary)
        nameSiblings(save);
    save.layout = layOut(save);
    return KEL_OK;
}

KelResult saveGltf(Save& save, bool anywhere)
{
    KelResult result = gather(save, anywhere);
    if (result != KEL_OK)
        return result;
    const std::string json = describe(save);
    Failure failure;
    result = save.binary ? writeGlb(save, json, &failure) : writeGltf(save, json, &failure);
    // A write stopped by the callback failed with ECANCELED.
    if (save.progress->cancelled)
        result = KEL_ERROR_CANCELLED;
    if (result == KEL_ERROR_CANCELLED)
        report(save.report, kelmsg::gltfCancelled, save.filename);
    else if (result == KEL_ERROR_LIMIT)
        report(save.report, kelmsg::gltfTooLarge, save.filename, (unsigned long long)GLB_MAX_BYTES);
    else if (result != KEL_OK)
        report(save.report, result == KEL_ERROR_OPEN ? kelmsg::gltfOpen : kelmsg::gltfFailed, failure.path.c_str(),
               std::strerror(failure.error));
    return result;
}

}  // namespace

KelResult kelSaveGLTF(const KelModel* model, const char* filename, uint32_t mode, const KelGLTFOptions* options)
{
    KEL_ASSERT(model);
    const KelGLTFOptions defaults{};
    if (!options)
        options = &defaults;
    Save save{};
    save.model = model;
    save.report = KelReport{options->message, options->user, stderr};
    save.filename = filename ? filename : "";
    save.binary = endsWithGlb(save.filename);
    Progress progress;
    progress.call = options->progress;
    progress.user = options->user;
    save.progress = &progress;
    if (!model->vertices || model->vertexcount == 0) {
        report(save.report, kelmsg::gltfNoPositions, save.filename);
        return KEL_ERROR_INPUT;
    }
    save.mode = kelCheckMode(model, mode, kelmsg::gltfModeWarnings, save.report);
    const uint32_t flags = options->flags;
    save.shipping.optimize = (flags & KEL_GLTF_OPTIMIZE) != 0;
    save.shipping.compress = (flags & KEL_GLTF_COMPRESS) != 0;
    save.shipping.quantize = (flags & (KEL_GLTF_QUANTIZE | KEL_GLTF_COMPRESS)) != 0;
    save.shipping.simplify = (flags & KEL_GLTF_SIMPLIFY) != 0;
    if (save.shipping.simplify) {
        const float ratio = options->simplifyratio, error = options->simplifyerror;
        if (!(ratio > 0.0f && ratio <= 1.0f) || !(error >= 0.0f && std::isfinite(error))) {
            report(save.report, kelmsg::gltfSimplifyRange, save.filename);
            return KEL_ERROR_INPUT;
        }
        save.shipping.simplifyRatio = ratio;
        save.shipping.simplifyError = error > 0.0f ? error : KEL_GLTF_SIMPLIFY_ERROR;
    }
    try {
        return saveGltf(save, (options->flags & KEL_GLTF_ANY_FOLDER) != 0);
    } catch (const std::bad_alloc&) {
        report(save.report, kelmsg::gltfMemory, save.filename);
        return KEL_ERROR_MEMORY;
    }
}
