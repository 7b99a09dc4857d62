// kelLoadGLTF and kelLoadGLTFMemory: the application's way in to the glTF
// reader. The recipe: the bytes, the container split into JSON and BIN,
// the document parsed and checked, the extensions it needs judged, its
// buffers resolved and accessors checked, then the scene walked and the
// model built from it. Every failure is one message and a result code;
// the process never ends.
#include "gltf_reader.h"

#include "internal.h"
#include "messages.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kelgltf {

namespace {

// The extensions the reader honours when a file requires them.
constexpr const char* KNOWN_EXTENSIONS[] = {
    "KHR_mesh_quantization",
    "KHR_texture_transform",
    "KHR_materials_emissive_strength",
    "KHR_materials_ior",
    "KHR_materials_pbrSpecularGlossiness",
};
// Extensions the reader knows to leave out: what they add has no place
// in a model, and a warning names it.
constexpr const char* LEFT_OUT_EXTENSIONS[] = {"KHR_lights_punctual"};

// The extensions the decoders built in honour.
constexpr const char* MESHOPT_EXTENSIONS[] = {"EXT_meshopt_compression", "KHR_meshopt_compression"};

bool listed(const char* const* names, size_t count, const std::string& name)
{
    for (size_t i = 0; i < count; i++)
        if (name == names[i])
            return true;
    return false;
}

bool honoured(const std::string& name)
{
    return listed(KNOWN_EXTENSIONS, std::size(KNOWN_EXTENSIONS), name) ||
           (meshoptBuiltIn() && listed(MESHOPT_EXTENSIONS, std::size(MESHOPT_EXTENSIONS), name)) ||
           (dracoBuiltIn() && name == "KHR_draco_mesh_compression");
}

KelResult judgeExtensions(Log& log, const Document& d)
{
    for (const std::string& name : d.extensionsRequired)
        if (!honoured(name))
            return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadRequired, log.label(), name.c_str());
    for (const std::string& name : d.extensionsUsed)
        if (!honoured(name) && !listed(LEFT_OUT_EXTENSIONS, std::size(LEFT_OUT_EXTENSIONS), name))
            log.warn(kelmsg::gltfLoadExtensionLeftOut, log.label(), name.c_str());
    const struct {
        uint32_t count;
        const char* kind;
    } leftOut[] = {{d.skins, kelmsg::gltfLoadSkins},
                   {d.animations, kelmsg::gltfLoadAnimations},
                   {d.cameras, kelmsg::gltfLoadCameras},
                   {d.lights, kelmsg::gltfLoadLights}};
    for (const auto& kind : leftOut)
        if (kind.count)
            log.warn(kelmsg::gltfLoadLeftOut, log.label(), kind.count, kind.kind);
    return KEL_OK;
}

// The library file name beside the model: its file's name without the
// extension, and ".mtl".
std::string libraryName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    if (name.empty())
        name = "model";
    return name + ".mtl";
}

// Nothing reads the bytes of the file (when the read holds them) or of
// the buffers once the meshes are built: they go before the groups' lists
// are made, which would otherwise come on top of them.
void releaseBytes(Document& document, Bytes* file)
{
    for (Buffer& buffer : document.buffers) {
        Bytes().swap(buffer.owned);
        buffer.block.reset();
        buffer.data = nullptr;
    }
    if (file)
        Bytes().swap(*file);
}

KelResult build(Log& log, const Place& place, const unsigned char* data, size_t size, const char* path, Bytes* file,
                KelModel** out)
{
    const char* json = nullptr;
    size_t jsonSize = 0;
    const unsigned char* bin = nullptr;
    size_t binSize = 0;
    Document document;
    if (splitContainer(log, data, size, &json, &jsonSize, &bin, &binSize) != KEL_OK ||
        parseDocument(log, json, jsonSize, &document) != KEL_OK || judgeExtensions(log, document) != KEL_OK ||
        resolveBuffers(log, place, bin, binSize, &document) != KEL_OK || decodeMeshoptViews(log, &document) != KEL_OK ||
        checkAccessors(log, document) != KEL_OK || decodeDracoPrimitives(log, &document) != KEL_OK)
        return log.failed();
    std::vector<Instance> instances;
    if (walkScene(log, document, &instances) != KEL_OK)
        return log.failed();
    KelModel* model = static_cast<KelModel*>(kelcore::kelTryAlloc(1, sizeof(KelModel)));
    if (!model)
        return log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
    std::memset(model, 0, sizeof *model);
    const std::string library = libraryName(path);
    bool named = (model->path = kelcore::kelTryCopy(path, std::strlen(path))) != nullptr;
    if (named && !document.materials.empty())
        named = (model->mtllib = kelcore::kelTryCopy(library.data(), library.size())) != nullptr;
    const std::string stem = library.substr(0, library.size() - 4);
    std::vector<TriangleRun> runs;
    bool built = named && buildMaterials(log, document, model, stem) == KEL_OK &&
                 buildMeshes(log, document, instances, model, &runs) == KEL_OK;
    if (built) {
        releaseBytes(document, file);
        built = buildGroups(log, model, runs) == KEL_OK;
    }
    if (!built) {
        if (!named)
            log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
        kelDestroy(model);
        return log.failed();
    }
    *out = model;
    return KEL_OK;
}

// Runs a read, with the progress before and after and out of memory
// caught wherever the records grow. `file`, where the read holds the
// bytes, is released as soon as nothing reads them.
KelResult run(Log& log, const Place& place, const unsigned char* data, size_t size, const char* path, Bytes* file,
              KelModel** model)
{
    if (!log.progress(0, size))
        return log.fail(KEL_ERROR_CANCELLED, kelmsg::gltfLoadCancelled, log.label());
    try {
        if (build(log, place, data, size, path, file, model) != KEL_OK)
            return log.failed();
    } catch (const std::bad_alloc&) {
        return log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
    }
    if (!log.progress(size, size)) {
        kelDestroy(*model);
        *model = nullptr;
        return log.fail(KEL_ERROR_CANCELLED, kelmsg::gltfLoadCancelled, log.label());
    }
    if (log.strictly() != KEL_OK) {
        kelDestroy(*model);
        *model = nullptr;
        return log.failed();
    }
    return KEL_OK;
}

Place placeOf(const char* folder, const KelLoadOptions* options)
{
    Place place;
    place.anyFolder = options && (options->flags & KEL_LOAD_ANY_FOLDER);
    if (folder) {
        place.hasFolder = true;
        place.folder = folder;
        if (!place.folder.empty() && place.folder.back() != '/')
            place.folder += '/';
    }
    return place;
}

}  // namespace

}  // namespace kelgltf

using namespace kelgltf;

KelResult kelLoadGLTF(const char* filename, const KelLoadOptions* options, KelModel** model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(filename);
    *model = nullptr;
    Log log(options, filename);
    KelResult result;
    try {
        if (options && (options->flags & KEL_LOAD_MAP)) {
            // Mapped, not copied: the file's bytes take no anonymous memory.
            const char* slash = std::strrchr(filename, '/');
            const std::string folder(filename, slash ? size_t(slash - filename) + 1 : 0);
            MappedFile mapped;
            if (mapFile(filename, &mapped)) {
                result = run(log, placeOf(folder.c_str(), options), mapped.data, mapped.size, filename, nullptr, model);
                unmapFile(&mapped);
                log.emit();
                return result;
            }
        }
        Bytes bytes;
        const char* cause = nullptr;
        if (!readWholeFile(filename, &bytes, &cause, log.threads())) {
            result = log.fail(KEL_ERROR_OPEN, kelmsg::gltfLoadOpen, filename, cause);
        } else {
            const char* slash = std::strrchr(filename, '/');
            const std::string folder(filename, slash ? size_t(slash - filename) + 1 : 0);
            result = run(log, placeOf(folder.c_str(), options), bytes.data(), bytes.size(), filename, &bytes, model);
        }
    } catch (const std::bad_alloc&) {
        result = log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, filename);
    }
    log.emit();
    return result;
}

KelResult kelLoadGLTFMemory(const void* data, size_t size, const char* folder, const KelLoadOptions* options,
                            KelModel** model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(data || size == 0);
    *model = nullptr;
    Log log(options, kelmsg::memoryLabel);
    KelResult result;
    try {
        const Place place = placeOf(folder, options);
        // The model's path places its textures where they were read from.
        const std::string path = place.hasFolder ? place.folder : std::string();
        static const unsigned char EMPTY = 0;
        result = run(log, place, size ? static_cast<const unsigned char*>(data) : &EMPTY, size, path.c_str(), nullptr,
                     model);
    } catch (const std::bad_alloc&) {
        result = log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, kelmsg::memoryLabel);
    }
    log.emit();
    return result;
}
