// The model's materials from the document's: the inverse of kelSaveGLTF's
// table (kel.h), with what the table cannot write back: the emissive
// strength, the index of refraction, texture transforms as -o and -s,
// the metallic-roughness texture as map_Pm and map_Pr on its channels, a
// clamping sampler as -clamp on, and specular-glossiness materials.
#include "gltf_reader.h"

#include "internal.h"
#include "messages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

namespace kelgltf {

namespace {

// The library's shininess runs 0..128 for MTL's 0..1000.
constexpr double GL_SHININESS_RANGE = 128.0;

bool setString(char** field, const std::string& text)
{
    std::free(*field);
    *field = kelcore::kelTryCopy(text.data(), text.size());
    return *field != nullptr;
}

// A file name's extension for an image: from its bytes, else its type.
std::string extensionOf(const Bytes& bytes, const std::string& mimeType, std::string* type)
{
    static const unsigned char PNG[4] = {0x89, 'P', 'N', 'G'};
    static const unsigned char JPEG[3] = {0xff, 0xd8, 0xff};
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), PNG, 4) == 0) {
        *type = "image/png";
        return ".png";
    }
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), JPEG, 3) == 0) {
        *type = "image/jpeg";
        return ".jpg";
    }
    *type = mimeType.empty() ? "application/octet-stream" : mimeType;
    const size_t slash = mimeType.find('/');
    std::string tail = slash == std::string::npos ? "" : mimeType.substr(slash + 1);
    for (char c : tail)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return ".bin";
    return tail.empty() ? ".bin" : "." + tail;
}

// An image's own name as a file name of this folder: letters, digits,
// '.', '-' and '_' kept (any byte of UTF-8 past ASCII too), every other
// byte '_'; empty when nothing is left but dots.
std::string fileNameOf(const std::string& name)
{
    std::string out;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        out += std::isalnum(u) || c == '.' || c == '-' || c == '_' || u >= 0x80 ? c : '_';
    }
    if (out.find_first_not_of('.') == std::string::npos)
        return std::string();
    return out;
}

class Materials {
public:
    Materials(Log& log, const Document& d, const std::string& stem)
        : log_(log), d_(d), stem_(stem), names_(d.images.size())
    {
    }

    std::vector<KelImage>& images() { return images_; }

    // The model's name of embedded image i, kept the first time; empty
    // when it has no bytes to keep.
    const std::string& embedded(size_t i)
    {
        if (!names_[i].empty() || done_.count(i))
            return names_[i];
        done_.insert(i);
        const Image& image = d_.images[i];
        Bytes bytes;
        if (image.view != NONE) {
            const BufferView& view = d_.views[size_t(image.view)];
            const Buffer& buffer = d_.buffers[view.buffer];
            if (buffer.data)
                bytes.assign(buffer.data + view.offset, buffer.data + view.offset + view.length);
        } else if (!decodeDataUri(image.uri, &bytes)) {
            return names_[i];
        }
        if (bytes.empty())
            return names_[i];
        std::string type;
        const std::string extension = extensionOf(bytes, image.mimeType, &type);
        std::string name = fileNameOf(image.name);
        if (!name.empty() && name.find('.') == std::string::npos)
            name += extension;
        if (name.empty())
            name = stem_ + "_" + std::to_string(i) + extension;
        const std::string first = name;
        for (uint32_t n = 2; taken_.count(name); n++)
            name = first.substr(0, first.rfind('.')) + "." + std::to_string(n) + first.substr(first.rfind('.'));
        taken_.insert(name);
        KelImage kept{};
        kept.name = kelcore::kelTryCopy(name.data(), name.size());
        kept.mimetype = kelcore::kelTryCopy(type.data(), type.size());
        kept.size = bytes.size();
        kept.data = static_cast<unsigned char*>(kelcore::kelTryAlloc(bytes.size(), 1));
        if (kept.data)
            std::memcpy(kept.data, bytes.data(), bytes.size());
        images_.push_back(kept);
        if (!kept.name || !kept.mimetype || !kept.data)
            throw std::bad_alloc();
        names_[i] = name;
        return names_[i];
    }

    // Sets the file and options of one map from a texture reference;
    // false when memory runs out.
    bool map(const TextureRef& ref, KelTextureMap* map, char** file, char channel = 0)
    {
        if (ref.texture == NONE)
            return true;
        const Texture& texture = d_.textures[size_t(ref.texture)];
        if (texture.source == NONE)
            return true;
        const Image& image = d_.images[size_t(texture.source)];
        std::string path;
        if (image.uri.empty() || isDataUri(image.uri)) {
            // Embedded in the file: kept in the model, under its name there.
            path = embedded(size_t(texture.source));
            if (path.empty())
                return true;
        } else {
            path = decodeUri(image.uri);
            if (!staysInside(path)) {
                log_.warn(kelmsg::gltfLoadImageOutside, log_.label(), image.uri.c_str());
                return true;
            }
        }
        if (!setString(file, path))
            return false;
        if (texture.sampler != NONE && d_.samplers[size_t(texture.sampler)].clamp) {
            map->clamp = 1;
            map->options |= KEL_MAP_OPTION_CLAMP;
        }
        if (ref.rotation != 0.0)
            log_.warn(kelmsg::gltfLoadRotation, log_.label());
        if (ref.texCoord != 0)
            log_.warn(kelmsg::gltfLoadTexcoordSet, log_.label());
        if (ref.transformed) {
            // glTF counts v from the top: v' = o + s v there is
            // v' = (1 - o - s) + s v here.
            map->scale[0] = float(ref.uvScale[0]);
            map->scale[1] = float(ref.uvScale[1]);
            map->offset[0] = float(ref.offset[0]);
            map->offset[1] = float(1.0 - ref.offset[1] - ref.uvScale[1]);
            map->options |= KEL_MAP_OPTION_SCALE | KEL_MAP_OPTION_OFFSET;
        }
        if (channel) {
            map->imfchan = channel;
            map->options |= KEL_MAP_OPTION_IMFCHAN;
        }
        return true;
    }

    bool fill(const Material& g, KelMaterial* m)
    {
        if (!setString(&m->name, g.name))
            return false;
        const double* base = g.specularGlossiness ? g.diffuse : g.baseColour;
        for (int c = 0; c < 4; c++)
            m->diffuse[c] = float(base[c]);
        m->diffuse[3] = 1.0f;
        if (base[3] < 1.0) {
            m->dissolve = float(base[3]);
            m->given |= KEL_GIVEN_DISSOLVE;
        }
        if (g.specularGlossiness) {
            for (int c = 0; c < 3; c++)
                m->specular[c] = float(g.specular[c]);
            m->shininess = float(std::min(std::max(g.glossiness, 0.0), 1.0) * GL_SHININESS_RANGE);
            if (!map(g.diffuseTexture, &m->maps[KEL_MAP_DIFFUSE], &m->texture) ||
                !map(g.specularGlossinessTexture, &m->maps[KEL_MAP_SPECULAR], &m->maps[KEL_MAP_SPECULAR].file))
                return false;
        } else {
            m->metallic = float(g.metallic);
            m->roughness = float(g.roughness);
            m->given |= KEL_GIVEN_METALLIC | KEL_GIVEN_ROUGHNESS;
            if (!map(g.baseTexture, &m->maps[KEL_MAP_DIFFUSE], &m->texture) ||
                !map(g.metallicRoughnessTexture, &m->maps[KEL_MAP_METALLIC], &m->maps[KEL_MAP_METALLIC].file, 'b') ||
                !map(g.metallicRoughnessTexture, &m->maps[KEL_MAP_ROUGHNESS], &m->maps[KEL_MAP_ROUGHNESS].file, 'g'))
                return false;
        }
        if (g.hasEmissive || g.emissiveStrength != 1.0) {
            for (int c = 0; c < 3; c++)
                m->emissive[c] = float(g.emissive[c] * g.emissiveStrength);
            m->given |= KEL_GIVEN_EMISSIVE;
        }
        if (!map(g.emissiveTexture, &m->maps[KEL_MAP_EMISSIVE], &m->maps[KEL_MAP_EMISSIVE].file))
            return false;
        KelTextureMap& normal = m->maps[KEL_MAP_NORMAL];
        if (!map(g.normalTexture, &normal, &normal.file))
            return false;
        if (normal.file && g.normalTexture.scale != 1.0) {
            normal.bumpmultiplier = float(g.normalTexture.scale);
            normal.options |= KEL_MAP_OPTION_BUMPMULTIPLIER;
        }
        // Cut-out alpha and ambient occlusion have no place in MTL.
        if (g.alphaMode == ALPHA_MASK)
            log_.warn(kelmsg::gltfLoadAlphaMask, log_.label());
        if (g.occlusion)
            log_.warn(kelmsg::gltfLoadOcclusion, log_.label());
        if (g.hasIor) {
            m->ior = float(g.ior);
            m->given |= KEL_GIVEN_IOR;
        }
        return true;
    }

private:
    Log& log_;
    const Document& d_;
    std::string stem_;
    std::vector<std::string> names_;
    std::set<size_t> done_;
    std::set<std::string> taken_;
    std::vector<KelImage> images_;
};

}  // namespace

KelResult buildMaterials(Log& log, const Document& d, KelModel* model, const std::string& stem)
{
    if (d.materials.empty())
        return KEL_OK;
    if (d.materials.size() >= UINT32_MAX)
        return log.fail(KEL_ERROR_LIMIT, kelmsg::gltfLoadLimit, log.label(), (unsigned long long)UINT32_MAX - 1,
                        "materials");
    const size_t count = d.materials.size() + 1;
    model->materials = static_cast<KelMaterial*>(kelcore::kelTryAlloc(count, sizeof(KelMaterial)));
    if (!model->materials)
        return log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
    for (size_t i = 0; i < count; i++)
        kelcore::kelInitMaterial(&model->materials[i]);
    model->materialcount = uint32_t(count);
    Materials materials(log, d, stem);
    bool ok = setString(&model->materials[0].name, "default");
    // Names are unique among the document's materials, so that each reads
    // back by its name from an MTL file: a second "Metal" is "Metal.2".
    std::set<std::string> names;
    for (size_t i = 0; ok && i < d.materials.size(); i++) {
        ok = materials.fill(d.materials[i], &model->materials[i + 1]);
        std::string name = d.materials[i].named ? d.materials[i].name : "material_" + std::to_string(i);
        const std::string stem = name;
        for (uint32_t n = 2; names.count(name); n++)
            name = stem + "." + std::to_string(n);
        names.insert(name);
        ok = ok && setString(&model->materials[i + 1].name, name);
    }
    // The images kept go to the model, which owns them from here on.
    std::vector<KelImage>& images = materials.images();
    if (!images.empty()) {
        model->images = static_cast<KelImage*>(kelcore::kelTryAlloc(images.size(), sizeof(KelImage)));
        if (model->images) {
            std::memcpy(model->images, images.data(), images.size() * sizeof(KelImage));
            model->imagecount = uint32_t(images.size());
        } else {
            for (KelImage& image : images) {
                std::free(image.name);
                std::free(image.mimetype);
                std::free(image.data);
            }
            ok = false;
        }
        images.clear();
    }
    if (!ok)
        return log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
    return KEL_OK;
}

}  // namespace kelgltf
