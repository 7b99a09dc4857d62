// The meshopt extensions in a build without meshoptimizer: a file that
// compresses a view with one fails, naming the extension.
#include "gltf_reader.h"

#include "messages.h"

namespace kelgltf {

bool meshoptBuiltIn()
{
    return false;
}

KelResult decodeMeshoptViews(Log& log, Document* d)
{
    for (const BufferView& view : d->views)
        if (view.meshopt.mode != MESHOPT_NONE)
            return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadRequired, log.label(), "EXT_meshopt_compression");
    return KEL_OK;
}

}  // namespace kelgltf
