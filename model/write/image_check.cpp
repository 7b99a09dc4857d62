// Whether an image file is whole, beyond the first bytes that name its
// format: a PNG file's chunks each with their CRC, IHDR first and IEND
// last, and its image data inflated to the size IHDR gives (or more, which
// readers ignore), with zlib's Adler-32 of it; a JPEG file's markers, segment by segment and
// through the entropy-coded data, up to EOI. A glTF viewer refuses an
// embedded image that ends early or whose data does not inflate, so a
// save leaves such a texture out rather than embed it.
#include "gltf.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <zlib.h>

namespace kelwrite {

namespace {

constexpr size_t PNG_SIGNATURE_BYTES = 8;
constexpr size_t PNG_CHUNK_OVERHEAD = 12;  // length, type, CRC
constexpr size_t PNG_IHDR_BYTES = 13;

// The image data is inflated a block at a time into one buffer of this
// size, so that checking an image takes no memory of its size.
constexpr size_t INFLATE_BLOCK = size_t(1) << 16;

uint32_t bigEndian(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// CRC-32 as PNG defines it, zlib's.
uint32_t chunkCrc(const unsigned char* bytes, uint32_t length)
{
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), bytes, length));
}

// The bytes of filtered rows (each after its filter byte) of an image of
// this size, for one pass of Adam7 or the whole image.
uint64_t rowBytes(uint64_t width, uint64_t height, uint64_t bitsPerPixel)
{
    if (width == 0 || height == 0)
        return 0;
    return ((width * bitsPerPixel + 7) / 8 + 1) * height;
}

// The inflated size of the image data IHDR describes; 0 when it names no
// valid combination of depth and colour type.
uint64_t inflatedSize(const unsigned char* ihdr)
{
    const uint64_t width = bigEndian(ihdr), height = bigEndian(ihdr + 4);
    const unsigned depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
    unsigned channels = 0;
    switch (colour) {
    case 0: channels = 1; break;  // grey
    case 2: channels = 3; break;  // RGB
    case 3: channels = 1; break;  // palette
    case 4: channels = 2; break;  // grey and alpha
    case 6: channels = 4; break;  // RGBA
    default: return 0;
    }
    if (width == 0 || height == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) ||
        interlace > 1)
        return 0;
    const uint64_t bits = uint64_t(channels) * depth;
    if (interlace == 0)
        return rowBytes(width, height, bits);
    // Adam7: seven passes, each a sub-image starting at (x0, y0) taking
    // every dx-th column and dy-th row.
    static const unsigned PASSES[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& p : PASSES) {
        const uint64_t w = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t h = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
        total += rowBytes(w, h, bits);
    }
    return total;
}

// The zlib stream of a PNG file's IDAT chunks, inflated as the chunks come
// a block at a time and thrown away: whether it reaches its end and its
// Adler-32 (which zlib checks there), having given at least the bytes of
// the image's rows. More is taken as readers take it: they ignore it.
class Inflater {
public:
    Inflater() : block_(INFLATE_BLOCK) { ready_ = started_ = inflateInit(&stream_) == Z_OK; }
    ~Inflater()
    {
        if (started_)
            inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // One chunk's data; false once the stream is found damaged.
    bool feed(const unsigned char* data, uint32_t length)
    {
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = length;
        while (ready_ && !ended_ && stream_.avail_in > 0) {
            stream_.next_out = block_.data();
            stream_.avail_out = uInt(block_.size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            ended_ = status == Z_STREAM_END;
            ready_ = status == Z_OK || ended_ || status == Z_BUF_ERROR;
        }
        return ready_;
    }

    // After the last chunk: the stream has ended, with enough bytes. A
    // stream that needs no more input may still hold output.
    bool whole(uint64_t expected)
    {
        while (ready_ && !ended_) {
            stream_.next_out = block_.data();
            stream_.avail_out = uInt(block_.size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            ended_ = status == Z_STREAM_END;
            ready_ = status == Z_OK;  // Z_BUF_ERROR here: the data ends early
        }
        return ready_ && ended_ && stream_.total_out >= expected;
    }

private:
    z_stream stream_{};
    std::vector<unsigned char> block_;
    bool started_ = false;  // inflateEnd is owed
    bool ready_ = false;    // no fault found yet
    bool ended_ = false;
};

// A JPEG marker that stands alone, without a length: SOI, EOI, RSTn, TEM.
bool standsAlone(unsigned char marker)
{
    return marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
}

// SOFn: the frame headers, all but DHT (C4), JPG (C8) and DAC (CC).
bool isFrame(unsigned char marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

bool kelPngIsWhole(const std::vector<unsigned char>& bytes)
{
    size_t at = PNG_SIGNATURE_BYTES;
    bool first = true;
    uint64_t expected = 0;
    Inflater data;  // the IDAT chunks' contents, in order
    while (bytes.size() - at >= PNG_CHUNK_OVERHEAD) {
        const uint32_t length = bigEndian(&bytes[at]);
        if (length > bytes.size() - at - PNG_CHUNK_OVERHEAD || length > UINT32_MAX - 4)
            return false;
        const unsigned char* type = &bytes[at + 4];
        const unsigned char* body = type + 4;
        if (chunkCrc(type, length + 4) != bigEndian(body + length))
            return false;
        const bool header = std::memcmp(type, "IHDR", 4) == 0;
        if (header != first || (header && length != PNG_IHDR_BYTES))
            return false;
        if (header && (expected = inflatedSize(body)) == 0)
            return false;
        first = false;
        if (std::memcmp(type, "IDAT", 4) == 0 && !data.feed(body, length))
            return false;
        at += PNG_CHUNK_OVERHEAD + length;
        if (std::memcmp(type, "IEND", 4) == 0)
            return data.whole(expected);
    }
    return false;
}

bool kelJpegIsWhole(const std::vector<unsigned char>& bytes)
{
    const size_t n = bytes.size();
    if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    size_t at = 2;
    bool frame = false, scan = false;
    while (at < n) {
        if (bytes[at] != 0xFF)
            return false;
        while (at < n && bytes[at] == 0xFF)  // fill bytes before a marker
            at++;
        if (at >= n)
            return false;
        const unsigned char marker = bytes[at++];
        if (marker == 0xD9)
            return frame && scan;
        if (marker == 0x00 || marker == 0xD8)
            return false;
        if (standsAlone(marker))
            continue;
        if (n - at < 2)
            return false;
        const size_t length = size_t(bytes[at]) << 8 | bytes[at + 1];
        if (length < 2 || length > n - at)
            return false;
        at += length;
        frame = frame || isFrame(marker);
        if (marker != 0xDA)
            continue;
        if (!frame)
            return false;
        scan = true;
        // The entropy-coded data: every 0xFF in it is followed by a stuffed
        // 0x00 or a restart marker; any other marker ends it.
        while (at < n) {
            if (bytes[at] != 0xFF) {
                at++;
                continue;
            }
            if (at + 1 >= n)
                return false;
            const unsigned char next = bytes[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
                continue;
            }
            if (next == 0xFF) {  // a fill byte before the marker
                at++;
                continue;
            }
            break;
        }
    }
    return false;
}

}  // namespace kelwrite
