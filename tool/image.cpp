// Texture images in and screenshots out. Only a regular file is read as a
// texture. A file that begins with "P6" is a raw PPM and goes to
// kelReadPPM; anything else to stb_image.
#include "image.h"

#include "args.h"
#include "texture_file.h"

#include <kel.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Copies rows from the top into picture, rows from the bottom.
static void storeFlipped(const unsigned char* pixels, int width, int height, Picture* picture)
{
    size_t row = static_cast<size_t>(width) * 3;
    picture->width = width;
    picture->height = height;
    picture->rgb.resize(row * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(&picture->rgb[row * static_cast<size_t>(height - 1 - y)], pixels + row * static_cast<size_t>(y),
                    row);
}

// The most bytes read from one texture file: stb_image takes its input's
// size as an int.
constexpr uint64_t TEXTURE_MAX_BYTES = INT_MAX;

// The whole image file, read only when it is a regular file (texture_file.h).
static bool readImageFile(const std::string& path, std::vector<unsigned char>* bytes, std::string* error)
{
    const char* cause = nullptr;
    if (kelshared::readTextureFile(path, TEXTURE_MAX_BYTES, bytes, &cause))
        return true;
    *error = cause;
    return false;
}

bool readPicture(const std::string& path, Picture* picture, std::string* error)
{
    std::vector<unsigned char> bytes;
    if (!readImageFile(path, &bytes, error))
        return false;
    int width = 0, height = 0;
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '6') {
        // The file was a regular one a moment ago; kelReadPPM reads it by name.
        unsigned char* pixels = kelReadPPM(path.c_str(), &width, &height);
        if (!pixels) {
            *error = "not a readable PPM image";
            return false;
        }
        storeFlipped(pixels, width, height, picture);
        std::free(pixels);
        return true;
    }
    int channels = 0;
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                                  &channels, 3);
    if (!pixels) {
        *error = stbi_failure_reason() ? stbi_failure_reason() : "cannot read";
        return false;
    }
    storeFlipped(pixels, width, height, picture);
    stbi_image_free(pixels);
    return true;
}

bool readPictureBytes(const unsigned char* bytes, size_t size, Picture* picture, std::string* error)
{
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = size > size_t(INT32_MAX)
                                ? nullptr
                                : stbi_load_from_memory(bytes, int(size), &width, &height, &channels, 3);
    if (!pixels) {
        *error = stbi_failure_reason() ? stbi_failure_reason() : "cannot read";
        return false;
    }
    storeFlipped(pixels, width, height, picture);
    stbi_image_free(pixels);
    return true;
}

ImageFormat formatOf(const std::string& path)
{
    std::string extension = extensionOf(path);
    if (extension == "png")
        return ImageFormat::PNG;
    if (extension == "jpg" || extension == "jpeg")
        return ImageFormat::JPEG;
    if (extension == "bmp")
        return ImageFormat::BMP;
    if (extension == "tga")
        return ImageFormat::TGA;
    if (extension == "ppm")
        return ImageFormat::PPM;
    return ImageFormat::NONE;
}

const char* knownImageExtensions()
{
    return "png, jpg, jpeg, bmp, tga, ppm";
}

constexpr int JPEG_QUALITY = 92;

// The stb writers may deliver an image in several pieces, so each piece is appended to the string
// passed as context.
static void appendBytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

bool encodePicture(const Picture& picture, ImageFormat format, std::string* bytes)
{
    // Both the callback and the PPM loop append, so leftovers from an earlier call would end up in
    // the image.
    bytes->clear();
    int w = picture.width, h = picture.height;
    const void* rgb = picture.rgb.data();
    // Rows from the bottom: every format is written from the top.
    stbi_flip_vertically_on_write(1);
    switch (format) {
    case ImageFormat::PNG: return stbi_write_png_to_func(appendBytes, bytes, w, h, 3, rgb, w * 3) != 0;
    case ImageFormat::JPEG: return stbi_write_jpg_to_func(appendBytes, bytes, w, h, 3, rgb, JPEG_QUALITY) != 0;
    case ImageFormat::BMP: return stbi_write_bmp_to_func(appendBytes, bytes, w, h, 3, rgb) != 0;
    case ImageFormat::TGA: return stbi_write_tga_to_func(appendBytes, bytes, w, h, 3, rgb) != 0;
    case ImageFormat::PPM: {
        *bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        size_t row = static_cast<size_t>(w) * 3;
        // The flip setting above affects only the stb writers, so the PPM rows are reversed here
        // by starting from the last stored one.
        for (int y = h - 1; y >= 0; --y)
            bytes->append(reinterpret_cast<const char*>(picture.rgb.data()) + row * static_cast<size_t>(y), row);
        return true;
    }
    // NONE leaves the switch and fails with the output string empty.
    case ImageFormat::NONE: break;
    }
    return false;
}
