// libFuzzer target of the OBJ reader with its MTL reader. An input is an OBJ
// text (which may hold NUL bytes), optionally followed by a NUL byte and the
// text of the library m.mtl beside it, which holds none: the last NUL byte
// of the input splits the two. Both are written into a scratch directory and read with
// kelLoadOBJ on one thread (in one pass, in windows of a few bytes, with the
// base kernel), and again in chunks of a few bytes on several threads (in
// two passes, with a wide kernel that the processor runs, the AVX2 and the
// AVX-512 one by turns, where it runs one): the two models and their
// messages must be the
// same, field by field and message by message. The warnings come in line
// order, and a strict load fails with the first of them or reads the same
// model. Where kelReadOBJ returns (kelLoadOBJ read the file, and every
// library of it), it must give the same model too, but for the faces of
// fewer than three readable references that kelLoadOBJ skips: no triangle
// the text did not describe. The models are checked and destroyed.
#include "compare.h"
#include "kel.h"
#include "read/chunks.h"
#include "read/reader.h"
#include "read/scanner.h"
#include "read/windows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace kelcore;

using namespace kelread;

namespace {

std::string gDirectory;
std::string gObjPath;
std::string gMtlPath;

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

// The invariants every read model keeps; a broken one is a crash.
void check(const KelModel* model)
{
    uint64_t grouped = 0;
    for (const KelGroup* group = model->groups; group; group = group->next) {
        for (uint32_t i = 0; i < group->trianglecount; i++)
            if (group->triangles[i] >= model->trianglecount)
                std::abort();
        if (model->materials && group->material >= model->materialcount)
            std::abort();
        grouped += group->trianglecount;
    }
    if (grouped != model->trianglecount)
        std::abort();
    for (uint32_t i = 0; i < model->trianglecount; i++) {
        const KelTriangle& t = model->triangles[i];
        for (int k = 0; k < 3; k++) {
            if (t.vertexidx[k] < 1 || t.vertexidx[k] > model->vertexcount)
                std::abort();
            if (t.normalidx[k] > model->normalcount || t.texcoordidx[k] > model->texcoordcount)
                std::abort();  // 0 when the file has no such array
        }
    }
}

// Whether the shown word, from its byte i on, stands in the text at `at`
// with white space, a backslash or the end after it. A "\0" in it stands
// for a NUL byte or for a backslash and a '0' as they are: the message shows
// both alike.
bool standsAt(const std::string& text, size_t at, const std::string& shown, size_t i)
{
    if (i == shown.size())
        return at == text.size() || std::strchr(" \t\n\r\v\f\\", text[at]);
    if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '0' && at < text.size() && text[at] == '\0' &&
        standsAt(text, at + 1, shown, i + 2))
        return true;
    return at < text.size() && text[at] == shown[i] && standsAt(text, at + 1, shown, i + 1);
}

// An unknown token's message, the last one, shows the whole word, a NUL
// byte in it as "\0": the word stands in the text with white space, a
// backslash or the end after it. A text with a UTF-16 byte order mark is
// read decoded, and its words stand in no byte of it.
void checkUnknownToken(const std::string& messages, const std::string& text)
{
    if (text.size() >= 2 && ((text[0] == '\xFE' && text[1] == '\xFF') || (text[0] == '\xFF' && text[1] == '\xFE')))
        return;
    const size_t last = messages.rfind("E kelLoadOBJ() failed: " + gObjPath + ":");
    if (last == std::string::npos)
        return;
    const std::string head = "unknown token \"";
    size_t at = last + 23 + gObjPath.size() + 1;
    while (at < messages.size() && messages[at] >= '0' && messages[at] <= '9')
        at++;
    if (messages.compare(at, 2 + head.size(), ": " + head) != 0)
        return;
    at += 2 + head.size();
    const size_t end = messages.size() - 3;
    if (messages.size() < at + 3 || messages.compare(end, 3, "\".\n") != 0)
        std::abort();
    const std::string shown = messages.substr(at, end - at);
    for (size_t from = 0; from < text.size(); from++)
        if (standsAt(text, from, shown, 0))
            return;
    std::abort();
}

void collect(void* user, KelSeverity severity, const char* text)
{
    std::string* messages = static_cast<std::string*>(user);
    *messages += severity == KEL_SEVERITY_ERROR ? "E " : "W ";
    *messages += text;
}

KelResult load(uint32_t threads, std::string* messages, KelModel** model, uint32_t flags = 0)
{
    KelLoadOptions options{};
    options.threads = threads;
    options.flags = flags;
    options.message = collect;
    options.user = messages;
    return kelLoadOBJ(gObjPath.c_str(), &options, model);
}

// The line numbers of the warnings never fall. A warning is a message that
// begins with the head, at the start of a line: a name a message echoes may
// hold the same words (a fuzzed "mtllib" line did).
void checkLineOrder(const std::string& messages)
{
    const std::string head = "W kelLoadOBJ() warning: " + gObjPath + ":";
    unsigned long last = 0;
    for (size_t at = 0; at < messages.size(); at = messages.find('\n', at) + 1) {
        if (messages.compare(at, head.size(), head) == 0) {
            const unsigned long line = std::strtoul(messages.c_str() + at + head.size(), nullptr, 10);
            if (line < last)
                std::abort();
            last = line;
        }
        if (messages.find('\n', at) == std::string::npos)
            break;
    }
}

// A strict load: the first warning, as the failure, or the same model and
// messages when there is none.
void checkStrict(const std::string& messages, KelResult result, const KelModel* model)
{
    std::string strictMessages;
    KelModel* strict = nullptr;
    const KelResult strictResult = load(1, &strictMessages, &strict, KEL_LOAD_STRICT);
    const std::string head = "W kelLoadOBJ() warning: ";
    const size_t first = messages.find(head);
    if (result != KEL_OK || first == std::string::npos) {
        if (strictResult != result || strictMessages != messages || !kelreader::modelDifference(model, strict).empty())
            std::abort();
    } else {
        const std::string warning = messages.substr(first + head.size(),
                                                    messages.find('\n', first) - first - head.size());
        if (strictResult != KEL_ERROR_PARSE || strict || strictMessages != "E kelLoadOBJ() failed: " + warning + "\n")
            std::abort();
    }
    if (strict)
        kelDestroy(strict);
}

// kelReadOBJ's triangles are the load's, with at most one more for each
// face the load skipped as of fewer than three readable references, in
// the same order; everything else of the two models is the same.
bool sameButForShortFaces(const KelModel* model, const KelModel* legacy, const std::string& messages)
{
    size_t shortFaces = 0;
    for (size_t at = messages.find("fewer than three readable references"); at != std::string::npos;
         at = messages.find("fewer than three readable references", at + 1))
        shortFaces++;
    if (shortFaces == 0)
        return kelreader::modelDifference(model, legacy).empty();
    if (legacy->trianglecount < model->trianglecount || legacy->trianglecount - model->trianglecount > shortFaces ||
        model->vertexcount != legacy->vertexcount ||
        std::memcmp(model->vertices, legacy->vertices, sizeof(float) * 3 * (size_t(model->vertexcount) + 1)) != 0)
        return false;
    uint32_t k = 0;
    for (uint32_t i = 0; i < legacy->trianglecount && k < model->trianglecount; i++) {
        const KelTriangle& a = model->triangles[k];
        const KelTriangle& b = legacy->triangles[i];
        if (std::memcmp(a.vertexidx, b.vertexidx, sizeof a.vertexidx) == 0 &&
            std::memcmp(a.normalidx, b.normalidx, sizeof a.normalidx) == 0 &&
            std::memcmp(a.texcoordidx, b.texcoordidx, sizeof a.texcoordidx) == 0)
            k++;
    }
    return k == model->trianglecount;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    gDirectory = pattern + "/";
    gObjPath = gDirectory + "f.obj";
    gMtlPath = gDirectory + "m.mtl";
    std::atexit([] { std::filesystem::remove_all(gDirectory); });
    // kelReadOBJ's warnings and lookup messages would flood the log.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* split = static_cast<const uint8_t*>(memrchr(data, 0, size));
    const size_t objSize = split ? size_t(split - data) : size;
    writeFile(gObjPath, data, objSize);
    if (split)
        writeFile(gMtlPath, split + 1, size - objSize - 1);
    else
        std::remove(gMtlPath.c_str());

    std::string messages;
    KelModel* model = nullptr;
    const std::string kernel = kelKernelInUse();
    kelSetWindowTesting(1 + size % 29, true);
    kelSetKernelForTesting("base");
    const KelResult result = load(1, &messages, &model);
    kelSetWindowTesting(0, true);
    if ((result == KEL_OK) != (model != nullptr))
        std::abort();
    if (model)
        check(model);
    checkUnknownToken(messages, std::string(reinterpret_cast<const char*>(data), objSize));
    checkLineOrder(messages);
    checkStrict(messages, result, model);

    // In chunks of a few bytes on four threads, each read in windows of a
    // few bytes (or, for every other input, the file read whole), with a
    // wide kernel and with every quad read face by face on every second
    // input: the same result, model and messages.
    kelSetChunkTesting(1 + size % 13, 4);
    kelSetWindowTesting(1 + size % 23, size % 2 == 0);
    const bool avx2 = (size / 2) % 2 != 0;
    if (!kelSetKernelForTesting(avx2 ? "avx2" : "avx512"))
        kelSetKernelForTesting(avx2 ? "avx512" : "avx2");
    const bool quads = kelSetQuadFacesForTesting(size % 4 < 2);
    std::string chunkedMessages;
    KelModel* chunked = nullptr;
    const KelResult chunkedResult = load(4, &chunkedMessages, &chunked);
    kelSetQuadFacesForTesting(quads);
    kelSetKernelForTesting(kernel.c_str());
    kelSetWindowTesting(0, true);
    kelSetChunkTesting(0, 0);
    if (chunkedResult != result || chunkedMessages != messages || !kelreader::modelDifference(model, chunked).empty())
        std::abort();
    if (chunked)
        kelDestroy(chunked);

    if (result == KEL_OK && messages.find("can't open material file") == std::string::npos) {
        // A text whose passes disagree is bound by what its counting pass
        // counted, which the two readers count otherwise for faces of fewer
        // than three readable references.
        const uint64_t disagreed = kelDisagreementCountForTesting();
        KelModel* legacy = kelReadOBJ(gObjPath.c_str());
        const bool bound = kelDisagreementCountForTesting() != disagreed &&
                           messages.find("fewer than three readable references") != std::string::npos;
        check(legacy);
        if (!bound && !sameButForShortFaces(model, legacy, messages))
            std::abort();
        kelDestroy(legacy);
    }
    if (model)
        kelDestroy(model);
    return 0;
}
