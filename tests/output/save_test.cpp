// kelSaveOBJ: the shortest numbers that read back bit for bit, N decimals
// as "%.Nf", messages through the callback or on standard error, the
// progress callback and a cancel from it at every stage; and the
// writer's numbers and the reader's in a German locale, built for the test
// with localedef, against those of the C locale.
#include "fixture.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string GOLDEN = KEL_TEST_DATA "/output/";

uint32_t bitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatOf(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Floats of every sign and exponent (subnormals and infinities included,
// not-a-number left out), each with a random mantissa, then the values that
// "%f" loses or that sit at the edges.
std::vector<float> testFloats(std::mt19937& random)
{
    std::vector<float> values;
    for (uint32_t sign = 0; sign < 2; sign++)
        for (uint32_t exponent = 0; exponent < 255; exponent++)
            for (int i = 0; i < 4; i++)
                values.push_back(floatOf(sign << 31 | exponent << 23 | (random() & 0x7fffff)));
    for (float special :
         {0.0f, -0.0f, 1e-7f, -1e-7f, 1e30f, -1e30f, std::numeric_limits<float>::denorm_min(),
          std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(), 0.1f, 1.0f / 3.0f, 16777217.0f})
        values.push_back(special);
    return values;
}

// The sample model with its vertices, normals, texture coordinates and the
// colours of its materials replaced by `values`, cycled through.
KelModel* modelOf(const std::vector<float>& values)
{
    KelModel* model = fixtureSampleModel();
    size_t next = 0;
    auto take = [&] { return values[next++ % values.size()]; };
    const uint32_t count = uint32_t(values.size() / 3 + 1);
    auto fill = [&](float** array, uint32_t* arrayCount, int width) {
        std::free(*array);
        *arrayCount = count;
        *array = static_cast<float*>(std::calloc(size_t(width) * (count + 1), sizeof(float)));
        for (size_t i = size_t(width); i < size_t(width) * (count + 1); i++)
            (*array)[i] = take();
    };
    fill(&model->vertices, &model->vertexcount, 3);
    fill(&model->normals, &model->normalcount, 3);
    fill(&model->texcoords, &model->texcoordcount, 2);
    uint32_t colorCount;
    fill(&model->colors, &colorCount, 3);
    for (uint32_t m = 0; m < model->materialcount; m++)
        for (float* colour : {model->materials[m].ambient, model->materials[m].diffuse, model->materials[m].specular})
            for (int i = 0; i < 3; i++)
                colour[i] = take();
    return model;
}

void expectSameBits(const float* read, const float* written, size_t count, const char* what)
{
    size_t differ = 0;
    for (size_t i = 0; i < count; i++)
        if (bitsOf(read[i]) != bitsOf(written[i]) && differ++ < 5)
            ADD_FAILURE() << what << "[" << i << "]: wrote " << written[i] << " (0x" << std::hex << bitsOf(written[i])
                          << "), read " << read[i] << " (0x" << bitsOf(read[i]) << ")";
    EXPECT_EQ(differ, 0u) << what;
}

TEST(SaveOBJ, DefaultNumbersReadBackBitForBit)
{
    std::mt19937 random(14);
    const std::vector<float> values = testFloats(random);
    ScratchDir dir;
    ModelPtr model(modelOf(values));
    CaptureStdout();
    ASSERT_EQ(kelSaveOBJ(model.get(), dir.file("exact.obj").c_str(),
                         KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL | KEL_VERTEX_COLORS, nullptr),
              KEL_OK);
    ModelPtr read(kelReadOBJ(dir.file("exact.obj").c_str()));
    GetCapturedStdout();

    const std::string text = fixtureReadFile(dir.file("exact.obj"));
    EXPECT_NE(text.find(" 1e-07 "), std::string::npos);
    EXPECT_NE(text.find(" -0 "), std::string::npos);
    ASSERT_EQ(read->vertexcount, model->vertexcount);
    ASSERT_EQ(read->normalcount, model->normalcount);
    ASSERT_EQ(read->texcoordcount, model->texcoordcount);
    expectSameBits(read->vertices + 3, model->vertices + 3, 3 * size_t(model->vertexcount), "vertices");
    expectSameBits(read->normals + 3, model->normals + 3, 3 * size_t(model->normalcount), "normals");
    expectSameBits(read->texcoords + 2, model->texcoords + 2, 2 * size_t(model->texcoordcount), "texcoords");
    ASSERT_EQ(read->materialcount, model->materialcount);
    for (uint32_t m = 0; m < model->materialcount; m++) {
        SCOPED_TRACE(model->materials[m].name);
        expectSameBits(read->materials[m].ambient, model->materials[m].ambient, 3, "ambient");
        expectSameBits(read->materials[m].diffuse, model->materials[m].diffuse, 3, "diffuse");
        expectSameBits(read->materials[m].specular, model->materials[m].specular, 3, "specular");
        expectSameBits(&read->materials[m].shininess, &model->materials[m].shininess, 1, "shininess");
    }
    ASSERT_TRUE(read->colors);
    expectSameBits(read->colors + 3, model->colors + 3, 3 * size_t(model->vertexcount), "colors");
}

// What the MTL reader makes of an "Ns" number: it reads a float, then
// scales it from 0..1000 to 0..128 through another float.
float readerShininess(float written)
{
    return float(double(float(double(written) / 1000.0)) * 128.0);
}

// True when some float near `shininess` * 1000 / 128 reads back as it.
bool reachable(float shininess)
{
    float below = float(double(shininess) / 128.0 * 1000.0), above = below;
    for (int i = 0; i < 64; i++, below = std::nextafter(below, -HUGE_VALF), above = std::nextafter(above, HUGE_VALF))
        if (readerShininess(below) == shininess || readerShininess(above) == shininess)
            return true;
    return false;
}

// The reader's float in between cannot give back every shininess (about
// one in fifty is a unit in the last place off); every other one comes
// back exactly from the shortest form.
TEST(SaveOBJ, ShininessReadsBackAsExactlyAsTheReaderAllows)
{
    std::mt19937 random(10);
    std::uniform_real_distribution<float> range(0.0f, 128.0f);
    std::vector<float> shininess = {0.0f, 65.0f, 128.0f, 1e-30f, 0.1f, 127.99999f};
    for (int i = 0; i < 3000; i++)
        shininess.push_back(range(random));
    ScratchDir dir;
    ModelPtr model(fixtureSampleModel());
    size_t differ = 0, exact = 0;
    for (size_t i = 0; i < shininess.size(); i += 3) {
        for (uint32_t m = 0; m < 3; m++)
            model->materials[m].shininess = shininess[(i + m) % shininess.size()];
        ASSERT_EQ(kelSaveOBJ(model.get(), dir.file("s.obj").c_str(), KEL_MATERIAL, nullptr), KEL_OK);
        ModelPtr read(kelReadOBJ(dir.file("s.obj").c_str()));
        for (uint32_t m = 0; m < 3; m++) {
            const float wrote = model->materials[m].shininess, got = read->materials[m].shininess;
            exact += got == wrote;
            const bool good = reachable(wrote) ? bitsOf(got) == bitsOf(wrote) : std::nextafter(wrote, got) == got;
            if (!good && differ++ < 5)
                ADD_FAILURE() << "shininess " << wrote << " read back as " << got;
        }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(exact, shininess.size() * 9 / 10);
}

// A model read from several libraries of one "mtllib" line, saved into
// another folder, reads back with the same materials: its one library is
// written under the line's whole name (its last path component), which
// the reader tries before the words, even where files of those words
// stand beside the saved model.
TEST(SaveOBJ, ALibraryLineOfSeveralNamesReadsBackIntoAnotherFolder)
{
    const struct {
        const char* line;  // after "mtllib "
        const char* written;
    } CASES[] = {
        {"a.mtl b.mtl", "a.mtl b.mtl"},
        {"sub/a.mtl b.mtl", "a.mtl b.mtl"},
        {"lib/a.mtl lib/b.mtl", "b.mtl"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.line);
        ScratchDir from, to;
        std::filesystem::create_directories(from.file("sub"));
        std::filesystem::create_directories(from.file("lib"));
        for (const char* folder : {"", "sub/", "lib/"}) {
            fixtureWriteFile(from.file(std::string(folder) + "a.mtl"), "newmtl red\nKd 1 0 0\n");
            fixtureWriteFile(from.file(std::string(folder) + "b.mtl"), "Ka 0.5 0.5 0.5\nnewmtl blue\nKd 0 0 1\n");
        }
        for (const char* stale : {"a.mtl", "b.mtl"})
            fixtureWriteFile(to.file(stale), "newmtl stale\n");
        fixtureWriteFile(from.file("m.obj"),
                         std::string("mtllib ") + c.line + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl blue\nf 1 2 3\n");
        ModelPtr model(kelReadOBJ(from.file("m.obj").c_str()));
        ASSERT_EQ(model->materialcount, 3u);
        ASSERT_EQ(kelSaveOBJ(model.get(), to.file("m.obj").c_str(), KEL_MATERIAL, nullptr), KEL_OK);
        EXPECT_NE(fixtureReadFile(to.file("m.obj")).find(std::string("\nmtllib ") + c.written + "\n"),
                  std::string::npos);
        EXPECT_TRUE(fixtureFileExists(to.file(c.written)));
        ModelPtr read(kelReadOBJ(to.file("m.obj").c_str()));
        ASSERT_EQ(read->materialcount, 3u);
        for (uint32_t m = 0; m < 3; m++) {
            EXPECT_STREQ(read->materials[m].name, model->materials[m].name);
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(read->materials[m].diffuse[i], model->materials[m].diffuse[i]);
                EXPECT_EQ(read->materials[m].ambient[i], model->materials[m].ambient[i]);
            }
        }
        EXPECT_STREQ(read->materials[read->groups->material].name, "blue");
    }
}

// N decimals are what "%.Nf" gives in the C locale, however many.
TEST(SaveOBJ, DecimalsAreThoseOfPrintf)
{
    std::mt19937 random(3);
    const std::vector<float> values = testFloats(random);
    ScratchDir dir;
    ModelPtr model(modelOf(values));
    for (int decimals : {1, 3, 6, 9, 170}) {
        SCOPED_TRACE("decimals " + std::to_string(decimals));
        KelSaveOptions options{};
        options.decimals = decimals;
        ASSERT_EQ(kelSaveOBJ(model.get(), dir.file("fixed.obj").c_str(), KEL_MATERIAL, &options), KEL_OK);
        std::string expected = "# " + std::to_string(model->vertexcount) + " vertices\n";
        for (uint32_t i = 1; i <= model->vertexcount; i++) {
            expected += "v";
            for (int k = 0; k < 3; k++) {
                char number[512];
                std::snprintf(number, sizeof number, " %.*f", decimals, double(model->vertices[3 * i + k]));
                expected += number;
            }
            expected += "\n";
        }
        const std::string text = fixtureReadFile(dir.file("fixed.obj"));
        EXPECT_EQ(text.substr(text.find(" vertices\n") - std::to_string(model->vertexcount).size() - 2,
                              expected.size()),
                  expected);
        char ns[512];
        std::snprintf(ns, sizeof ns, "\nNs %.*f\n", decimals, double(model->materials[1].shininess) / 128.0 * 1000.0);
        EXPECT_NE(fixtureReadFile(dir.file("sample.mtl")).find(ns), std::string::npos);
    }
    // kelWriteOBJ writes six, as "%f" does.
    KelSaveOptions six{};
    six.decimals = 6;
    ModelPtr sample(fixtureSampleModel());
    ASSERT_EQ(kelSaveOBJ(sample.get(), dir.file("six.obj").c_str(), KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL, &six),
              KEL_OK);
    EXPECT_EQ(fixtureReadFile(dir.file("six.obj")), fixtureReadFile(GOLDEN + "sample-smooth-texture-material.obj"));
    EXPECT_EQ(fixtureReadFile(dir.file("sample.mtl")), fixtureReadFile(GOLDEN + "sample.mtl"));
}

struct Collected {
    std::vector<std::pair<KelSeverity, std::string>> messages;
};

void collect(void* user, KelSeverity severity, const char* text)
{
    static_cast<Collected*>(user)->messages.emplace_back(severity, text);
}

TEST(SaveOBJ, MessagesGoToTheCallbackOrStandardError)
{
    ScratchDir dir;
    ModelPtr model(fixtureSampleModel());
    std::free(model->facetnorms);
    model->facetnorms = nullptr;
    const std::string missing = dir.file("no/such.obj");

    Collected collected;
    KelSaveOptions options{};
    options.message = collect;
    options.user = &collected;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(kelSaveOBJ(model.get(), missing.c_str(), KEL_FLAT | KEL_VERTEX_COLORS, &options), KEL_ERROR_OPEN);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
    using Message = std::pair<KelSeverity, std::string>;
    EXPECT_EQ(collected.messages,
              (std::vector<Message>{
                  {KEL_SEVERITY_WARNING,
                   "kelSaveOBJ() warning: flat normal output requested with no facet normals defined.\n"},
                  {KEL_SEVERITY_WARNING,
                   "kelSaveOBJ() warning: vertex color output requested with no vertex colors defined.\n"},
                  {KEL_SEVERITY_ERROR,
                   "kelSaveOBJ() failed: can't open file \"" + missing + "\" to write: No such file or directory.\n"},
              }));

    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(kelSaveOBJ(model.get(), missing.c_str(), KEL_COLOR | KEL_MATERIAL, nullptr), KEL_ERROR_OPEN);
    EXPECT_EQ(GetCapturedStderr(),
              "kelSaveOBJ() warning: color and material output requested outputting only materials.\n"
              "kelSaveOBJ() failed: can't open file \"" +
                  missing + "\" to write: No such file or directory.\n");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(kelSaveOBJ(model.get(), nullptr, KEL_NONE, &options), KEL_ERROR_OPEN);
}

// ---- progress and cancelling ----------------------------------------------------

// The sample model with `vertices` vertices of many digits and `materials`
// more materials, so that the OBJ file or the library runs to megabytes.
KelModel* bigModel(uint32_t vertices, uint32_t materials)
{
    KelModel* model = fixtureSampleModel();
    std::free(model->vertices);
    model->vertexcount = vertices;
    model->vertices = static_cast<float*>(std::calloc(3 * size_t(vertices + 1), sizeof(float)));
    for (size_t i = 3; i < 3 * size_t(vertices + 1); i++)
        model->vertices[i] = float(i) * 1.0001e-3f;
    // One allocation for all: adding them one by one copies the array each time.
    const uint32_t first = model->materialcount;
    model->materialcount += materials;
    model->materials = static_cast<KelMaterial*>(
        std::realloc(model->materials, model->materialcount * sizeof(KelMaterial)));
    for (uint32_t i = first; i < model->materialcount; i++) {
        KelMaterial& m = model->materials[i];
        kelcore::kelInitMaterial(&m);
        m.name = strdup(("m" + std::to_string(i)).c_str());
        m.shininess = 12.5f;
    }
    return model;
}

constexpr uint32_t ALL_OUTPUT = KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL;

struct Calls {
    std::vector<std::pair<uint64_t, uint64_t>> seen;  // done, total
    size_t cancelAt = SIZE_MAX;                       // the call that returns 1
    bool cancelAtEnd = false;                         // return 1 once done is total
    std::vector<std::string> messages;
};

int record(void* user, uint64_t done, uint64_t total)
{
    Calls* calls = static_cast<Calls*>(user);
    calls->seen.emplace_back(done, total);
    return calls->seen.size() - 1 == calls->cancelAt || (calls->cancelAtEnd && done == total);
}

void recordMessage(void* user, KelSeverity severity, const char* text)
{
    static_cast<Calls*>(user)->messages.push_back((severity == KEL_SEVERITY_ERROR ? "error: " : "warning: ") +
                                                  std::string(text));
}

TEST(SaveOBJ, ProgressCountsTheDataLinesAboutEveryMiB)
{
    ScratchDir dir;
    ModelPtr model(bigModel(400000, 3));
    ASSERT_EQ(kelSaveOBJ(model.get(), dir.file("plain.obj").c_str(), ALL_OUTPUT, nullptr), KEL_OK);
    const std::string plain = fixtureReadFile(dir.file("plain.obj"));

    Calls calls;
    KelSaveOptions options{};
    options.progress = record;
    options.user = &calls;
    ASSERT_EQ(kelSaveOBJ(model.get(), dir.file("watched.obj").c_str(), ALL_OUTPUT, &options), KEL_OK);
    EXPECT_EQ(fixtureReadFile(dir.file("watched.obj")), plain);

    // vertices, normals, texture coordinates, faces, materials
    const uint64_t total = 400000 + 4 + 5 + 3 + 6;
    ASSERT_GE(calls.seen.size(), 2u);
    EXPECT_EQ(calls.seen.front(), std::make_pair(uint64_t(0), total));
    EXPECT_EQ(calls.seen.back(), std::make_pair(total, total));
    for (size_t i = 1; i < calls.seen.size(); i++) {
        EXPECT_LE(calls.seen[i - 1].first, calls.seen[i].first) << "call " << i;
        EXPECT_EQ(calls.seen[i].second, total);
    }
    // Once per MiB handed to the system, give or take a buffer.
    const double mib = double(plain.size()) / double(1 << 20);
    EXPECT_GE(double(calls.seen.size() - 2), std::floor(mib / 1.07));
    EXPECT_LE(double(calls.seen.size() - 2), std::ceil(mib));

    // Nothing to write but the header: two calls, 0 of 0.
    ModelPtr empty(fixtureEmptyModel());
    calls = Calls{};
    ASSERT_EQ(kelSaveOBJ(empty.get(), dir.file("empty.obj").c_str(), KEL_NONE, &options), KEL_OK);
    EXPECT_EQ(calls.seen, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {0, 0}}));
}

// The bytes this process has handed to write() so far, as the kernel
// counts them.
uint64_t bytesWritten()
{
    const std::string io = fixtureReadFile("/proc/self/io");
    const size_t at = io.find("wchar: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// A cancel at the first call, in the library, in the OBJ file and at the
// last call, after the files are complete: the old files stay byte for
// byte, nothing else is left, and the callback hears no more. A cancel at
// the first tick ("in the library") stops the writing there: the process
// writes little more than that first MiB, not the rest of the save.
TEST(SaveOBJ, CancellingLeavesTheOldFilesAndNothingElse)
{
    ScratchDir dir;
    const std::string obj = dir.file("out.obj");
    ModelPtr good(fixtureSampleModel());
    ASSERT_EQ(kelSaveOBJ(good.get(), obj.c_str(), KEL_MATERIAL, nullptr), KEL_OK);
    const std::string oldObj = fixtureReadFile(obj), oldMtl = fixtureReadFile(dir.file("sample.mtl"));
    ModelPtr big(bigModel(200000, 30000));

    struct Case {
        const char* name;
        size_t cancelAt;  // SIZE_MAX: once done is total
        uint64_t doneAtLeast, doneAtMost;
    };
    const uint64_t materials = 30003, total = 200000 + 4 + 5 + 3 + materials;
    for (const Case& c :
         {Case{"first call", 0, 0, 0}, Case{"in the library", 1, 1, materials},
          Case{"in the OBJ file", 4, materials + 1, total - 1}, Case{"last call", SIZE_MAX, total, total}}) {
        SCOPED_TRACE(c.name);
        Calls calls;
        calls.cancelAt = c.cancelAt;
        calls.cancelAtEnd = c.cancelAt == SIZE_MAX;
        KelSaveOptions options{};
        options.progress = record;
        options.message = recordMessage;
        options.user = &calls;
        const uint64_t before = bytesWritten();
        EXPECT_EQ(kelSaveOBJ(big.get(), obj.c_str(), ALL_OUTPUT, &options), KEL_ERROR_CANCELLED);
        if (c.cancelAt == 1)
            EXPECT_LT(bytesWritten() - before, uint64_t(3) << 20) << "the writing went on after the cancel";
        EXPECT_EQ(calls.messages, std::vector<std::string>{"error: kelSaveOBJ() failed: " + obj + ": cancelled.\n"});
        ASSERT_FALSE(calls.seen.empty());
        if (c.cancelAt != SIZE_MAX)
            EXPECT_EQ(calls.seen.size(), c.cancelAt + 1) << "called after the cancel";
        EXPECT_GE(calls.seen.back().first, c.doneAtLeast);
        EXPECT_LE(calls.seen.back().first, c.doneAtMost);
        EXPECT_EQ(fixtureReadFile(obj), oldObj);
        EXPECT_EQ(fixtureReadFile(dir.file("sample.mtl")), oldMtl);
        EXPECT_EQ(fixtureListDir(dir.path), (std::set<std::string>{"out.obj", "sample.mtl"}));
    }
}

// ---- the German locale ----------------------------------------------------------

// de_DE.UTF-8 built into a scratch folder; LOCPATH points there while the
// object lives. `ready` is false (with the reason) where it cannot be made.
struct GermanLocale {
    GermanLocale()
    {
        const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' 2>&1";
        const std::string output = fixtureRunCommand(command);
        setenv("LOCPATH", dir.path.c_str(), 1);
        ready = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        reason = output;
        std::setlocale(LC_ALL, "C");
    }
    ~GermanLocale()
    {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    ScratchDir dir;
    bool ready = false;
    std::string reason;
};

struct Written {
    std::string obj, mtl;
    ModelPtr read;
};

Written writeAndRead(const KelModel* model, const std::string& path, bool save)
{
    CaptureStdout();
    if (save)
        EXPECT_EQ(kelSaveOBJ(model, path.c_str(), KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL, nullptr), KEL_OK);
    else
        kelWriteOBJ(const_cast<KelModel*>(model), path.c_str(), KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL);
    Written written{fixtureReadFile(path), fixtureReadFile(path.substr(0, path.rfind('/')) + "/sample.mtl"),
                    ModelPtr(kelReadOBJ(path.c_str()))};
    GetCapturedStdout();
    return written;
}

TEST(Locale, NumbersAreWrittenAndReadInTheCFormInAGermanSession)
{
    GermanLocale german;
    if (!german.ready)
        GTEST_SKIP() << "cannot build de_DE.UTF-8 with localedef: " << german.reason;
    std::mt19937 random(1);
    ModelPtr model(modelOf(testFloats(random)));
    ScratchDir dir;

    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "kelSaveOBJ" : "kelWriteOBJ");
        const Written c = writeAndRead(model.get(), dir.file("c.obj"), save);
        ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        const Written de = writeAndRead(model.get(), dir.file("de.obj"), save);
        // Reading the C locale's file in the German session.
        CaptureStdout();
        ModelPtr again(kelReadOBJ(dir.file("c.obj").c_str()));
        GetCapturedStdout();
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "de_DE.UTF-8");  // no call changed it
        std::setlocale(LC_ALL, "C");

        EXPECT_EQ(de.obj, c.obj);
        EXPECT_EQ(de.mtl, c.mtl);
        for (const KelModel* read : {de.read.get(), again.get()}) {
            ASSERT_EQ(read->vertexcount, c.read->vertexcount);
            expectSameBits(read->vertices + 3, c.read->vertices + 3, 3 * size_t(read->vertexcount), "vertices");
            expectSameBits(read->normals + 3, c.read->normals + 3, 3 * size_t(read->normalcount), "normals");
            expectSameBits(read->texcoords + 2, c.read->texcoords + 2, 2 * size_t(read->texcoordcount), "texcoords");
            ASSERT_EQ(read->materialcount, c.read->materialcount);
            for (uint32_t m = 0; m < read->materialcount; m++) {
                expectSameBits(read->materials[m].diffuse, c.read->materials[m].diffuse, 3, "diffuse");
                expectSameBits(&read->materials[m].shininess, &c.read->materials[m].shininess, 1, "shininess");
            }
        }
    }
    // The sample in every golden mode, under the German locale.
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
    ModelPtr sample(fixtureSampleModel());
    kelWriteOBJ(sample.get(), dir.file("sample.obj").c_str(), KEL_SMOOTH | KEL_TEXTURE | KEL_MATERIAL);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(fixtureReadFile(dir.file("sample.obj")), fixtureReadFile(GOLDEN + "sample-smooth-texture-material.obj"));
    EXPECT_EQ(fixtureReadFile(dir.file("sample.mtl")), fixtureReadFile(GOLDEN + "sample.mtl"));
}

}  // namespace
