// kelLoadGLTF and kelLoadGLTFMemory in a build without the glTF reader
// (no simdjson): each fails, saying so, and never ends the process.
#include "internal.h"
#include "messages.h"

#include <cstdio>

namespace {

KelResult unavailable(const KelLoadOptions* options, const char* label, KelModel** model)
{
    *model = nullptr;
    char line[512];
    std::snprintf(line, sizeof line, kelmsg::gltfLoadUnavailable, label);
    if (options && options->message)
        options->message(options->user, KEL_SEVERITY_ERROR, line);
    else
        std::fputs(line, stderr);
    return KEL_ERROR_OPEN;
}

}  // namespace

KelResult kelLoadGLTF(const char* filename, const KelLoadOptions* options, KelModel** model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(filename);
    return unavailable(options, filename, model);
}

KelResult kelLoadGLTFMemory(const void* data, size_t size, const char* folder, const KelLoadOptions* options,
                            KelModel** model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(data || size == 0);
    (void)folder;
    return unavailable(options, kelmsg::memoryLabel, model);
}
