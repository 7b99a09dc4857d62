// KHR_draco_mesh_compression in a build without Draco: a file with a
// compressed primitive fails, naming the extension.
#include "gltf_reader.h"

#include "messages.h"

namespace kelgltf {

bool dracoBuiltIn()
{
    return false;
}

KelResult decodeDracoPrimitives(Log& log, Document* d)
{
    for (const Mesh& mesh : d->meshes)
        for (const Primitive& p : mesh.primitives)
            if (!p.compression.empty())
                return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadRequired, log.label(), p.compression.c_str());
    return KEL_OK;
}

}  // namespace kelgltf
