// Texture images in and screenshots out. A file that begins with "P6" is a
// raw PPM and goes to kelReadPPM; anything else to stb_image.
#include "image.h"

#include <kel.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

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
        std::memcpy(&picture->rgb[row * static_cast<size_t>(height - 1 - y)], pixels + row * static_cast<size_t>(y), row);
}

static bool isRawPPM(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char magic[2] = {0, 0};
    bool ppm = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'P' && magic[1] == '6';
    std::fclose(file);
    return ppm;
}

bool readPicture(const std::string& path, Picture* picture, std::string* error)
{
    int width = 0, height = 0;
    if (isRawPPM(path)) {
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
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (!pixels) {
        *error = stbi_failure_reason() ? stbi_failure_reason() : "cannot read";
        return false;
    }
    storeFlipped(pixels, width, height, picture);
    stbi_image_free(pixels);
    return true;
}

bool writePicture(const std::string& path, const Picture& picture)
{
    stbi_flip_vertically_on_write(1);
    return stbi_write_png(path.c_str(), picture.width, picture.height, 3, picture.rgb.data(),
                          picture.width * 3) != 0;
}
