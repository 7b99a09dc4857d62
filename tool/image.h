// Images for the viewer: texture files in (raw PPM through the library,
// PNG, JPEG and the other common formats through stb_image), screenshots
// out as PNG, JPEG, BMP, TGA or raw PPM, chosen by the file's extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// RGB pixels, three bytes each, rows from the bottom (as OpenGL has them).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Reads the image file path; false, with the reason in *error, when it
// cannot be read.
bool readPicture(const std::string& path, Picture* picture, std::string* error);
// The same for an image's bytes in memory (one a model holds itself).
bool readPictureBytes(const unsigned char* bytes, size_t size, Picture* picture, std::string* error);

// The formats screenshots are written in.
enum class ImageFormat { NONE, PNG, JPEG, BMP, TGA, PPM };
// The format a file name's extension asks for (png, jpg, jpeg, bmp, tga,
// ppm, in any case); NONE for any other.
ImageFormat formatOf(const std::string& path);
// The extensions formatOf knows, for messages: "png, jpg, ...".
const char* knownImageExtensions();

// The bytes of picture in format; false when the encoder fails.
bool encodePicture(const Picture& picture, ImageFormat format, std::string* bytes);
