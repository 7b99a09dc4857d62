// kelReadPPM: images made by netpbm and ImageMagick, checked against
// netpbm's own decoding (pnmtoplainpnm, pamdepth), hand-made headers for the
// odd forms, and the files it refuses (folders and devices among them).
#include "output/fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct Image {
    unsigned char* pixels = nullptr;
    int width = -7, height = -7;  // stay so when the file is refused
    std::string messages;
    ~Image() { std::free(pixels); }
    std::string bytes() const
    {
        return pixels ? std::string(reinterpret_cast<const char*>(pixels), size_t(width) * size_t(height) * 3) : "";
    }
};

void readPPM(const std::string& path, Image* image)
{
    CaptureStderr();
    image->pixels = kelReadPPM(path.c_str(), &image->width, &image->height);
    image->messages = GetCapturedStderr();
}

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The samples of a plain (P3) file as netpbm writes it, and its size.
std::vector<int> plainSamples(const std::string& path, int* width, int* height, int* maxval)
{
    std::istringstream in(fixtureReadFile(path));
    std::string magic;
    in >> magic >> *width >> *height >> *maxval;
    std::vector<int> samples;
    for (int value; in >> value;)
        samples.push_back(value);
    return samples;
}

// Images made by real tools, each checked against netpbm's decoding of the
// same file brought to a maximum value of 255.
TEST(ReadPPM, ImagesFromNetpbmAndImageMagick)
{
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string make;  // writes $f
    } cases[] = {
        {"ppmmake 8-bit", "ppmmake rgb:ff/80/00 3 2 > \"$f\""},
        {"ImageMagick 8-bit", "convert rose: -resize 7x5 -depth 8 ppm:\"$f\""},
        {"ImageMagick 16-bit", "convert rose: -resize 7x5 -depth 16 ppm:\"$f\""},
        {"pamdepth to 1000", "convert rose: -resize 6x4 -depth 16 ppm:- | pamdepth 1000 > \"$f\""},
        {"ppmmake maximum value 15", "ppmmake -maxval 15 rgb:f/8/0 2 2 > \"$f\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir.file("image.ppm");
        ASSERT_TRUE(shell("f='" + f + "'; " + c.make));
        int width, height, maxval;
        // Up to 255 the bytes are taken as stored; beyond it netpbm scales.
        plainSamples(f, &width, &height, &maxval);
        const std::string reference = maxval > 255 ? "pamdepth 255 '" + f + "' | pnmtoplainpnm"
                                                   : "pnmtoplainpnm '" + f + "'";
        ASSERT_TRUE(shell(reference + " > '" + dir.file("plain.ppm") + "' 2>/dev/null"));
        const std::vector<int> expected = plainSamples(dir.file("plain.ppm"), &width, &height, &maxval);
        ASSERT_EQ(expected.size(), size_t(width) * size_t(height) * 3);

        Image image;
        readPPM(f, &image);
        ASSERT_NE(image.pixels, nullptr) << image.messages;
        EXPECT_EQ(image.messages, "");
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        for (size_t i = 0; i < expected.size(); i++)
            ASSERT_EQ(int(image.pixels[i]), expected[i]) << "sample " << i;
    }
}

// Hand-made headers: "AB" "CD" "EF" are the pixel bytes of a 2 x 1 image
// (with a byte more where a header form would take too few).
TEST(ReadPPM, HeaderForms)
{
    const std::string pixels = "ABCDEF";
    const std::string longComment = "#" + std::string(68, 'x');  // exactly one piece
    struct Case {
        const char* name;
        std::string header;
        std::string pixels;  // expected buffer
    } cases[] = {
        {"three lines", "P6\n2 1\n255\n", pixels},
        {"one line", "P6\n2 1 255\n", pixels},
        {"one number a line", "P6\n2\n1\n255\n", pixels},
        {"comments between", "P6\n# made by hand\n2 1\n#\n# another\n255\n", pixels},
        {"comment after numbers ends the line", "P6\n2 1 # 255\n255\n", pixels},
        {"blank then # is no comment", "P6\n #2 1 255\n2 1 255\n", pixels},
        {"empty and blank lines", "P6\n\n2\n   \t\n1\n\n255\n", pixels},
        {"first line only compared by two bytes", "P6junk 9 9 9\n2 1\n255\n", pixels},
        {"numbers on the P6 line", "P6 2 1 255\n", pixels},
        {"some numbers on the P6 line", "P6 2\n1 255\n", pixels},
        {"comment on the P6 line", "P6 # 9 9 9\n2 1 255\n", pixels},
        {"CR LF after the maximum value", "P6\r\n2 1\r\n255\r\n", pixels},
        {"one blank after the maximum value", "P6\n2 1\n255 ", pixels},
        {"blank after the maximum value keeps a newline pixel", "P6\n2 1\n255 ", "\nABCDE"},
        {"tab after the maximum value", "P6\n2 1 255\t", pixels},
        // A long line is read in pieces of 69 bytes, each a line of its own:
        // the piece after a full comment piece is not a comment.
        {"numbers after a comment of one full piece", "P6\n" + longComment + "2 1 255\n", pixels},
        {"blanks over two pieces", "P6\n" + std::string(100, ' ') + "2 1 255\n", pixels},
        {"trailing bytes ignored", "P6\n2 1\n255\n", pixels},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("hand.ppm");
        fixtureWriteFile(path, c.header + c.pixels + "trailing");
        Image image;
        readPPM(path, &image);
        ASSERT_NE(image.pixels, nullptr) << image.messages;
        EXPECT_EQ(image.messages, "");
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(image.height, 1);
        EXPECT_EQ(image.bytes(), c.pixels);
    }
}

TEST(ReadPPM, WideSamplesAreScaledToEightBits)
{
    struct Case {
        int maxval;
        std::string samples;  // six samples of two bytes, most significant first
        std::string expected;
    } cases[] = {
        {65535, std::string("\xff\xff\x80\x00\x00\x00\x00\xff\x7f\xff\x01\x00", 12),
         std::string("\xff\x80\x00\x01\x7f\x01", 6)},
        {1000, std::string("\x03\xe8\x01\xf4\x00\x00\x00\x02\x07\xd0\x00\x01", 12),
         std::string("\xff\x80\x00\x01\xff\x00", 6)},
        {256, std::string("\x01\x00\x00\x80\x00\x00\x00\x01\x00\xff\x00\x02", 12),
         std::string("\xff\x80\x00\x01\xfe\x02", 6)},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxval);
        fixtureWriteFile(dir.file("wide.ppm"), "P6\n2 1\n" + std::to_string(c.maxval) + "\n" + c.samples);
        Image image;
        readPPM(dir.file("wide.ppm"), &image);
        ASSERT_NE(image.pixels, nullptr) << image.messages;
        EXPECT_EQ(image.bytes(), c.expected);
    }
}

TEST(ReadPPM, RefusedFilesGiveNullAMessageAndLeaveTheSizeAlone)
{
    ScratchDir dir;
    ASSERT_TRUE(shell("ppmmake rgb:ff/80/00 3 2 | pnmtoplainpnm > '" + dir.file("plain.ppm") + "'"));
    struct Case {
        const char* name;
        std::string content;
        std::string message;  // after "<path>: "
    } cases[] = {
        {"plain PPM", fixtureReadFile(dir.file("plain.ppm")), "Not a raw PPM file\n"},
        {"empty file", "", "Not a raw PPM file\n"},
        {"one byte", "P", "Not a raw PPM file\n"},
        {"graymap", "P5\n2 1\n255\nAB", "Not a raw PPM file\n"},
        {"ends after the magic", "P6\n", "PPM header ends before width, height and maximum value\n"},
        {"ends after two numbers", "P6\n2 1\n# 255\n", "PPM header ends before width, height and maximum value\n"},
        {"zero width", "P6\n0 1\n255\n", "PPM image size 0 x 1 is not valid\n"},
        {"negative height", "P6\n2 -1\n255\n", "PPM image size 2 x -1 is not valid\n"},
        {"absurd size", "P6\n100000 100000\n255\n", "PPM image size 100000 x 100000 is not valid\n"},
        {"number beyond int", "P6\n99999999999 1\n255\n", "PPM image size 2147483647 x 1 is not valid\n"},
        {"maximum value 0", "P6\n2 1\n0\nABCDEF", "PPM maximum value 0 is not within 1 to 65535\n"},
        {"maximum value 65536", "P6\n2 1\n65536\nABCDEF", "PPM maximum value 65536 is not within 1 to 65535\n"},
        {"pixels cut short", "P6\n2 1\n255\nABCDE", "PPM pixel data ends early\n"},
        {"no pixels", "P6\n2 1 255", "PPM pixel data ends early\n"},
        {"wide pixels cut short", "P6\n2 1\n65535\nABCDEFGHIJK", "PPM pixel data ends early\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("refused.ppm");
        fixtureWriteFile(path, c.content);
        Image image;
        readPPM(path, &image);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.messages, path + ": " + c.message);
        EXPECT_EQ(image.width, -7);
        EXPECT_EQ(image.height, -7);
    }

    Image missing;
    readPPM(dir.file("missing.ppm"), &missing);
    EXPECT_EQ(missing.pixels, nullptr);
    EXPECT_EQ(missing.messages, dir.file("missing.ppm") + ": No such file or directory\n");
    EXPECT_EQ(missing.width, -7);
}

TEST(ReadPPMDeathTest, PreconditionsNameTheExpression)
{
    int width = 0, height = 0;
    EXPECT_DEATH(kelReadPPM(nullptr, &width, &height), "Assertion `filename' failed");
    EXPECT_DEATH(kelReadPPM("unused.ppm", nullptr, &height), "Assertion `width' failed");
    EXPECT_DEATH(kelReadPPM("unused.ppm", &width, nullptr), "Assertion `height' failed");
}

// A pipe has no size to check in advance: a short pixel section is found
// while reading and refused all the same.
TEST(ReadPPM, ShortPixelsFromAPipeAreRefused)
{
    ScratchDir dir;
    const std::string fifo = dir.file("pipe.ppm");
    ASSERT_TRUE(shell("mkfifo '" + fifo + "'"));
    ASSERT_TRUE(shell("(printf 'P6\\n2 1\\n255\\nABCDE' > '" + fifo + "') &"));
    Image image;
    readPPM(fifo, &image);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.messages, fifo + ": PPM pixel data ends early\n");
}

TEST(ReadPPM, FoldersAndDevicesAreRefused)
{
    ScratchDir dir;
    for (const auto& [path, cause] : {std::pair<std::string, std::string>{dir.file(""), "is a directory"},
                                      {"/dev/zero", "is not a regular file"},
                                      {"/dev/urandom", "is not a regular file"}}) {
        int width = -1, height = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(kelReadPPM(path.c_str(), &width, &height), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ": " + cause + "\n");
        EXPECT_EQ(width, -1);
    }
}

}  // namespace
