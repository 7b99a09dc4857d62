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
#include "safe_file.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The GLB container: its header, and the two chunks' types.
constexpr uint32_t GLB_MAGIC = 0x46546C67;  // "glTF"
constexpr uint32_t GLB_VERSION = 2;
constexpr uint32_t GLB_CHUNK_JSON = 0x4E4F534A;  // "JSON"
constexpr uint32_t GLB_CHUNK_BIN = 0x004E4942;   // "BIN\0"
constexpr uint64_t GLB_HEADER_BYTES = 12;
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

struct View {
    Content content;
    const GltfPrimitive* primitive;  // NULL for an image
    size_t image;
    uint64_t offset;
    uint64_t length;
};

// The accessors of one primitive, by number; -1 where it has none.
struct PrimitiveAccessors {
    long indices = -1, positions = -1, normals = -1, tangents = -1, texcoords = -1, colors = -1;
};

// The buffer's layout: its views in order, and the accessors of every
// primitive in mesh order.
struct Layout {
    std::vector<View> views;
    std::vector<PrimitiveAccessors> accessors;
    uint64_t length = 0;
};

// The caller's progress callback and where the save stands: `done` of
// `total` bytes of the files.
struct Progress {
    KelProgressCallback call = nullptr;  // NULL: none
    void* user = nullptr;
    uint64_t total = 0;
    bool cancelled = false;              // the callback returned non-zero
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
    bool binary;            // .glb
    KelReport report;
    std::vector<GltfMesh> meshes;
    GltfImages images;
    GltfMaterials materials;
    Layout layout;
    std::string bufferName; // .gltf: the buffer's file name beside the JSON
    std::vector<std::string> imageNames;
    Progress* progress;
};

// The path of `name` in the folder of `path`.
std::string besideFile(const char* path, const std::string& name)
{
    char* joined = kelPathBeside(path, name.c_str());
    std::string result(joined);
    std::free(joined);
    return result;
}

bool endsWithGlb(const char* name)
{
    const size_t length = std::strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, ".glb") == 0;
}

uint64_t aligned(uint64_t offset)
{
    return (offset + VIEW_ALIGNMENT - 1) / VIEW_ALIGNMENT * VIEW_ALIGNMENT;
}

bool shortIndices(const GltfPrimitive& p)
{
    return p.corners.size() <= GLTF_SHORT_INDEX_VERTICES;
}

void addView(Layout& layout, Content content, const GltfPrimitive* primitive, size_t image, uint64_t length)
{
    layout.length = aligned(layout.length);
    layout.views.push_back(View{content, primitive, image, layout.length, length});
    layout.length += length;
}

// Views and accessors go together, one accessor per view of a primitive,
// so accessor n reads view n.
Layout layOut(const Save& save)
{
    Layout layout;
    for (const GltfMesh& mesh : save.meshes)
        for (const GltfPrimitive& p : mesh.primitives) {
            PrimitiveAccessors a;
            const uint64_t vertices = p.corners.size();
            a.indices = long(layout.views.size());
            addView(layout, Content::INDICES, &p, 0, p.indices.size() * (shortIndices(p) ? 2 : 4));
            a.positions = long(layout.views.size());
            addView(layout, Content::POSITIONS, &p, 0, vertices * 12);
            if (p.normals) {
                a.normals = long(layout.views.size());
                addView(layout, Content::NORMALS, &p, 0, vertices * 12);
            }
            if (!p.tangents.empty()) {
                a.tangents = long(layout.views.size());
                addView(layout, Content::TANGENTS, &p, 0, vertices * 16);
            }
            if (p.texcoords) {
                a.texcoords = long(layout.views.size());
                addView(layout, Content::TEXCOORDS, &p, 0, vertices * 8);
            }
            if (p.colors) {
                a.colors = long(layout.views.size());
                addView(layout, Content::COLORS, &p, 0, vertices * 12);
            }
            layout.accessors.push_back(a);
        }
    if (save.binary)
        for (size_t i = 0; i < save.images.images.size(); i++)
            addView(layout, Content::IMAGE, nullptr, i, save.images.images[i].bytes.size());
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

void writeAccessor(JsonWriter& json, const View& view, size_t number)
{
    const GltfPrimitive& p = *view.primitive;
    static const char* const TYPES[] = {"SCALAR", "VEC3", "VEC3", "VEC4", "VEC2", "VEC3"};
    json.beginObject();
    json.key("bufferView");
    json.integer(number);
    json.key("componentType");
    if (view.content == Content::INDICES)
        json.integer(uint64_t(shortIndices(p) ? GLTF_UNSIGNED_SHORT : GLTF_UNSIGNED_INT));
    else
        json.integer(uint64_t(GLTF_FLOAT));
    json.key("count");
    json.integer(view.content == Content::INDICES ? p.indices.size() : p.corners.size());
    json.key("type");
    json.string(TYPES[int(view.content)]);
    if (view.content == Content::POSITIONS) {
        json.key("min");
        json.beginArray();
        for (const float x : p.min)
            json.number(x);
        json.endArray();
        json.key("max");
        json.beginArray();
        for (const float x : p.max)
            json.number(x);
        json.endArray();
    }
    json.endObject();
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
    for (const View& view : save.layout.views) {
        json.beginObject();
        json.key("buffer");
        json.integer(0);
        json.key("byteOffset");
        json.integer(view.offset);
        json.key("byteLength");
        json.integer(view.length);
        if (view.content != Content::IMAGE) {
            json.key("target");
            json.integer(uint64_t(view.content == Content::INDICES ? ELEMENT_ARRAY_BUFFER : ARRAY_BUFFER));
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
    json.endArray();
}

void writeImages(JsonWriter& json, const Save& save)
{
    if (save.images.images.empty())
        return;
    json.key("textures");
    json.beginArray();
    for (size_t i = 0; i < save.images.images.size(); i++) {
        json.beginObject();
        json.key("source");
        json.integer(i);
        json.endObject();
    }
    json.endArray();
    json.key("images");
    json.beginArray();
    size_t view = save.layout.views.size() - save.images.images.size();
    for (size_t i = 0; i < save.images.images.size(); i++) {
        json.beginObject();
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
    kelGltfWriteMaterials(json, save.model, save.mode, save.materials);
    writeImages(json, save);
    writeBuffers(json, save);
    json.endObject();
    return json.text();
}

void putLittleEndian(KelSafeFile* file, uint32_t value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    kelSafeWrite(file, reinterpret_cast<const char*>(bytes), 4);
}

void putZeros(KelSafeFile* file, uint64_t count)
{
    static const char ZEROS[VIEW_ALIGNMENT] = {};
    kelSafeWrite(file, ZEROS, size_t(count));
}

void putIndices(KelSafeFile* file, const GltfPrimitive& p)
{
    if (!shortIndices(p)) {
        kelSafeWrite(file, reinterpret_cast<const char*>(p.indices.data()), p.indices.size() * 4);
        return;
    }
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
    if (view.content == Content::TANGENTS) {
        kelSafeWrite(file, reinterpret_cast<const char*>(p.tangents.data()), p.tangents.size() * sizeof(float));
        return;
    }
    float block[CORNER_BLOCK * 3];
    for (size_t start = 0; start < p.corners.size(); start += CORNER_BLOCK) {
        const size_t count = std::min(CORNER_BLOCK, p.corners.size() - start);
        const GltfCorner* corners = p.corners.at(start);
        int width = 3;
        switch (view.content) {
        case Content::POSITIONS: kelGltfPositions(save.model, corners, count, block); break;
        case Content::NORMALS: kelGltfNormals(save.model, save.mode, corners, count, block); break;
        case Content::TEXCOORDS: kelGltfTexcoords(save.model, corners, count, block); width = 2; break;
        default: kelGltfColors(save.model, corners, count, block); break;
        }
        kelSafeWrite(file, reinterpret_cast<const char*>(block), count * size_t(width) * sizeof(float));
    }
}

// The buffer's bytes, view after view, each padded to the next one's start.
void putBuffer(KelSafeFile* file, const Save& save)
{
    uint64_t at = 0;
    for (const View& view : save.layout.views) {
        putZeros(file, view.offset - at);
        if (view.content == Content::INDICES)
            putIndices(file, *view.primitive);
        else if (view.content == Content::IMAGE)
            kelSafeWrite(file, reinterpret_cast<const char*>(save.images.images[view.image].bytes.data()),
                         save.images.images[view.image].bytes.size());
        else
            putAttribute(file, save, view);
        at = view.offset + view.length;
    }
    putZeros(file, save.layout.length - at);
}

// Why the save failed, reported once.
struct Failure {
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
        const size_t i = size_t(file - files_.data());
        return kelSafeClose(file) ? KEL_OK : failWrite(failure, paths_[i], file->error);
    }

    KelResult commit(Failure* failure)
    {
        std::vector<KelSafeFile*> order;
        for (size_t i = 1; i < files_.size(); i++)
            order.push_back(&files_[i]);
        order.push_back(&files_[0]);
        const size_t failed = kelSafeCommit(order.data(), order.size());
        if (failed == order.size())
            return KEL_OK;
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
    const uint64_t total =
        GLB_HEADER_BYTES + GLB_CHUNK_HEADER_BYTES + jsonLength + GLB_CHUNK_HEADER_BYTES + save.layout.length;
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
    save.bufferName = stem + ".bin";
    for (size_t i = 0; i < save.images.images.size(); i++) {
        const bool png = std::strcmp(save.images.images[i].mimeType, "image/png") == 0;
        save.imageNames.push_back(stem + "_" + std::to_string(i) + (png ? ".png" : ".jpg"));
    }
}

void report(const KelReport& report, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report(const KelReport& report, const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(size_t(length), '\0');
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
    const std::string text =
        kelBadMaterialMessage(bad, save.filename, kelmsg::gltfBadMaterial, kelmsg::gltfBadGroupMaterial);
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
                report(save.report, kelmsg::gltfNotFinite, save.filename,
                       position ? "texture coordinate" : "vertex", position ? c.texcoord : c.vertex);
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
    kelGltfImagesInit(&save.images, save.model, anywhere, save.report);
    kelGltfGatherMaterials(save.model, save.mode, save.meshes, &save.images, &save.materials);
    kelGltfTangents(save.model, save.mode, &save.meshes, save.materials.normalTexture);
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
        report(save.report, result == KEL_ERROR_OPEN ? kelmsg::gltfOpen : kelmsg::gltfFailed,
               failure.path.c_str(), std::strerror(failure.error));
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
    try {
        return saveGltf(save, (options->flags & KEL_GLTF_ANY_FOLDER) != 0);
    } catch (const std::bad_alloc&) {
        report(save.report, kelmsg::gltfMemory, save.filename);
        return KEL_ERROR_MEMORY;
    }
}
