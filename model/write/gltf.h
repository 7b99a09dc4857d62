// The glTF writer's pieces, shared by the files of kelSaveGLTF: the meshes
// built from a model (gltf_meshes.cpp), the images its materials name
// (gltf_images.cpp), the materials (gltf_materials.cpp) and the JSON text
// they are written into (json_writer.h). save_gltf.cpp lays them out in one
// buffer and writes the files.
#pragma once

#include "json_writer.h"
#include "kel.h"
#include "modes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelwrite {

// glTF's drawing modes and component types, as its JSON numbers them.
inline constexpr int GLTF_POINTS = 0;
inline constexpr int GLTF_LINES = 1;
inline constexpr int GLTF_TRIANGLES = 4;
inline constexpr int GLTF_BYTE = 5120;
inline constexpr int GLTF_UNSIGNED_SHORT = 5123;
inline constexpr int GLTF_UNSIGNED_INT = 5125;
inline constexpr int GLTF_FLOAT = 5126;

// The most vertices a primitive indexes with 16 bits: 65535 is the value
// that restarts a strip, which glTF forbids in an index.
inline constexpr uint32_t GLTF_SHORT_INDEX_VERTICES = 65534;

// The normal of a corner: an index into the model's normals (or facet
// normals under KEL_FLAT), or, with this bit set, the triangle whose own
// plane gives the normal, where the corner has none or its normal has no
// direction (zero or not a number).
inline constexpr uint64_t GLTF_FACE_NORMAL = uint64_t(1) << 32;

// One glTF vertex: the corners that share these indices become it.
struct GltfCorner {
    uint32_t vertex;    // into vertices (and colors)
    uint32_t texcoord;  // into texcoords, 0 for none
    uint64_t normal;    // as above; 0 where the primitive has no normals
};

// An array that grows a block at a time once it is large, so that it
// never holds a second copy of what it has: a primitive's vertices are not
// known in number until its corners are joined. The first block grows as
// a vector does, up to BLOCK elements; later blocks hold BLOCK each.
template <typename T>
class GltfBlocks {
public:
    static constexpr size_t BLOCK = size_t(1) << 16;

    size_t size() const { return size_; }
    T& operator[](size_t i) { return blocks_[i / BLOCK][i % BLOCK]; }
    const T& operator[](size_t i) const { return blocks_[i / BLOCK][i % BLOCK]; }
    // Elements i onwards lie together up to the end of i's block (a
    // multiple of BLOCK).
    const T* at(size_t i) const { return &blocks_[i / BLOCK][i % BLOCK]; }

    void push_back(const T& value)
    {
        if (blocks_.empty() || blocks_.back().size() == BLOCK) {
            blocks_.emplace_back();
            if (blocks_.size() > 1)
                blocks_.back().reserve(BLOCK);
        }
        blocks_.back().push_back(value);
        size_++;
    }

    void clear()
    {
        blocks_.clear();
        size_ = 0;
    }

private:
    std::vector<std::vector<T>> blocks_;
    size_t size_ = 0;
};

// One primitive: its vertices in order of first use and the indices that
// draw them.
struct GltfPrimitive {
    int drawing;        // GLTF_TRIANGLES, GLTF_LINES or GLTF_POINTS
    uint32_t material;  // the model's material index (0 without materials)
    bool normals;       // has NORMAL
    bool texcoords;     // has TEXCOORD_0
    bool colors;        // has COLOR_0
    GltfBlocks<GltfCorner> corners;
    std::vector<uint32_t> indices;
    std::vector<float> tangents;  // four per vertex where the material has a
                                  // normal texture, otherwise empty
    float min[3];                 // of the positions written
    float max[3];
};

// One node with its mesh. Where its positions are quantized, the node's
// transform (offset, then one scale on every axis) gives them back.
struct GltfMesh {
    std::string name;
    std::vector<GltfPrimitive> primitives;
    bool quantized = false;
    float offset[3] = {0, 0, 0};
    float scale = 1;
};

// What the meshoptimizer steps of a save do (KEL_GLTF_* of the options).
struct GltfShipping {
    bool optimize = false;
    bool quantize = false;
    bool compress = false;
    bool simplify = false;
    float simplifyRatio = 1;
    float simplifyError = KEL_GLTF_SIMPLIFY_ERROR;
};

// Simplifies every triangle primitive (meshopt_simplify, its border locked,
// its seams kept as meshoptimizer keeps them) and drops the vertices no
// triangle uses any longer.
void kelGltfSimplify(const KelModel* model, const GltfShipping& shipping, std::vector<GltfMesh>* meshes);

// Orders every triangle primitive's triangles for the vertex cache, then
// for overdraw, and its vertices in the order the triangles first use them.
// forCompression: in meshoptimizer's strip order for the cache instead,
// without the overdraw step, which compresses best.
void kelGltfOptimize(const KelModel* model, bool forCompression, std::vector<GltfMesh>* meshes);

// Chooses each mesh's quantization grid: the box of its positions, cut
// into 2^GLTF_POSITION_BITS - 1 steps along its longest side. A mesh
// whose positions are not all finite keeps floats.
void kelGltfQuantizeMeshes(std::vector<GltfMesh>* meshes);

// The bits of a quantized position on each axis.
inline constexpr int GLTF_POSITION_BITS = 14;

// A view's bytes as meshoptimizer's codec encodes them for
// EXT_meshopt_compression: `count` vertex attributes of `stride` bytes, or
// indices (of triangles, or of lines and points).
std::vector<unsigned char> kelGltfEncode(const unsigned char* bytes, size_t count, size_t stride);
std::vector<unsigned char> kelGltfEncodeIndices(const std::vector<uint32_t>& indices, bool triangles);
// Chooses the index codec's version (a setting of meshoptimizer's own, for
// the whole process) before indices are encoded.
void kelGltfUseIndexCodec();

// Unit vectors (four floats each, the fourth kept) in the octahedral
// filter of EXT_meshopt_compression, four signed bytes each.
inline constexpr int GLTF_OCTAHEDRAL_BITS = 8;
std::vector<unsigned char> kelGltfOctahedral(const float* xyzw, size_t count);

// What to build meshes of: the mode after its checks.
struct GltfGeometry {
    const KelModel* model;
    uint32_t mode;
};

// Why the meshes could not be built: an index that passes its array.
struct GltfBadIndex {
    const char* kind;  // "triangle", "line" or "point set"
    uint32_t element;  // its 0-based number
};

// Builds the meshes of the model: one per object, or per group where the
// model has no objects, each with a primitive per material for its
// triangles, lines and points. False, with *bad set, when an element
// names a vertex, normal or texture coordinate that its array lacks.
bool kelBuildGltfMeshes(const GltfGeometry& geometry, std::vector<GltfMesh>* meshes, GltfBadIndex* bad);

// Sets the primitive's min and max: the bounds of its vertices' positions.
void kelGltfBounds(const KelModel* model, GltfPrimitive* primitive);

// Gives every primitive whose material `needsTangents` names tangents
// from its texture coordinates (only primitives with normals and texture
// coordinates can have them).
void kelGltfTangents(const KelModel* model, uint32_t mode, std::vector<GltfMesh>* meshes,
                     const std::vector<bool>& needsTangents);

// The vertex attributes of `count` corners as they go into the buffer:
// positions (three floats each), normals (three, unit length), texture
// coordinates (two, V flipped to glTF's top-down convention) and colours
// (three, from sRGB to linear, each within 0..1). The corners lie together
// (GltfBlocks::at, within one block).
void kelGltfPositions(const KelModel* model, const GltfCorner* corners, size_t count, float* into);
void kelGltfNormals(const KelModel* model, uint32_t mode, const GltfCorner* corners, size_t count, float* into);
void kelGltfTexcoords(const KelModel* model, const GltfCorner* corners, size_t count, float* into);
void kelGltfColors(const KelModel* model, const GltfCorner* corners, size_t count, float* into);

// An image ready to embed: its bytes as a PNG or JPEG file.
struct GltfImage {
    const char* mimeType;  // "image/png" or "image/jpeg"
    std::vector<unsigned char> bytes;
    std::string name;  // the texture name (or names) it was made of
};

// What a packed metallic-roughness image holds.
struct GltfPacked {
    int image = -1;
    bool roughness = false;  // the green channel is map_Pr
    bool metallic = false;   // the blue channel is map_Pm
};

// The images of the save, each texture file once.
struct GltfImages {
    std::string modelFolder;    // textures outside it need permission
    std::string libraryFolder;  // where texture names are relative to
    bool anywhere;              // KEL_GLTF_ANY_FOLDER
    kelcore::KelReport report;
    const KelModel* model;           // its own images come before files
    std::vector<std::string> names;  // the file names asked for, in order
    std::vector<int> found;          // the image of each name, -1 for none
    std::vector<GltfImage> images;
    std::vector<std::string> packKeys;  // the map pairs packed so far, and their images
    std::vector<GltfPacked> packs;
};

// Prepares the image table for the model's texture names.
void kelGltfImagesInit(GltfImages* images, const KelModel* model, bool anywhere, const kelcore::KelReport& report);

// The image index of the texture file `name` as a material gives it, or
// -1, after a warning through the report, when it cannot be embedded.
int kelGltfImage(GltfImages* images, const char* name);

// Whether a PNG or a JPEG file is whole: every PNG chunk with its CRC and
// the image data inflated to its size with its Adler-32; every JPEG
// marker up to EOI (image_check.cpp).
bool kelPngIsWhole(const std::vector<unsigned char>& bytes);
bool kelJpegIsWhole(const std::vector<unsigned char>& bytes);

// The image of a metallicRoughnessTexture made of map_Pr (green) and map_Pm
// (blue), each channel taken as its map's -imfchan says (luminance without
// one), red 255; a map that cannot be read stays out with its warning and
// its channel is 255. image is -1 when neither map can be read.
GltfPacked kelGltfPackedImage(GltfImages* images, const KelTextureMap* roughness, const KelTextureMap* metallic);

// A PNG file of 8-bit RGB pixels, rows from the top, made with stored
// (uncompressed) deflate blocks.
std::vector<unsigned char> kelEncodePNG(const unsigned char* rgb, uint32_t width, uint32_t height);

// The materials of the save, in the order of their glTF indices: the
// model's materials that primitives use, or the single default. A material
// with a normal texture that lines or points use is written once more
// without it, for them: a normal texture needs the normals and tangents
// that only triangles have.
struct GltfMaterials {
    struct Entry {
        uint32_t model;  // the model's material index
        bool withoutNormalTexture;
    };
    std::vector<Entry> used;
    std::vector<int> index;           // glTF index of each model material, -1 unused
    std::vector<int> plainIndex;      // of its copy without the normal texture, or -1
    std::vector<bool> normalTexture;  // by model index: has a normal texture
    std::vector<int> textures[4];     // by model index: image of the base colour,
                                      // normal, emissive and metallic-roughness
                                      // texture, or -1
    std::vector<GltfPacked> packed;   // by model index: what the last one holds
    std::vector<int> clamped;         // images drawn clamped to their edges: texture
                                      // images.size() + i is clamped[i] with sampler 0
    size_t imageCount = 0;            // the images of the save
};

// The glTF extensions a save uses, as bits.
enum GltfExtension : uint32_t {
    GLTF_EXT_QUANTIZATION = 1,       // KHR_mesh_quantization
    GLTF_EXT_MESHOPT = 2,            // EXT_meshopt_compression
    GLTF_EXT_EMISSIVE_STRENGTH = 4,  // KHR_materials_emissive_strength
    GLTF_EXT_IOR = 8,                // KHR_materials_ior
    GLTF_EXT_TEXTURE_TRANSFORM = 16  // KHR_texture_transform
};

// The glTF material of a primitive.
int kelGltfMaterialOf(const GltfMaterials& materials, const GltfPrimitive& primitive);

// Gathers the materials the meshes use and the images they need.
void kelGltfGatherMaterials(const KelModel* model, uint32_t mode, std::vector<GltfMesh>& meshes, GltfImages* images,
                            GltfMaterials* materials);

// Writes the "materials" member: the materials of `materials.used`, or the
// library's default material where the model's are not written. Texture
// i stands for image i.
// Adds the GLTF_EXT_* bits of the extensions the materials use to *extensions.
void kelGltfWriteMaterials(JsonWriter& json, const KelModel* model, uint32_t mode, const GltfMaterials& materials,
                           uint32_t* extensions);

// Writes "samplers" and "textures": one texture per image, then those of
// the images drawn clamped, with the one sampler they share.
void kelGltfWriteTextures(JsonWriter& json, const GltfMaterials& materials);

}  // namespace kelwrite
