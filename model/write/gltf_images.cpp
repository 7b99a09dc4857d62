// The images of a glTF save: each texture file a material names, found
// beside the material library (Windows exporters' backslashes read as
// slashes), kept inside the model's folder unless the caller allows more,
// recognised by its bytes, read only when it is a regular file, and
// embedded as it is when it is a whole PNG or JPEG file, or converted to
// PNG when it is a raw PPM image.
#include "gltf.h"

#include "internal.h"
#include "messages.h"
#include "shared/paths.h"
#include "shared/ppm_header.h"
#include "shared/texture_file.h"
#include "shared/texture_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// stb_image decodes the maps that are packed into one image, and
// stb_image_write encodes the packed image; both private to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

using namespace kelcore;

namespace kelwrite {

namespace {

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char JPEG_SIGNATURE[3] = {0xFF, 0xD8, 0xFF};

// The largest PPM image converted: samples beyond this many bytes are
// refused rather than held twice in memory.
constexpr uint64_t PPM_MAX_SAMPLE_BYTES = uint64_t(1) << 30;

// The most pixels a map packed into a metallic-roughness image may have
// (four bytes each while it is decoded).
constexpr uint64_t PACK_MAX_PIXELS = uint64_t(1) << 26;
constexpr unsigned char FULL = 255;

// Why a texture could not be embedded, for the warning.
enum class Refusal { NONE, UNREADABLE, OUTSIDE, FORMAT, DAMAGED };

// The largest texture file read: no GLB file holds more.
constexpr uint64_t TEXTURE_MAX_BYTES = 0xFFFFFFFFu;

bool startsWith(const std::vector<unsigned char>& bytes, const unsigned char* prefix, size_t length)
{
    return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

// True when the relative path `path`, read from the model's folder, stays
// within it: no ".." climbs above the folder it starts from. Decided from
// the name alone.
bool staysInside(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return false;
    long depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            depth++;
        }
        start = end + 1;
    }
    return true;
}

// A raw (P6) PPM image as a PNG file: samples of more than one byte, and
// maximum values other than 255, are scaled to 8 bits. False when the
// header describes no image or the pixels end early.
bool ppmToPng(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* png)
{
    kelshared::PpmMemory memory{bytes.data(), bytes.size()};
    kelshared::PpmHeader header;
    if (kelshared::scanPpmHeader(&memory, kelshared::GLTF_PPM_RULES, &header) != kelshared::PpmHeaderStatus::OK ||
        !header.separated || header.maxval < 1 || header.maxval > kelshared::PPM_MAX_MAXVAL)
        return false;
    const uint64_t sampleBytes = header.maxval > kelshared::PPM_BYTE_MAXVAL ? 2 : 1;
    uint64_t pixelBytes;
    if (!kelshared::ppmPixelBytes(header.width, header.height, sampleBytes, PPM_MAX_SAMPLE_BYTES, &pixelBytes) ||
        bytes.size() - memory.at < pixelBytes)
        return false;
    std::vector<unsigned char> rgb(pixelBytes / sampleBytes);
    kelshared::ppmSamplesTo8Bit(bytes.data() + memory.at, rgb.size(), header.maxval, true, rgb.data());
    *png = kelEncodePNG(rgb.data(), uint32_t(header.width), uint32_t(header.height));
    return true;
}

void warn(const GltfImages& images, const char* format, const char* name, const char* cause = nullptr)
{
    const int length = std::snprintf(nullptr, 0, format, name, cause);
    std::string text(size_t(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, name, cause);
    kelReportLine(images.report, KEL_SEVERITY_WARNING, text.c_str());
}

// The image of `name`, or the reason there is none.
Refusal loadImage(const GltfImages& images, const char* name, GltfImage* image, const char** cause)
{
    // An image the model holds itself is embedded from its memory.
    for (uint32_t i = 0; i < images.model->imagecount; i++) {
        const KelImage& own = images.model->images[i];
        if (own.name && std::strcmp(own.name, name) == 0) {
            std::vector<unsigned char> bytes(own.data, own.data + own.size);
            if (startsWith(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE))
                image->mimeType = "image/png";
            else if (startsWith(bytes, JPEG_SIGNATURE, sizeof JPEG_SIGNATURE))
                image->mimeType = "image/jpeg";
            else
                return Refusal::FORMAT;
            image->bytes = std::move(bytes);
            return Refusal::NONE;
        }
    }
    // One name, backslashes read as slashes; one on another machine's drive
    // is looked for beside the library.
    const std::string path = kelshared::textureCandidates(name, kelshared::GLTF_TEXTURE_RULES).front();
    const std::string relative = images.libraryFolder.substr(images.modelFolder.size()) + path;
    if (!images.anywhere && !staysInside(relative))
        return Refusal::OUTSIDE;
    const std::string full = kelshared::textureIn(images.libraryFolder, path);
    std::vector<unsigned char> bytes;
    if (!kelshared::readTextureFile(full, TEXTURE_MAX_BYTES, &bytes, cause))
        return Refusal::UNREADABLE;
    if (startsWith(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE)) {
        *cause = "PNG";
        if (!kelPngIsWhole(bytes))
            return Refusal::DAMAGED;
        image->mimeType = "image/png";
        image->bytes = std::move(bytes);
    } else if (startsWith(bytes, JPEG_SIGNATURE, sizeof JPEG_SIGNATURE)) {
        *cause = "JPEG";
        if (!kelJpegIsWhole(bytes))
            return Refusal::DAMAGED;
        image->mimeType = "image/jpeg";
        image->bytes = std::move(bytes);
    } else if (startsWith(bytes, reinterpret_cast<const unsigned char*>("P6"), 2) && ppmToPng(bytes, &image->bytes)) {
        image->mimeType = "image/png";
    } else {
        return Refusal::FORMAT;
    }
    return Refusal::NONE;
}

// The image file `name`, or false after its warning.
bool readImage(GltfImages* images, const char* name, GltfImage* image)
{
    const char* cause = nullptr;
    const Refusal refusal = name[0] ? loadImage(*images, name, image, &cause) : Refusal::UNREADABLE;
    if (refusal == Refusal::UNREADABLE)
        warn(*images, kelmsg::gltfTextureUnreadable, name, cause ? cause : std::strerror(ENOENT));
    else if (refusal == Refusal::OUTSIDE)
        warn(*images, kelmsg::gltfTextureOutside, name);
    else if (refusal == Refusal::DAMAGED)
        warn(*images, kelmsg::gltfTextureDamaged, name, cause);
    else if (refusal == Refusal::FORMAT)
        warn(*images, kelmsg::gltfTextureFormat, name);
    image->name = name;
    return refusal == Refusal::NONE;
}

// A map's pixels, four bytes each; false after its warning.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

bool decodeMap(GltfImages* images, const char* name, Pixels* pixels)
{
    GltfImage image;
    if (!readImage(images, name, &image))
        return false;
    const int length = int(std::min<size_t>(image.bytes.size(), INT32_MAX));
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(image.bytes.data(), length, &w, &h, &channels) || w <= 0 || h <= 0) {
        warn(*images, kelmsg::gltfTextureFormat, name);
        return false;
    }
    if (uint64_t(w) * uint64_t(h) > PACK_MAX_PIXELS) {
        warn(*images, kelmsg::gltfTextureTooLarge, name);
        return false;
    }
    unsigned char* rgba = stbi_load_from_memory(image.bytes.data(), length, &w, &h, &channels, 4);
    if (!rgba) {
        warn(*images, kelmsg::gltfTextureFormat, name);
        return false;
    }
    pixels->width = w;
    pixels->height = h;
    pixels->rgba.assign(rgba, rgba + 4 * size_t(w) * size_t(h));
    stbi_image_free(rgba);
    return true;
}

// The channel of one pixel that -imfchan names: r, g, b, m (the matte, its
// alpha), or the luminance (l, z and without the option).
unsigned char channelOf(const unsigned char* rgba, const KelTextureMap& map)
{
    const char channel = (map.options & KEL_MAP_OPTION_IMFCHAN) ? map.imfchan : 'l';
    switch (channel) {
    case 'r': return rgba[0];
    case 'g': return rgba[1];
    case 'b': return rgba[2];
    case 'm': return rgba[3];
    default: return static_cast<unsigned char>((rgba[0] * 299 + rgba[1] * 587 + rgba[2] * 114 + 500) / 1000);
    }
}

void appendBytes(void* context, void* data, int size)
{
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    const unsigned char* from = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), from, from + size);
}


}  // namespace

void kelGltfImagesInit(GltfImages* images, const KelModel* model, bool anywhere, const KelReport& report)
{
    images->modelFolder = kelshared::folderOf(model->path ? model->path : "");
    images->libraryFolder = images->modelFolder;
    if (model->mtllib)
        images->libraryFolder += kelshared::folderOf(model->mtllib);
    images->anywhere = anywhere;
    images->report = report;
    images->model = model;
}

int kelGltfImage(GltfImages* images, const char* name)
{
    for (size_t i = 0; i < images->names.size(); i++)
        if (images->names[i] == name)
            return images->found[i];
    GltfImage image;
    int found = -1;
    if (readImage(images, name, &image)) {
        found = int(images->images.size());
        images->images.push_back(std::move(image));
    }
    images->names.push_back(name);
    images->found.push_back(found);
    return found;
}

GltfPacked kelGltfPackedImage(GltfImages* images, const KelTextureMap* roughness, const KelTextureMap* metallic)
{
    std::string key;
    for (const KelTextureMap* map : {roughness, metallic}) {
        if (map)
            key += std::string(map->file) + '\0' + ((map->options & KEL_MAP_OPTION_IMFCHAN) ? map->imfchan : ' ');
        key += '\1';
    }
    for (size_t i = 0; i < images->packKeys.size(); i++)
        if (images->packKeys[i] == key)
            return images->packs[i];
    Pixels maps[2];
    GltfPacked packed;
    packed.roughness = roughness && decodeMap(images, roughness->file, &maps[0]);
    packed.metallic = metallic && decodeMap(images, metallic->file, &maps[1]);
    if (packed.roughness || packed.metallic) {
        // The larger of the two sizes; the other map is sampled at the
        // nearest of its pixels.
        const int width = std::max(maps[0].width, maps[1].width), height = std::max(maps[0].height, maps[1].height);
        std::vector<unsigned char> rgb(3 * size_t(width) * size_t(height), FULL);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                for (int k = 0; k < 2; k++) {
                    const Pixels& m = maps[k];
                    if (m.rgba.empty())
                        continue;
                    const size_t mx = size_t(x) * size_t(m.width) / size_t(width);
                    const size_t my = size_t(y) * size_t(m.height) / size_t(height);
                    const unsigned char* pixel = &m.rgba[4 * (my * size_t(m.width) + mx)];
                    rgb[3 * (size_t(y) * size_t(width) + size_t(x)) + 1 + size_t(k)] = channelOf(
                        pixel, k == 0 ? *roughness : *metallic);
                }
        GltfImage image;
        image.mimeType = "image/png";
        stbi_write_png_to_func(appendBytes, &image.bytes, width, height, 3, rgb.data(), 3 * width);
        image.name = std::string(packed.roughness ? roughness->file : "") +
                     (packed.roughness && packed.metallic ? " + " : "") + (packed.metallic ? metallic->file : "");
        packed.image = int(images->images.size());
        images->images.push_back(std::move(image));
    }
    images->packKeys.push_back(key);
    images->packs.push_back(packed);
    return packed;
}

}  // namespace kelwrite
