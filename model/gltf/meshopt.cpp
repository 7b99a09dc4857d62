// EXT_meshopt_compression and KHR_meshopt_compression: each compressed
// buffer view decoded with meshoptimizer's decoders (vertex attributes,
// triangle indices, index sequences, and the octahedral, quaternion and
// exponential filters) into bytes of its own, which the view then names.
// Every parameter is checked first against what the decoders accept.
// Index streams decode into a block of the readers' allocation, which the
// model's triangle array may grow out of (meshes.cpp).
#include "gltf_reader.h"

#include "internal.h"
#include "messages.h"

#include <meshoptimizer.h>

namespace kelgltf {

namespace {

// The most bytes one compressed byte may decode to. The vertex codec
// packs a run of equal bytes at best 64 to 1 (two header bits for sixteen
// bytes); the index codecs give at most twelve bytes per byte.
constexpr uint64_t MAX_EXPANSION = 1024;
constexpr uint64_t MIN_DECODED_CAP = uint64_t(1) << 20;
constexpr uint64_t MAX_VERTEX_STRIDE = 256;

bool strideFits(const Meshopt& m)
{
    switch (m.mode) {
    case MESHOPT_ATTRIBUTES:
        if (m.stride == 0 || m.stride % 4 != 0 || m.stride > MAX_VERTEX_STRIDE)
            return false;
        break;
    case MESHOPT_TRIANGLES:
        if (m.count % 3 != 0)
            return false;
        [[fallthrough]];
    case MESHOPT_INDICES:
        if (m.stride != 2 && m.stride != 4)
            return false;
        break;
    case MESHOPT_NONE: return false;
    }
    switch (m.filter) {
    case FILTER_OCTAHEDRAL: return m.mode == MESHOPT_ATTRIBUTES && (m.stride == 4 || m.stride == 8);
    case FILTER_QUATERNION: return m.mode == MESHOPT_ATTRIBUTES && m.stride == 8;
    case FILTER_EXPONENTIAL: return m.mode == MESHOPT_ATTRIBUTES;
    case FILTER_NONE: return true;
    }
    return false;
}

}  // namespace

bool meshoptBuiltIn()
{
    return true;
}

KelResult decodeMeshoptViews(Log& log, Document* d)
{
    for (size_t i = 0; i < d->views.size(); i++) {
        BufferView& view = d->views[i];
        const Meshopt m = view.meshopt;
        if (m.mode == MESHOPT_NONE)
            continue;
        auto bad = [&](const char* what) {
            return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "bufferViews",
                            (unsigned long long)i, what);
        };
        const Buffer& source = d->buffers[m.buffer];
        if (!source.data)
            return bad(kelmsg::gltfLoadNotLoaded);
        if (m.offset > source.length || m.length > source.length - m.offset)
            return bad(kelmsg::gltfLoadPastEnd);
        uint64_t bytes;
        if (!strideFits(m) || __builtin_mul_overflow(m.count, m.stride, &bytes))
            return bad(kelmsg::gltfLoadBadValue);
        if (bytes > MIN_DECODED_CAP && bytes / MAX_EXPANSION > m.length)
            return bad(kelmsg::gltfLoadNoDecode);
        Buffer decoded;
        unsigned char* out;
        if (m.mode == MESHOPT_ATTRIBUTES) {
            decoded.owned.resize(size_t(bytes));
            out = decoded.owned.data();
        } else {
            decoded.block.reset(static_cast<unsigned char*>(kelcore::kelTryAlloc(size_t(bytes), 1)));
            if (!decoded.block)
                return log.fail(KEL_ERROR_MEMORY, kelmsg::gltfLoadMemory, log.label());
            out = decoded.block.get();
        }
        const unsigned char* from = source.data + m.offset;
        int status = 0;
        if (m.mode == MESHOPT_ATTRIBUTES)
            status = meshopt_decodeVertexBuffer(out, size_t(m.count), size_t(m.stride), from, size_t(m.length));
        else if (m.mode == MESHOPT_TRIANGLES)
            status = meshopt_decodeIndexBuffer(out, size_t(m.count), size_t(m.stride), from, size_t(m.length));
        else
            status = meshopt_decodeIndexSequence(out, size_t(m.count), size_t(m.stride), from, size_t(m.length));
        if (status != 0)
            return bad(kelmsg::gltfLoadNoDecode);
        if (m.filter == FILTER_OCTAHEDRAL)
            meshopt_decodeFilterOct(out, size_t(m.count), size_t(m.stride));
        else if (m.filter == FILTER_QUATERNION)
            meshopt_decodeFilterQuat(out, size_t(m.count), size_t(m.stride));
        else if (m.filter == FILTER_EXPONENTIAL)
            meshopt_decodeFilterExp(out, size_t(m.count), size_t(m.stride));
        decoded.length = bytes;
        decoded.data = out;
        decoded.decoded = true;
        if (d->buffers.size() >= UINT32_MAX)
            return bad(kelmsg::gltfLoadBadValue);
        view.buffer = uint32_t(d->buffers.size());
        view.offset = 0;
        view.length = bytes;
        if (m.mode == MESHOPT_ATTRIBUTES && view.stride == 0)
            view.stride = uint32_t(m.stride);
        d->buffers.push_back(std::move(decoded));
    }
    return KEL_OK;
}

}  // namespace kelgltf
