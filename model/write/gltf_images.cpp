// The images of a glTF save: each texture file a material names, found
// beside the material library (Windows exporters' backslashes read as
// slashes), kept inside the model's folder unless the caller allows more,
// recognised by its bytes, and embedded as it is when it is PNG or JPEG,
// or converted to PNG when it is a raw PPM image.
#include "gltf.h"

#include "internal.h"
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char JPEG_SIGNATURE[3] = {0xFF, 0xD8, 0xFF};

// The largest PPM image converted: samples beyond this many bytes are
// refused rather than held twice in memory.
constexpr uint64_t PPM_MAX_SAMPLE_BYTES = uint64_t(1) << 30;
constexpr int PPM_MAX_VALUE = 65535;
constexpr int PPM_BYTE_VALUE = 255;

// Why a texture could not be embedded, for the warning.
enum class Refusal { NONE, UNREADABLE, OUTSIDE, FORMAT };

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool startsWith(const std::vector<unsigned char>& bytes, const unsigned char* prefix, size_t length)
{
    return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

// A drive letter and colon ("C:/..."), the start of a Windows path that
// names a folder of another machine.
bool isDrivePath(const std::string& name)
{
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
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

// The whole file, or false with errno set.
bool readWhole(const std::string& path, std::vector<unsigned char>* bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes->insert(bytes->end(), block, block + got);
    const bool failed = std::ferror(file);
    const int cause = failed ? (errno ? errno : EIO) : 0;
    std::fclose(file);
    errno = cause;
    return !failed;
}

// One whitespace-separated header number of a PPM file, skipping the
// comments between them; -1 when there is none.
long ppmNumber(const std::vector<unsigned char>& bytes, size_t* at)
{
    for (;;) {
        while (*at < bytes.size() && std::strchr(" \t\r\n\v\f", bytes[*at]) && bytes[*at])
            ++*at;
        if (*at < bytes.size() && bytes[*at] == '#') {
            while (*at < bytes.size() && bytes[*at] != '\n')
                ++*at;
            continue;
        }
        break;
    }
    long value = -1;
    while (*at < bytes.size() && bytes[*at] >= '0' && bytes[*at] <= '9' && value <= long(PPM_MAX_SAMPLE_BYTES)) {
        value = (value < 0 ? 0 : value * 10) + (bytes[*at] - '0');
        ++*at;
    }
    return value;
}

// A raw (P6) PPM image as a PNG file: samples of more than one byte, and
// maximum values other than 255, are scaled to 8 bits. False when the
// header describes no image or the pixels end early.
bool ppmToPng(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* png)
{
    size_t at = 2;
    const long width = ppmNumber(bytes, &at);
    const long height = ppmNumber(bytes, &at);
    const long maxval = ppmNumber(bytes, &at);
    if (width <= 0 || height <= 0 || maxval <= 0 || maxval > PPM_MAX_VALUE || at >= bytes.size())
        return false;
    at++;  // the one whitespace byte before the pixels
    const uint64_t samples = uint64_t(width) * uint64_t(height) * 3;
    const int sampleBytes = maxval > PPM_BYTE_VALUE ? 2 : 1;
    if (uint64_t(width) > PPM_MAX_SAMPLE_BYTES || uint64_t(height) > PPM_MAX_SAMPLE_BYTES ||
        samples * sampleBytes > PPM_MAX_SAMPLE_BYTES || bytes.size() - at < samples * sampleBytes)
        return false;
    std::vector<unsigned char> rgb(samples);
    for (uint64_t i = 0; i < samples; i++) {
        const unsigned char* sample = &bytes[at + i * sampleBytes];
        const long value = sampleBytes == 2 ? (long(sample[0]) << 8) | sample[1] : sample[0];
        const long scaled = maxval == PPM_BYTE_VALUE ? value : (value * PPM_BYTE_VALUE + maxval / 2) / maxval;
        rgb[i] = static_cast<unsigned char>(scaled > PPM_BYTE_VALUE ? PPM_BYTE_VALUE : scaled);
    }
    *png = kelEncodePNG(rgb.data(), uint32_t(width), uint32_t(height));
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
Refusal loadImage(const GltfImages& images, const char* name, GltfImage* image, int* cause)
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
    std::string path(name);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // A path on another machine's drive: its file is looked for beside the
    // library, where it was copied with the model if anywhere.
    if (isDrivePath(path))
        path = path.substr(path.rfind('/') == std::string::npos ? 2 : path.rfind('/') + 1);
    const std::string relative = images.libraryFolder.substr(images.modelFolder.size()) + path;
    if (!images.anywhere && !staysInside(relative))
        return Refusal::OUTSIDE;
    const std::string full = path[0] == '/' ? path : images.libraryFolder + path;
    std::vector<unsigned char> bytes;
    if (!readWhole(full, &bytes)) {
        *cause = errno;
        return Refusal::UNREADABLE;
    }
    if (startsWith(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE)) {
        image->mimeType = "image/png";
        image->bytes = std::move(bytes);
    } else if (startsWith(bytes, JPEG_SIGNATURE, sizeof JPEG_SIGNATURE)) {
        image->mimeType = "image/jpeg";
        image->bytes = std::move(bytes);
    } else if (startsWith(bytes, reinterpret_cast<const unsigned char*>("P6"), 2) && ppmToPng(bytes, &image->bytes)) {
        image->mimeType = "image/png";
    } else {
        return Refusal::FORMAT;
    }
    return Refusal::NONE;
}

}  // namespace

void kelGltfImagesInit(GltfImages* images, const KelModel* model, bool anywhere, const KelReport& report)
{
    images->modelFolder = folderOf(model->path ? model->path : "");
    images->libraryFolder = images->modelFolder;
    if (model->mtllib)
        images->libraryFolder += folderOf(model->mtllib);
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
    int cause = 0;
    const Refusal refusal = name[0] ? loadImage(*images, name, &image, &cause) : Refusal::UNREADABLE;
    int found = -1;
    if (refusal == Refusal::NONE) {
        found = int(images->images.size());
        images->images.push_back(std::move(image));
    } else if (refusal == Refusal::UNREADABLE) {
        warn(*images, kelmsg::gltfTextureUnreadable, name, std::strerror(cause ? cause : ENOENT));
    } else if (refusal == Refusal::OUTSIDE) {
        warn(*images, kelmsg::gltfTextureOutside, name);
    } else {
        warn(*images, kelmsg::gltfTextureFormat, name);
    }
    images->names.push_back(name);
    images->found.push_back(found);
    return found;
}
