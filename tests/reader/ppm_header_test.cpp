// A PPM header and its samples read under kelReadPPM's rules and the glTF
// writer's (model/shared/ppm_header.h): the numbers, where the pixels
// start, and whether each would take the image, for headers of every odd
// form; the samples of each maximum value brought to 8 bits.
#include "shared/ppm_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using kelshared::PpmHeader;
using kelshared::PpmHeaderStatus;

// What both callers allow of an image's pixel bytes: kelReadPPM counts the
// 8-bit pixels it returns, the glTF writer the samples as stored.
constexpr uint64_t CALLERS_MAX_BYTES = uint64_t(1) << 30;

struct Outcome {
    PpmHeaderStatus status;
    int width, height, maxval;
    size_t pixelsAt;  // where the pixels start, for OK
    bool accepted;    // the caller goes on to read the pixels
};

constexpr PpmHeaderStatus OK = PpmHeaderStatus::OK;
constexpr PpmHeaderStatus NOT_RAW = PpmHeaderStatus::NOT_RAW;
constexpr PpmHeaderStatus SHORT = PpmHeaderStatus::SHORT;
constexpr PpmHeaderStatus NOT_NUMBER = PpmHeaderStatus::NOT_NUMBER;

// A header that gives no numbers.
constexpr Outcome NONE(PpmHeaderStatus status)
{
    return {status, 0, 0, 0, 0, false};
}

bool readerAccepts(const PpmHeader& header)
{
    uint64_t bytes;
    return kelshared::ppmPixelBytes(header.width, header.height, 1, CALLERS_MAX_BYTES, &bytes) && header.maxval >= 1 &&
           header.maxval <= kelshared::PPM_MAX_MAXVAL;
}

bool writerAccepts(const PpmHeader& header)
{
    uint64_t bytes;
    return header.separated && header.maxval >= 1 && header.maxval <= kelshared::PPM_MAX_MAXVAL &&
           kelshared::ppmPixelBytes(header.width, header.height, header.maxval > kelshared::PPM_BYTE_MAXVAL ? 2 : 1,
                                    CALLERS_MAX_BYTES, &bytes);
}

void expectOutcome(PpmHeaderStatus status, const PpmHeader& header, size_t at, bool accepted, const Outcome& want)
{
    EXPECT_EQ(int(status), int(want.status));
    if (status != OK || want.status != OK)
        return;
    EXPECT_EQ(header.width, want.width);
    EXPECT_EQ(header.height, want.height);
    EXPECT_EQ(header.maxval, want.maxval);
    EXPECT_EQ(at, want.pixelsAt);
    EXPECT_EQ(accepted, want.accepted);
}

TEST(PpmHeader, IsReadAsKelReadPPMAndTheGltfWriterEachReadIt)
{
    const int BIG = kelshared::PPM_NUMBER_TOO_LARGE;
    struct Case {
        const char* name;
        std::string bytes;
        Outcome reader, writer;
    };
    const Case cases[] = {
        {"plain", "P6 2 1 255\nabcdef", {OK, 2, 1, 255, 11, true}, {OK, 2, 1, 255, 11, true}},
        {"own lines and a comment line",
         "P6\n# made by hand\n2 1\n255\n",
         {OK, 2, 1, 255, 26, true},
         {OK, 2, 1, 255, 26, true}},
        // A comment after a number: text that ends the line for kelReadPPM.
        {"comment after a number", "P6 2 # width\n1 255\n", {OK, 2, 1, 255, 19, true}, {OK, 2, 1, 255, 19, true}},
        {"comment right after the maximum value",
         "P6 2 1 255#x\nab",
         {OK, 2, 1, 255, 13, true},
         {OK, 2, 1, 255, 11, true}},
        {"CR LF lines", "P6\r\n2 1\r\n255\r\nab", {OK, 2, 1, 255, 14, true}, {OK, 2, 1, 255, 13, true}},
        {"maximum value 1", "P6 1 1 1\n", {OK, 1, 1, 1, 9, true}, {OK, 1, 1, 1, 9, true}},
        {"maximum value 15", "P6 1 1 15\n", {OK, 1, 1, 15, 10, true}, {OK, 1, 1, 15, 10, true}},
        {"maximum value 256", "P6 1 1 256\n", {OK, 1, 1, 256, 11, true}, {OK, 1, 1, 256, 11, true}},
        {"maximum value 65535", "P6 1 1 65535\n", {OK, 1, 1, 65535, 13, true}, {OK, 1, 1, 65535, 13, true}},
        {"maximum value 65536", "P6 1 1 65536\n", {OK, 1, 1, 65536, 13, false}, {OK, 1, 1, 65536, 13, false}},
        {"maximum value 0", "P6 1 1 0\n", {OK, 1, 1, 0, 9, false}, {OK, 1, 1, 0, 9, false}},
        {"plus sign", "P6 +2 1 255\n", {OK, 2, 1, 255, 12, true}, NONE(NOT_NUMBER)},
        {"minus sign", "P6 -2 1 255\n", {OK, -2, 1, 255, 12, false}, NONE(NOT_NUMBER)},
        {"ends before the maximum value", "P6 2 1", NONE(SHORT), NONE(SHORT)},
        // kelReadPPM then finds the pixels short; the writer takes no image.
        {"ends at the maximum value", "P6 2 1 255", {OK, 2, 1, 255, 10, true}, {OK, 2, 1, 255, 10, false}},
        {"not raw", "P5 2 1 255\n", NONE(NOT_RAW), NONE(NOT_RAW)},
        {"no magic", "P", NONE(NOT_RAW), NONE(NOT_RAW)},
        {"number against the magic", "P62 1 255\n", NONE(SHORT), {OK, 2, 1, 255, 10, true}},
        {"text in a line", "P6 2 x\n1 255\n", {OK, 2, 1, 255, 13, true}, NONE(NOT_NUMBER)},
        {"NUL in a line", std::string("P6 2\0 9\n1 255\n", 14), {OK, 2, 1, 255, 14, true}, NONE(NOT_NUMBER)},
        // kelReadPPM reads lines in pieces of 69 bytes, each a line of its
        // own: a comment's tail and the two halves of a number are read so.
        {"comment longer than a line piece",
         "P6\n#" + std::string(68, 'x') + " 2 1 255\n",
         {OK, 2, 1, 255, 81, true},
         NONE(SHORT)},
        {"number split by a line piece",
         "P6" + std::string(66, ' ') + "12 1 255\n",
         {OK, 1, 2, 1, 73, true},
         {OK, 12, 1, 255, 77, true}},
        {"more digits than an int holds",
         "P6 99999999999 1 255\n",
         {OK, BIG, 1, 255, 21, false},
         {OK, BIG, 1, 255, 21, false}},
        {"sizes whose product passes 64 bits",
         "P6 2147483647 2147483647 65535\n",
         {OK, BIG, BIG, 65535, 31, false},
         {OK, BIG, BIG, 65535, 31, false}},
        {"sizes just within a GiB",
         "P6 16384 21845 255\n",
         {OK, 16384, 21845, 255, 19, true},
         {OK, 16384, 21845, 255, 19, true}},
        // The writer counts the two-byte samples it holds.
        {"two-byte samples past a GiB",
         "P6 16384 21845 65535\n",
         {OK, 16384, 21845, 65535, 21, true},
         {OK, 16384, 21845, 65535, 21, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        {
            SCOPED_TRACE("kelReadPPM's rules, from memory");
            kelshared::PpmMemory memory{bytes, c.bytes.size()};
            PpmHeader header;
            const PpmHeaderStatus status = kelshared::scanPpmHeader(&memory, kelshared::READ_PPM_RULES, &header);
            expectOutcome(status, header, memory.at, readerAccepts(header), c.reader);
        }
        {
            // As kelReadPPM reads a file: nothing past the header is taken.
            SCOPED_TRACE("kelReadPPM's rules, from a stream");
            std::string copy = c.bytes;
            FILE* file = fmemopen(copy.data(), copy.size(), "rb");
            ASSERT_NE(file, nullptr);
            kelshared::PpmStream stream{file};
            PpmHeader header;
            const PpmHeaderStatus status = kelshared::scanPpmHeader(&stream, kelshared::READ_PPM_RULES, &header);
            expectOutcome(status, header, size_t(std::ftell(file)), readerAccepts(header), c.reader);
            std::fclose(file);
        }
        {
            SCOPED_TRACE("the glTF writer's rules");
            kelshared::PpmMemory memory{bytes, c.bytes.size()};
            PpmHeader header;
            const PpmHeaderStatus status = kelshared::scanPpmHeader(&memory, kelshared::GLTF_PPM_RULES, &header);
            expectOutcome(status, header, memory.at, writerAccepts(header), c.writer);
        }
    }
}

TEST(PpmHeader, PixelBytesAreCheckedBeforeTheyAreMultiplied)
{
    struct Case {
        int width, height;
        uint64_t sampleBytes, maxBytes;
        bool fits;
        uint64_t bytes;
    } cases[] = {
        {1, 1, 1, 3, true, 3},
        {1, 1, 2, 5, false, 0},
        {0, 1, 1, CALLERS_MAX_BYTES, false, 0},
        {1, -1, 1, CALLERS_MAX_BYTES, false, 0},
        {INT32_MAX, INT32_MAX, 1, UINT64_MAX, true, uint64_t(INT32_MAX) * uint64_t(INT32_MAX) * 3},
        {INT32_MAX, INT32_MAX, 2, UINT64_MAX, false, 0},  // the product would pass 64 bits
        {16384, 21845, 1, CALLERS_MAX_BYTES, true, 1073725440},
        {16384, 21846, 1, CALLERS_MAX_BYTES, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        uint64_t bytes = 0;
        EXPECT_EQ(kelshared::ppmPixelBytes(c.width, c.height, c.sampleBytes, c.maxBytes, &bytes), c.fits);
        if (c.fits)
            EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(PpmSamples, AreKeptOrScaledAsEachCallerReadsThem)
{
    struct Case {
        int maxval;
        std::vector<unsigned char> raw;
        std::vector<unsigned char> kept;    // kelReadPPM: one-byte samples as stored
        std::vector<unsigned char> scaled;  // the glTF writer: every maximum value to 255
    } cases[] = {
        {1, {0, 1, 7}, {0, 1, 7}, {0, 255, 255}},
        {15, {0, 7, 8, 15, 200}, {0, 7, 8, 15, 200}, {0, 119, 136, 255, 255}},
        {255, {0, 128, 255}, {0, 128, 255}, {0, 128, 255}},
        {256, {0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0xff, 0xff}, {0, 128, 255, 255}, {0, 128, 255, 255}},
        {1000, {0x00, 0x02, 0x01, 0xf4, 0x03, 0xe8}, {1, 128, 255}, {1, 128, 255}},
        {65535, {0x00, 0x80, 0x80, 0x00, 0xff, 0xff}, {0, 128, 255}, {0, 128, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maximum value " + std::to_string(c.maxval));
        const size_t count = c.kept.size();
        std::vector<unsigned char> kept(count), scaled(count);
        kelshared::ppmSamplesTo8Bit(c.raw.data(), count, c.maxval, false, kept.data());
        kelshared::ppmSamplesTo8Bit(c.raw.data(), count, c.maxval, true, scaled.data());
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(scaled, c.scaled);
    }
}

}  // namespace
