// kelEncodePNG: 8-bit RGB pixels as a PNG file, for textures that arrive as
// PPM images and are embedded in glTF files, which take PNG and JPEG only.
// The image data is stored, not compressed: deflate's stored blocks keep
// the encoder small and fast, at the size of the raw pixels.
#include "gltf.h"

#include <cstring>

namespace kelwrite {

namespace {

constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// IHDR: 8 bits per sample, colour type 2 (RGB), deflate, adaptive
// filtering, no interlace.
constexpr unsigned char BIT_DEPTH = 8;
constexpr unsigned char COLOUR_RGB = 2;

// The most bytes one stored deflate block carries.
constexpr size_t STORED_BLOCK_BYTES = 65535;

// zlib's header for deflate with a 32 KiB window and no preset dictionary,
// checked so that the two bytes read as a multiple of 31.
constexpr unsigned char ZLIB_HEADER[2] = {0x78, 0x01};

constexpr uint32_t ADLER_MODULUS = 65521;

// The most bytes Adler-32's sums take before they must be reduced to stay
// within 32 bits (zlib's NMAX).
constexpr size_t ADLER_RUN = 5552;

// CRC-32 as PNG defines it (polynomial 0xEDB88320, reflected).
struct CrcTable {
    uint32_t entry[256];
    CrcTable()
    {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[n] = c;
        }
    }
};

uint32_t crc32(const unsigned char* bytes, size_t length)
{
    static const CrcTable table;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++)
        c = table.entry[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putBigEndian(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Appends a chunk: length, type, data and the CRC of type and data.
void putChunk(std::vector<unsigned char>& out, const char type[5], const unsigned char* data, size_t length)
{
    putBigEndian(out, uint32_t(length));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    putBigEndian(out, crc32(out.data() + start, length + 4));
}

// The rows, each after its filter byte 0 (none), as zlib data of stored
// blocks.
std::vector<unsigned char> storedZlib(const unsigned char* rgb, uint32_t width, uint32_t height)
{
    const size_t row = size_t(width) * 3;
    const size_t raw = (row + 1) * height;
    std::vector<unsigned char> filtered(raw);
    for (uint32_t y = 0; y < height; y++) {
        filtered[y * (row + 1)] = 0;
        std::memcpy(&filtered[y * (row + 1) + 1], rgb + y * row, row);
    }
    std::vector<unsigned char> z(ZLIB_HEADER, ZLIB_HEADER + 2);
    z.reserve(raw + raw / STORED_BLOCK_BYTES * 5 + 16);
    size_t at = 0;
    do {
        const size_t part = raw - at < STORED_BLOCK_BYTES ? raw - at : STORED_BLOCK_BYTES;
        const bool last = at + part == raw;
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<unsigned char>(part & 0xFF));
        z.push_back(static_cast<unsigned char>(part >> 8));
        z.push_back(static_cast<unsigned char>(~part & 0xFF));
        z.push_back(static_cast<unsigned char>((~part >> 8) & 0xFF));
        z.insert(z.end(), filtered.begin() + ptrdiff_t(at), filtered.begin() + ptrdiff_t(at + part));
        at += part;
    } while (at < raw);
    uint32_t a = 1, b = 0;
    for (size_t start = 0; start < raw; start += ADLER_RUN) {
        const size_t stop = raw - start < ADLER_RUN ? raw : start + ADLER_RUN;
        for (size_t i = start; i < stop; i++) {
            a += filtered[i];
            b += a;
        }
        a %= ADLER_MODULUS;
        b %= ADLER_MODULUS;
    }
    putBigEndian(z, (b << 16) | a);
    return z;
}

}  // namespace

std::vector<unsigned char> kelEncodePNG(const unsigned char* rgb, uint32_t width, uint32_t height)
{
    std::vector<unsigned char> png(SIGNATURE, SIGNATURE + sizeof SIGNATURE);
    std::vector<unsigned char> header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header.insert(header.end(), {BIT_DEPTH, COLOUR_RGB, 0, 0, 0});
    putChunk(png, "IHDR", header.data(), header.size());
    const std::vector<unsigned char> data = storedZlib(rgb, width, height);
    putChunk(png, "IDAT", data.data(), data.size());
    putChunk(png, "IEND", nullptr, 0);
    return png;
}

}  // namespace kelwrite
