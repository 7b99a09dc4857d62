// KHR_draco_mesh_compression: each compressed primitive decoded with
// Draco's decoder into plain arrays of its own (float attributes and
// 32-bit indices), with accessors and views that name them, so that the
// primitive reads as an uncompressed one.
#include "gltf_reader.h"

#include "messages.h"

#include <draco/compression/decode.h>
#include <draco/mesh/mesh.h>

#include <cstring>
#include <memory>

namespace kelgltf {

namespace {

// Appends a buffer holding `bytes`, a view over it and an accessor of
// `count` elements of `components` values of `type`; returns the accessor.
int64_t appendArray(Document* d, Bytes bytes, int type, uint64_t count, int components)
{
    // The data pointer is taken from the buffer's own storage only after the bytes are moved in.
    // Moving the Buffer into the vector, or the vector growing later, hands over the same heap
    // block, so the pointer stays valid.
    Buffer buffer;
    buffer.length = bytes.size();
    buffer.owned = std::move(bytes);
    buffer.data = buffer.owned.data();
    BufferView view;
    view.buffer = uint32_t(d->buffers.size());
    view.length = buffer.length;
    d->buffers.push_back(std::move(buffer));
    Accessor accessor;
    // The index is the size before the push, so it names the view added on the next line.
    accessor.view = int64_t(d->views.size());
    d->views.push_back(view);
    accessor.componentType = type;
    accessor.count = count;
    accessor.components = components;
    d->accessors.push_back(accessor);
    return int64_t(d->accessors.size() - 1);
}

}  // namespace

// judgeExtensions asks this before it accepts a file that requires KHR_draco_mesh_compression. The
// answer must agree with the decodeDracoPrimitives built alongside it.
bool dracoBuiltIn()
{
    return true;
}

// Runs after checkAccessors, so nothing checks the appended accessors again: the counts and byte
// lengths given to appendArray have to agree here. Only buffers, views and accessors grow, never
// meshes, which keeps the reference to the primitive valid throughout.
KelResult decodeDracoPrimitives(Log& log, Document* d)
{
    for (size_t m = 0; m < d->meshes.size(); m++)
        for (Primitive& p : d->meshes[m].primitives) {
            if (p.compression.empty())
                continue;
            auto bad = [&](const char* what) {
                return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "meshes", (unsigned long long)m,
                                what);
            };
            if (p.mode != MODE_TRIANGLES || p.dracoView == NONE || p.position == NONE || p.dracoIds[0] == NONE)
                return bad(kelmsg::gltfLoadBadValue);
            // Both references point into vectors that appendArray may reallocate, so they must not
            // be used once the first array is appended. The decoder has finished with the input by
            // then.
            const BufferView& view = d->views[size_t(p.dracoView)];
            const Buffer& source = d->buffers[view.buffer];
            draco::DecoderBuffer input;
            input.Init(reinterpret_cast<const char*>(source.data + view.offset), size_t(view.length));
            draco::Decoder decoder;
            auto decoded = decoder.DecodeMeshFromBuffer(&input);
            if (!decoded.ok() || !decoded.value())
                return bad(kelmsg::gltfLoadNoDecode);
            const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
            const uint64_t points = mesh->num_points();
            const uint64_t faces = mesh->num_faces();
            // Dividing avoids an overflow in the test and keeps the index count in range: at most
            // 1431655764 faces pass, which makes 4294967292 indices. It also makes the casts to
            // uint32_t below lossless.
            if (points > MAX_COUNT || faces > MAX_COUNT / 3)
                return log.fail(KEL_ERROR_LIMIT, kelmsg::gltfLoadLimit, log.label(), (unsigned long long)MAX_COUNT,
                                "vertices");
            // In the order of dracoIds: POSITION, NORMAL, TEXCOORD_0, COLOR_0.
            int64_t* slots[4] = {&p.position, &p.normal, &p.texcoord, &p.color};
            for (int a = 0; a < 4; a++) {
                if (*slots[a] == NONE || p.dracoIds[a] == NONE) {
                    if (a > 0)
                        *slots[a] = NONE;  // an attribute the compressed data lacks has no values
                    continue;
                }
                const draco::PointAttribute* attribute = mesh->GetAttributeByUniqueId(uint32_t(p.dracoIds[a]));
                const int components = d->accessors[size_t(*slots[a])].components;
                // No accessor holds booleans, and Draco's conversion would
                // read a decoded byte other than 0 or 1 as one.
                if (!attribute || components < 1 || components > 4 || attribute->data_type() == draco::DT_BOOL)
                    return bad(kelmsg::gltfLoadNoDecode);
                // Tightly packed floats, matching the stride of 0 in the appended view: 100 points
                // of 3 components take 1200 bytes.
                Bytes bytes(size_t(points) * size_t(components) * sizeof(float));
                float* out = reinterpret_cast<float*>(bytes.data());
                for (uint64_t i = 0; i < points; i++) {
                    // Asking for no more components than the attribute stores leaves the defaults
                    // in the rest. A colour stored as RGB but declared with 4 components thus gets
                    // an alpha of 1.
                    float value[4] = {0, 0, 0, 1};
                    const int8_t given = int8_t(std::min<int>(components, attribute->num_components()));
                    // Points may share one stored value, so each point index is mapped to its
                    // value first; the output holds one element per point, which the face indices
                    // below rely on.
                    if (!attribute->ConvertValue<float>(attribute->mapped_index(draco::PointIndex(uint32_t(i))), given,
                                                        value))
                        return bad(kelmsg::gltfLoadNoDecode);
                    std::memcpy(out + i * size_t(components), value, sizeof(float) * size_t(components));
                }
                *slots[a] = appendArray(d, std::move(bytes), FLOAT, points, components);
            }
            Bytes indices(size_t(faces) * 3 * sizeof(uint32_t));
            uint32_t* corner = reinterpret_cast<uint32_t*>(indices.data());
            for (uint64_t f = 0; f < faces; f++) {
                const draco::Mesh::Face& face = mesh->face(draco::FaceIndex(uint32_t(f)));
                for (int c = 0; c < 3; c++)
                    *corner++ = face[c].value();
            }
            // Without faces there are no indices to name, and a triangle primitive without indices
            // would take its vertices three by three as triangles. As points, they stay
            // unconnected.
            p.indices = faces ? appendArray(d, std::move(indices), UNSIGNED_INT, faces * 3, 1) : NONE;
            if (!faces)
                p.mode = MODE_POINTS;
            // Cleared last, once the primitive names its plain arrays; an empty name makes a later
            // pass skip it.
            p.compression.clear();
        }
    return KEL_OK;
}

}  // namespace kelgltf
