// Images for the viewer: texture files in (raw PPM through the library,
// PNG, JPEG and the other common formats through stb_image), screenshots
// out as PNG.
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

// Writes picture to path as PNG; false when that fails.
bool writePicture(const std::string& path, const Picture& picture);
