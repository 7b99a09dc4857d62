// What the glTF reader's pieces share while one read runs: the document's
// records as its JSON gives them (document.cpp), the bytes of its buffers
// (buffers.cpp), the read's messages and limits (log.cpp), and the steps
// that turn them into a model: accessors (accessors.cpp), the scene's
// nodes in world space (nodes.cpp), meshes (meshes.cpp) and materials
// (materials.cpp). load_gltf.cpp holds the recipe.
#pragma once

#include "kel.h"
#include "uri.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelgltf {

// Bytes that a resize leaves as they are instead of zeroing them first:
// a file's bytes and decoded data are written over whole at once.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Bytes = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

// A block of the readers' allocation (kelTryAlloc), which a model's array
// may take over: freed with free().
struct FreeBlock {
    void operator()(unsigned char* block) const noexcept { std::free(block); }
};
using Block = std::unique_ptr<unsigned char, FreeBlock>;

// glTF's numbers for its drawing modes, component types and wrap modes.
inline constexpr int MODE_POINTS = 0;
inline constexpr int MODE_LINES = 1;
inline constexpr int MODE_LINE_LOOP = 2;
inline constexpr int MODE_LINE_STRIP = 3;
inline constexpr int MODE_TRIANGLES = 4;
inline constexpr int MODE_TRIANGLE_STRIP = 5;
inline constexpr int MODE_TRIANGLE_FAN = 6;
inline constexpr int BYTE = 5120;
inline constexpr int UNSIGNED_BYTE = 5121;
inline constexpr int SHORT = 5122;
inline constexpr int UNSIGNED_SHORT = 5123;
inline constexpr int UNSIGNED_INT = 5125;
inline constexpr int FLOAT = 5126;
inline constexpr int CLAMP_TO_EDGE = 33071;

// Limits of one read. The JSON's counts are checked against them before
// anything is sized by them.
inline constexpr uint32_t MAX_COUNT = 4294967294u;              // elements of any kind in the model
inline constexpr uint64_t MAX_NODE_VISITS = uint64_t(1) << 24;  // nodes reached, instances included
inline constexpr uint32_t MAX_NODE_DEPTH = 4096;                // nodes between a root and a leaf

inline constexpr int64_t NONE = -1;

// A view compressed by EXT_meshopt_compression (or KHR_meshopt_compression):
// where its compressed bytes lie and how they decode.
enum MeshoptMode { MESHOPT_NONE, MESHOPT_ATTRIBUTES, MESHOPT_TRIANGLES, MESHOPT_INDICES };
enum MeshoptFilter { FILTER_NONE, FILTER_OCTAHEDRAL, FILTER_QUATERNION, FILTER_EXPONENTIAL };

struct Meshopt {
    MeshoptMode mode = MESHOPT_NONE;
    MeshoptFilter filter = FILTER_NONE;
    uint32_t buffer = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t stride = 0;
    uint64_t count = 0;
};

struct BufferView {
    uint32_t buffer = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint32_t stride = 0;  // 0: tightly packed
    Meshopt meshopt;      // its compressed form, where it has one
};

struct Accessor {
    int64_t view = NONE;  // NONE: zeros (or only its sparse values)
    uint64_t offset = 0;
    int componentType = 0;
    bool normalized = false;
    uint64_t count = 0;
    int components = 0;  // 1 (SCALAR) .. 4 (VEC4); 9 and 16 for the matrices
    // Sparse substitution: `sparseCount` indices and values.
    uint64_t sparseCount = 0;
    int64_t sparseIndexView = NONE;
    uint64_t sparseIndexOffset = 0;
    int sparseIndexType = 0;
    int64_t sparseValueView = NONE;
    uint64_t sparseValueOffset = 0;
};

struct Primitive {
    int64_t position = NONE;
    int64_t normal = NONE;
    int64_t texcoord = NONE;
    int64_t color = NONE;
    int64_t indices = NONE;
    int64_t material = NONE;
    int mode = MODE_TRIANGLES;
    bool morphTargets = false;
    std::string compression;  // the extension that compresses it, or empty
    // KHR_draco_mesh_compression: the view of its bytes and the ids of
    // POSITION, NORMAL, TEXCOORD_0 and COLOR_0 in them (NONE: not there).
    int64_t dracoView = NONE;
    int64_t dracoIds[4] = {NONE, NONE, NONE, NONE};
};

struct Mesh {
    std::string name;
    std::vector<Primitive> primitives;
};

struct Node {
    std::string name;
    int64_t mesh = NONE;
    std::vector<uint32_t> children;
    double matrix[16];  // local transform, column-major
};

// A material's reference to a texture, with its KHR_texture_transform.
struct TextureRef {
    int64_t texture = NONE;
    double scale = 1.0;  // normalTexture.scale
    bool transformed = false;
    double offset[2] = {0.0, 0.0};
    double uvScale[2] = {1.0, 1.0};
    double rotation = 0.0;  // no MTL option holds it
    int64_t texCoord = 0;   // the set of texture coordinates; only 0 is read
};

enum AlphaMode { ALPHA_OPAQUE, ALPHA_MASK, ALPHA_BLEND };

struct Material {
    bool named = false;  // a "name" given, even an empty one
    std::string name;
    double baseColour[4] = {1.0, 1.0, 1.0, 1.0};
    TextureRef baseTexture;
    double metallic = 1.0;
    double roughness = 1.0;
    TextureRef metallicRoughnessTexture;
    TextureRef normalTexture;
    bool hasEmissive = false;
    double emissive[3] = {0.0, 0.0, 0.0};
    TextureRef emissiveTexture;
    double emissiveStrength = 1.0;
    AlphaMode alphaMode = ALPHA_OPAQUE;
    double alphaCutoff = 0.5;
    bool occlusion = false;  // an occlusionTexture, which no MTL map holds
    bool hasIor = false;
    double ior = 1.5;
    // KHR_materials_pbrSpecularGlossiness
    bool specularGlossiness = false;
    double diffuse[4] = {1.0, 1.0, 1.0, 1.0};
    double specular[3] = {1.0, 1.0, 1.0};
    double glossiness = 1.0;
    TextureRef diffuseTexture;
    TextureRef specularGlossinessTexture;
};

struct Texture {
    int64_t source = NONE;
    int64_t sampler = NONE;
};

struct Image {
    std::string uri;  // as written, empty when it has none
    int64_t view = NONE;
    std::string name;
    std::string mimeType;
};

struct Sampler {
    bool clamp = false;  // both wraps CLAMP_TO_EDGE
};

struct Buffer {
    std::string uri;
    uint64_t length = 0;
    bool fallback = false;  // a meshopt fallback: no bytes, its views decode
    bool decoded = false;   // one compressed view's decoded bytes, its own alone
    // Its bytes once resolved: in the GLB's BIN chunk, in `owned`, in
    // `block` (a decoded index stream, which may become the model's
    // triangle array: meshes.cpp), or none.
    const unsigned char* data = nullptr;
    Bytes owned;
    Block block;
};

// The document: every array of the JSON that the reader uses.
struct Document {
    std::vector<Buffer> buffers;
    std::vector<BufferView> views;
    std::vector<Accessor> accessors;
    std::vector<Mesh> meshes;
    std::vector<Node> nodes;
    std::vector<std::vector<uint32_t>> scenes;
    int64_t scene = NONE;
    std::vector<Material> materials;
    std::vector<Texture> textures;
    std::vector<Image> images;
    std::vector<Sampler> samplers;
    std::vector<std::string> extensionsUsed;
    std::vector<std::string> extensionsRequired;
    // What the model has no place for, counted for one warning each.
    uint32_t skins = 0;
    uint32_t animations = 0;
    uint32_t cameras = 0;
    uint32_t lights = 0;
    uint32_t morphTargets = 0;
};

// The messages and the outcome of one read.
class Log {
public:
    Log(const KelLoadOptions* options, const char* label) : options_(options), label_(label) {}
    const char* label() const { return label_; }
    // One warning, given once however often the same one is met.
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The read's one failure; returns `result` so that a step can return it.
    KelResult fail(KelResult result, const char* format, ...) __attribute__((format(printf, 3, 4)));
    KelResult failed() const { return result_; }
    // Under KEL_LOAD_STRICT, a read that warned fails with its first
    // warning, worded as a failure (KEL_ERROR_PARSE); else KEL_OK.
    KelResult strictly();
    // Hands the collected messages to the callback (or standard error).
    void emit() const;
    bool progress(uint64_t done, uint64_t total) const;
    // The most threads the read's model is built with: options->threads,
    // or every core the process may run on for 0.
    uint32_t threads() const;

private:
    const KelLoadOptions* options_;
    const char* label_;
    std::vector<std::string> lines_;
    KelResult result_ = KEL_OK;
};

// Where external files are looked for: the folder of the file, with its
// '/', or none (a read from memory without a folder).
struct Place {
    bool hasFolder = false;
    std::string folder;
    bool anyFolder = false;  // KEL_LOAD_ANY_FOLDER
};

// A regular file of more than 0 bytes mapped into memory, read only.
struct MappedFile {
    const unsigned char* data = nullptr;
    size_t size = 0;
};
// Maps `path`; false (nothing to release) for any other kind of file, an
// empty one, or one that cannot be opened or mapped, which is then read
// the ordinary way (and fails there with its cause).
bool mapFile(const char* path, MappedFile* mapped);
void unmapFile(MappedFile* mapped);

// Reads a whole regular file, a large one in slices on up to `threads`
// threads; false with errno's cause in *cause.
bool readWholeFile(const char* path, Bytes* bytes, const char** cause, uint32_t threads);

// Splits a GLB container, or takes JSON text: the JSON and the BIN chunk
// (null when there is none).
KelResult splitContainer(Log& log, const unsigned char* data, size_t size, const char** json, size_t* jsonSize,
                         const unsigned char** bin, size_t* binSize);

// Parses the JSON into the document's records and checks every index
// between them.
KelResult parseDocument(Log& log, const char* json, size_t size, Document* document);

// The bytes of every buffer: the BIN chunk, data: URIs, files under the place.
KelResult resolveBuffers(Log& log, const Place& place, const unsigned char* bin, size_t binSize, Document* document);

// The decoders built into this library, and the extensions they read.
bool meshoptBuiltIn();
bool dracoBuiltIn();

// Decodes every primitive compressed by KHR_draco_mesh_compression into
// plain accessors of its own, which the primitive then names.
KelResult decodeDracoPrimitives(Log& log, Document* document);

// Decodes every view compressed by a meshopt extension into bytes of its
// own, and points the view at them.
KelResult decodeMeshoptViews(Log& log, Document* document);

// The bytes of a base64 data: URI; false when it does not decode.
bool decodeDataUri(const std::string& uri, Bytes* out);

// Whether a URI's path (percent-decoded: uri.h) stays inside the folder.
bool staysInside(const std::string& path);
bool isDataUri(const std::string& uri);

// Checks that every accessor lies inside its buffer views and buffers.
KelResult checkAccessors(Log& log, const Document& document);

// Reads element `i` of an accessor as floats (normalised integers scaled
// to their range, others converted), `components` of them.
class AccessorReader {
public:
    AccessorReader(const Document& document, const Accessor& accessor);
    void read(uint64_t i, float* out) const;
    uint32_t readIndex(uint64_t i) const;
    // Element 0's bytes (null without a view) and the step between
    // elements; whether sparse values replace some.
    const unsigned char* base() const { return base_; }
    size_t stride() const { return stride_; }
    bool sparse() const { return !sparse_.empty(); }

private:
    const Accessor& accessor_;
    const unsigned char* base_ = nullptr;
    size_t stride_ = 0;
    // Sparse elements, sorted by index, with the position of their value.
    std::vector<std::pair<uint64_t, uint64_t>> sparse_;
    const unsigned char* sparseValues_ = nullptr;
    float readAt(const unsigned char* element, int component) const;
};

size_t componentSize(int componentType);

// A node of the scene in world space: its mesh and matrix (column-major),
// in the order of a depth-first walk.
struct Instance {
    uint32_t node;
    uint32_t mesh;
    double world[16];
};
KelResult walkScene(Log& log, const Document& document, std::vector<Instance>* instances);

// Triangles of one material in a row of the model's array, as one
// primitive makes them.
struct TriangleRun {
    uint32_t first;
    uint32_t count;
    uint32_t material;
};

// Builds the model's arrays from the instances, and the runs of its
// triangles in order. The bytes of each decoded compressed view are
// released once the last accessor over it is read.
KelResult buildMeshes(Log& log, Document& document, const std::vector<Instance>& instances, KelModel* model,
                      std::vector<TriangleRun>* runs);

// The model's groups: one per object and material of its triangles, from
// the runs buildMeshes gave.
KelResult buildGroups(Log& log, KelModel* model, const std::vector<TriangleRun>& runs);

// The model's materials: "default" first, then the document's; the images
// the file embeds that they use, named after `stem` where they have no
// name of their own.
KelResult buildMaterials(Log& log, const Document& document, KelModel* model, const std::string& stem);

}  // namespace kelgltf
