// kelLoadOBJ and kelLoadOBJMemory: the application's way in to the OBJ
// reader. Both read through the same core as kelReadOBJ, but report every
// failure as a result code and every message through the options'
// callback, and never end the process.
#include "chunks.h"
#include "gltf/content.h"
#include "messages.h"
#include "plan.h"
#include "reader.h"
#include "shared/paths.h"
#include "source.h"
#include "windows.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kelread;

namespace {

void startContext(KelReadContext* context, const KelLoadOptions* options, const char* label)
{
    context->exits = false;
    context->options = options;
    context->label = label;
    context->folder = nullptr;
    context->strict = options && (options->flags & KEL_LOAD_STRICT);
}

uint32_t threadsOf(const KelLoadOptions* options)
{
    return options ? options->threads : 0;
}

bool mapsFiles(const KelLoadOptions* options)
{
    return options && (options->flags & KEL_LOAD_MAP);
}

// A refused input, reported as the reading reports its failures: for
// kelReadOBJ on its stream, ending the process.
KelResult refuse(KelReadContext* context, KelSourceStatus status, const KelSource& source, const char* name)
{
    KelMessageLog log;
    KelResult result;
    if (status == KEL_SOURCE_NO_MEMORY)
        result = kelFailMemory(context, &log);
    else if (context->exits && status == KEL_SOURCE_CANNOT_OPEN)
        result = kelFail(context, &log, KEL_ERROR_OPEN, kelmsg::readObjOpen, name);
    else if (context->exits)
        result = kelFail(context, &log, KEL_ERROR_OPEN, kelmsg::readObjOpenCause, name, kelSourceCause(status, source));
    else if (status == KEL_SOURCE_TOO_LARGE)
        result = kelFail(context, &log, KEL_ERROR_LIMIT, kelmsg::loadStreamLimit, name, kelStreamLimit());
    else
        result = kelFail(context, &log, KEL_ERROR_OPEN, kelmsg::loadOpen, name, kelSourceCause(status, source));
    kelEmitLog(*context, log);
    kelLogFree(&log);
    return result;
}

// The load's check of what it was given, before a line of it is read: a
// text whose start is mostly no text (kelMostlyNotText) is refused as no
// OBJ text, KEL_ERROR_SYNTAX. `sample` is the text's first bytes after its
// byte order mark.
bool refusedAsNotText(KelReadContext* context, const char* sample, size_t size, const char* name, KelResult* result)
{
    if (!kelMostlyNotText(sample, std::min(size, KEL_TEXT_SAMPLE_BYTES)))
        return false;
    KelMessageLog log;
    *result = kelFail(context, &log, KEL_ERROR_SYNTAX, kelmsg::loadNotText, name);
    kelEmitLog(*context, log);
    kelLogFree(&log);
    return true;
}

// The first bytes of a file read in windows, as a text read whole would
// begin: after its UTF-8 byte order mark. False when they cannot be read.
bool windowSample(const KelWindow& window, char* sample, size_t* size)
{
    const size_t mark = window.markBytes;
    const size_t wanted = size_t(std::min<uint64_t>(KEL_TEXT_SAMPLE_BYTES, window.size - mark));
    size_t got = 0;
    while (got < wanted) {
        const ssize_t part = pread(window.fd, sample + got, wanted - got, off_t(mark + got));
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0)
            break;
        got += size_t(part);
    }
    *size = got;
    return got == wanted;
}

// The plan of a text in memory.
KelReadPlan textPlan(const KelSource& source, uint32_t threads)
{
    return kelPlanRead(KelReadInput{KEL_INPUT_TEXT, source.size, false, false, false, threads});
}

// The prefix under which libraries are looked up in `folder`: the folder
// with a '/' after it.
char* folderPrefix(const char* folder)
{
    const size_t length = std::strlen(folder);
    const bool slash = length == 0 || folder[length - 1] == '/';
    char* prefix = static_cast<char*>(kelTryAlloc(length + 2, 1));
    if (prefix) {
        std::memcpy(prefix, folder, length);
        std::strcpy(prefix + length, slash ? "" : "/");
    }
    return prefix;
}

// The folder of `filename`, under which its libraries are looked up, with
// its '/' (empty for a name without one).
char* folderOf(const char* filename)
{
    return kelTryCopy(filename, kelshared::folderLength(filename));
}

// What a name names, looked at before a byte of the model is read: a
// regular file of more than 0 bytes is opened for windows (unless it is to
// be mapped), with its first bytes for kelLoadOBJ's checks.
struct FileLook {
    KelWindow window;
    KelWindowOpen opened = KEL_WINDOW_NOT_A_FILE;
    char sample[KEL_TEXT_SAMPLE_BYTES];
    size_t sampled = 0;
};

KelReadInput lookAt(const KelReadContext& context, const char* filename, uint32_t threads, bool map, FileLook* look)
{
    KelReadInput input{KEL_INPUT_NAMED, 0, false, false, kelMapWanted(map), threads};
    look->window = KelWindow{-1, {}, nullptr, 0, 0, 0, 0, 0, false, 0, 0, nullptr, 0, KEL_SOURCE_OK, 0};
    if (input.map)
        return input;
    look->opened = kelOpenWindow(filename, &look->window);
    input.utf16 = look->opened == KEL_WINDOW_UTF16;
    if (look->opened == KEL_WINDOW_NOT_A_FILE || input.utf16)
        return input;
    input.kind = KEL_INPUT_FILE;
    input.size = look->window.size;
    if (look->opened != KEL_WINDOW_OPENED || context.exits)
        return input;
    if (!windowSample(look->window, look->sample, &look->sampled)) {
        input.startWhole = true;  // the whole read tells what went wrong
    } else if (look->window.markBytes > 0 && kelgltf::contentOf(reinterpret_cast<const unsigned char*>(look->sample),
                                                                look->sampled) != kelgltf::CONTENT_OTHER) {
        // glTF after a byte order mark, or what may be: the whole text
        // tells, as it does for a text in memory.
        input.startWhole = true;
    }
    return input;
}

// Reads the file a window at a time, as `plan` says.
KelResult loadInWindows(KelReadContext* context, FileLook* look, const char* filename, const KelReadPlan& plan,
                        KelModel** model)
{
    KelWindow* window = &look->window;
    auto refuseWindow = [&] {
        return refuse(context, window->status, KelSource{nullptr, 0, {}, nullptr, window->error, 0}, filename);
    };
    if (look->opened == KEL_WINDOW_FAILED)
        return refuseWindow();
    if (!(context->folder = folderOf(filename)))
        return refuse(context, KEL_SOURCE_NO_MEMORY, KelSource{}, filename);
    KelResult result = KEL_OK;
    if (context->exits || !refusedAsNotText(context, look->sample, look->sampled, filename, &result))
        if (kelParseOBJWindows(context, window, filename, plan, model, &result) == KEL_WINDOWS_SOURCE_FAILED)
            result = refuseWindow();
    std::free(const_cast<char*>(context->folder));
    context->folder = nullptr;
    return result;
}

// A glTF file or buffer is refused with a message that names the call
// that reads it, rather than read as OBJ text it is not.
KelResult refuseGltf(KelReadContext* context, const char* name)
{
    KelMessageLog log;
    const KelResult result = kelFail(context, &log, KEL_ERROR_SYNTAX, kelmsg::loadIsGltf, name);
    kelEmitLog(*context, log);
    kelLogFree(&log);
    return result;
}

}  // namespace

KelResult kelLoadOBJ(const char* filename, const KelLoadOptions* options, KelModel** model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(filename);
    *model = nullptr;
    KelReadContext context;
    startContext(&context, options, filename);
    if (kelgltf::fileIsGltf(filename))
        return refuseGltf(&context, filename);
    return kelParseOBJFile(&context, filename, threadsOf(options), mapsFiles(options), model);
}

KelResult kelread::kelParseOBJFile(KelReadContext* context, const char* filename, uint32_t threads, bool map,
                                   KelModel** model)
{
    // The plan, from what the name names.
    FileLook look;
    const KelReadPlan plan = kelPlanRead(lookAt(*context, filename, threads, map, &look));
    if (plan.text == KEL_TEXT_WINDOWS) {
        const KelResult result = loadInWindows(context, &look, filename, plan, model);
        kelCloseWindow(&look.window);
        return result;
    }
    kelCloseWindow(&look.window);

    // Read whole: what windows cannot read (streams, UTF-16 texts, files
    // mapped), planned again once the text is in memory.
    KelSource source;
    const KelSourceStatus status = kelOpenSource(filename, &source, threads, plan.text == KEL_TEXT_MAPPED);
    if (status != KEL_SOURCE_OK)
        return refuse(context, status, source, filename);
    if (!context->exits && kelgltf::isGltf(reinterpret_cast<const unsigned char*>(source.text), source.size)) {
        kelCloseSource(&source);
        return refuseGltf(context, filename);
    }
    KelResult result;
    if (!context->exits && refusedAsNotText(context, source.text, source.size, filename, &result)) {
        kelCloseSource(&source);
        return result;
    }
    char* folder = folderOf(filename);
    if (!folder) {
        kelCloseSource(&source);
        return refuse(context, KEL_SOURCE_NO_MEMORY, source, filename);
    }
    context->folder = folder;
    result = kelParseOBJText(context, source, filename, textPlan(source, threads), model);
    std::free(folder);
    context->folder = nullptr;
    kelCloseSource(&source);
    return result;
}

KelResult kelLoadOBJMemory(const void* data, size_t size, const char* folder, const KelLoadOptions* options,
                           KelModel** model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(data || size == 0);
    *model = nullptr;
    KelReadContext context;
    startContext(&context, options, kelmsg::memoryLabel);
    if (size && kelgltf::isGltf(static_cast<const unsigned char*>(data), size))
        return refuseGltf(&context, kelmsg::memoryLabel);

    KelSource source;
    const KelSourceStatus status = kelSourceFromMemory(data, size, &source);
    if (status != KEL_SOURCE_OK)
        return refuse(&context, status, source, kelmsg::memoryLabel);
    KelResult refused;
    if (refusedAsNotText(&context, source.text, source.size, kelmsg::memoryLabel, &refused)) {
        kelCloseSource(&source);
        return refused;
    }
    char* prefix = folder ? folderPrefix(folder) : kelTryCopy("", 0);
    if (!prefix) {
        kelCloseSource(&source);
        return refuse(&context, KEL_SOURCE_NO_MEMORY, source, kelmsg::memoryLabel);
    }
    context.folder = folder ? prefix : nullptr;
    // The model's path places its libraries where they were read from.
    const KelResult result = kelParseOBJText(&context, source, prefix, textPlan(source, threadsOf(options)), model);
    std::free(prefix);
    kelCloseSource(&source);
    return result;
}
