// The text of the files as both readers take it: byte order marks and
// UTF-16 (assimp's UTF-16 box among them), lines joined by a backslash
// before their end, and line ends (a lone carriage return ends none).
#include "compare.h"
#include "internal.h"
#include "support.h"

using kelreader::ASSIMP_OBJ;
using kelreader::Messages;
using kelreader::modelDifference;
using kelreader::ReadModel;
using kelreader::TempDir;
using kelreader::vertexIndices;

namespace {

TEST(Encodings, AByteOrderMarkIsSkipped)
{
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 1\n";
    ReadModel plain(obj);
    ReadModel marked("\xEF\xBB\xBF" + obj);
    EXPECT_EQ(modelDifference(marked.model, plain.model), "");
    EXPECT_EQ(marked->trianglecount, 2u);

    // A library with one reads the same as without.
    ReadModel library("mtllib m.mtl\nusemtl red\n", "\xEF\xBB\xBFnewmtl red\nKd 1 0 0\n");
    ASSERT_EQ(library->materialcount, 2u);
    EXPECT_STREQ(library->materials[1].name, "red");
}

std::string utf16(const std::string& text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (size_t i = 0; i < text.size();) {
        // The text is UTF-8: decode one code point.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t point = c;
        size_t length = 1;
        if (c >= 0xF0)
            point = c & 0x07, length = 4;
        else if (c >= 0xE0)
            point = c & 0x0F, length = 3;
        else if (c >= 0xC0)
            point = c & 0x1F, length = 2;
        for (size_t k = 1; k < length; k++)
            point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        auto unit = [&](uint32_t u) {
            const char high = char(u >> 8), low = char(u & 0xFF);
            out += bigEndian ? std::string{high, low} : std::string{low, high};
        };
        if (point >= 0x10000) {
            unit(0xD800 + ((point - 0x10000) >> 10));
            unit(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            unit(point);
        }
    }
    return out;
}

TEST(Encodings, Utf16WithAByteOrderMarkIsDecoded)
{
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\ng gr\xC3\xBC\xC3\x9F\xF0\x9F\x98\x80\nf 1 2 3\n";
    ReadModel plain(obj);
    for (bool bigEndian : {true, false}) {
        ReadModel decoded(utf16(obj, bigEndian));
        EXPECT_EQ(modelDifference(decoded.model, plain.model), "") << bigEndian;
    }
    ASSERT_NE(kelFindGroup(plain.model, " gr\xC3\xBC\xC3\x9F\xF0\x9F\x98\x80"), nullptr);
}

// An odd byte at the end of a UTF-16 text, half a unit, is replaced by
// U+FFFD, not dropped.
TEST(Encodings, AnOddLastByteOfUtf16IsReplaced)
{
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian);
        ReadModel m(utf16("g a", bigEndian) + "x");
        EXPECT_NE(kelFindGroup(m.model, " a\xEF\xBF\xBD"), nullptr);
        EXPECT_EQ(m->groupcount, 2u);
    }
}

TEST(Encodings, AssimpsUtf16BoxIsTheBox)
{
    const std::string folder = ASSIMP_OBJ;
    if (!std::filesystem::exists(folder + "/box_UTF16BE.obj"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    testing::internal::CaptureStdout();
    KelModel* box = kelReadOBJ((folder + "/box.obj").c_str());
    KelModel* wide = kelReadOBJ((folder + "/box_UTF16BE.obj").c_str());
    testing::internal::GetCapturedStdout();
    std::free(wide->path);
    wide->path = kelcore::kelCopyString(box->path);
    EXPECT_EQ(modelDifference(wide, box), "");
    EXPECT_EQ(box->vertexcount, 8u);
    EXPECT_EQ(box->trianglecount, 12u);
    kelDestroy(box);
    kelDestroy(wide);
}

TEST(JoinedLines, ABackslashBeforeALineEndJoinsTheNextLine)
{
    const struct {
        const char* obj;
        std::vector<uint32_t> vertices;  // of the triangles, in order
        const char* group;               // a group that must exist, or null
    } cases[] = {
        {"f 1 2 \\\n3 4\n", {1, 2, 3, 1, 3, 4}, nullptr},
        {"f 1 2 3\\\r\n4\n", {1, 2, 3, 1, 3, 4}, nullptr},
        {"f 1 \\\n\\\n 2 3\n", {1, 2, 3}, nullptr},
        // A comment goes on over the joined line, which is no vertex then.
        {"# a comment \\\nv 9 9 9\nf 1 2 3\n", {1, 2, 3}, nullptr},
        {"g a \\\nb\nf 1 2 3\n", {1, 2, 3}, " a b"},
        {"g last\\\n", {}, " last"},
        // A backslash that is no line's end is part of its word.
        {"g a\\b\nf 1 2 3 \\ 4\n", {1, 2, 3}, " a\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.obj);
        testing::internal::CaptureStdout();
        ReadModel m(std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n") + c.obj);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(m->vertexcount, 4u);
        EXPECT_EQ(vertexIndices(m.model), c.vertices);
        if (c.group) {
            EXPECT_NE(kelFindGroup(m.model, c.group), nullptr);
        }
    }
}

// Only a line feed ends a line: what stands after a lone carriage return on
// a line that is skipped is skipped with it, in every reading of the file.
TEST(Lines, ALoneCarriageReturnEndsNoLine)
{
    TempDir dir;
    const std::string path = dir.write("m.obj", "v 0 0 0\nf 1 1 1x\r\rvx 1\r\rmtllib missing.mtl\ng a\rg b\n");
    Messages messages;
    const KelLoadOptions options = messages.options();
    KelModel* model = nullptr;
    ASSERT_EQ(kelLoadOBJ(path.c_str(), &options, &model), KEL_OK);
    EXPECT_EQ(messages.text, "W kelLoadOBJ() warning: " + path +
                                 ":2: \"x\" after the statement is not read; the rest of the line skipped.\n");
    EXPECT_EQ(model->mtllib, nullptr);
    EXPECT_NE(kelFindGroup(model, " a\rg b"), nullptr);
    KelModel* legacy = kelReadOBJ(path.c_str());
    EXPECT_EQ(modelDifference(model, legacy), "");
    kelDestroy(legacy);
    kelDestroy(model);
}

}  // namespace
