// The meshoptimizer steps of a glTF save that a caller asks for: fewer
// triangles (meshopt_simplify), triangles in the order a GPU draws fastest
// (meshopt_optimizeVertexCache, meshopt_optimizeOverdraw,
// meshopt_optimizeVertexFetchRemap), the quantization grid of each mesh, and
// the codec of EXT_meshopt_compression (meshopt_encodeVertexBuffer,
// meshopt_encodeIndexBuffer, meshopt_encodeIndexSequence).
#include "gltf.h"

#include "read/chunks.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

using namespace kelcore;

namespace kelwrite {

namespace {

// meshopt_optimizeOverdraw may make the vertex cache this much worse to
// draw fewer hidden pixels: 1% of what the cache order gained, so that the
// cache misses stay those of the cache order.
constexpr float OVERDRAW_THRESHOLD = 1.01f;

// A primitive's triangles are ordered in runs of this many, each on its
// own thread: the runs follow each other as the file has them, so the
// cache's gain is nearly the whole primitive's, and the order is the same
// whatever the number of cores.
constexpr size_t ORDER_RUN_TRIANGLES = size_t(1) << 18;

// The index codec's version 1, which every meshopt decoder of the last
// years reads (three.js's among them), compresses better than version 0.
constexpr int INDEX_CODEC_VERSION = 1;

std::vector<float> positionsOf(const KelModel* model, const GltfPrimitive& p)
{
    std::vector<float> positions(3 * p.corners.size());
    for (size_t start = 0; start < p.corners.size(); start += GltfBlocks<GltfCorner>::BLOCK) {
        const size_t count = std::min(p.corners.size() - start, GltfBlocks<GltfCorner>::BLOCK);
        kelGltfPositions(model, p.corners.at(start), count, &positions[3 * start]);
    }
    return positions;
}

// The primitive's vertices renumbered as `remap` says (UINT32_MAX: unused),
// `kept` of them.
void renumber(GltfPrimitive& p, const std::vector<unsigned int>& remap, size_t kept)
{
    std::vector<GltfCorner> order(kept);
    for (size_t i = 0; i < remap.size(); i++)
        if (remap[i] != ~0u)
            order[remap[i]] = p.corners[i];
    p.corners.clear();
    for (const GltfCorner& c : order)
        p.corners.push_back(c);
    for (uint32_t& index : p.indices)
        index = remap[index];
}

// The vertices in the order the indices first use them; unused ones left out.
void fetchOrder(GltfPrimitive& p)
{
    std::vector<unsigned int> remap(p.corners.size());
    const size_t kept = meshopt_optimizeVertexFetchRemap(remap.data(), p.indices.data(), p.indices.size(),
                                                         p.corners.size());
    renumber(p, remap, kept);
}

}  // namespace

void kelGltfSimplify(const KelModel* model, const GltfShipping& shipping, std::vector<GltfMesh>* meshes)
{
    for (GltfMesh& mesh : *meshes)
        for (GltfPrimitive& p : mesh.primitives) {
            if (p.drawing != GLTF_TRIANGLES || shipping.simplifyRatio >= 1.0f)
                continue;
            const std::vector<float> positions = positionsOf(model, p);
            const size_t target = size_t(double(p.indices.size() / 3) * shipping.simplifyRatio) * 3;
            std::vector<unsigned int> kept(p.indices.size());
            const size_t count = meshopt_simplify(kept.data(), p.indices.data(), p.indices.size(), positions.data(),
                                                  p.corners.size(), 3 * sizeof(float), target, shipping.simplifyError,
                                                  meshopt_SimplifyLockBorder, nullptr);
            if (count == 0)
                continue;  // nothing would be left to draw: the primitive stays whole
            kept.resize(count);
            p.indices.assign(kept.begin(), kept.end());
            fetchOrder(p);
            kelGltfBounds(model, &p);
        }
}

namespace {

// One primitive's triangles ordered run by run.
struct Ordering {
    GltfPrimitive* p;
    const float* positions;  // for the overdraw step; NULL: strip order
    std::atomic<bool> outOfMemory{false};
};

void orderRun(void* context, size_t run, uint32_t)
{
    Ordering& o = *static_cast<Ordering*>(context);
    GltfPrimitive& p = *o.p;
    const size_t first = run * ORDER_RUN_TRIANGLES * 3;
    const size_t count = std::min(p.indices.size() - first, ORDER_RUN_TRIANGLES * 3);
    unsigned int* indices = p.indices.data() + first;
    try {
        std::vector<unsigned int> ordered(count);
        if (!o.positions) {
            // Strip order keeps most of the cache's gain and gives the index
            // codec runs of shared edges, which reordering for overdraw
            // would break up again.
            meshopt_optimizeVertexCacheStrip(ordered.data(), indices, count, p.corners.size());
            std::copy(ordered.begin(), ordered.end(), indices);
        } else {
            meshopt_optimizeVertexCache(ordered.data(), indices, count, p.corners.size());
            meshopt_optimizeOverdraw(indices, ordered.data(), count, o.positions, p.corners.size(), 3 * sizeof(float),
                                     OVERDRAW_THRESHOLD);
        }
    } catch (const std::bad_alloc&) {
        o.outOfMemory = true;
    }
}

}  // namespace

void kelGltfOptimize(const KelModel* model, bool forCompression, std::vector<GltfMesh>* meshes)
{
    for (GltfMesh& mesh : *meshes)
        for (GltfPrimitive& p : mesh.primitives) {
            if (p.drawing != GLTF_TRIANGLES)
                continue;
            const std::vector<float> positions = forCompression ? std::vector<float>() : positionsOf(model, p);
            Ordering ordering;
            ordering.p = &p;
            ordering.positions = forCompression ? nullptr : positions.data();
            const size_t runs = (p.indices.size() / 3 + ORDER_RUN_TRIANGLES - 1) / ORDER_RUN_TRIANGLES;
            kelParallelFor(runs, kelDefaultThreadCount(), orderRun, &ordering);
            if (ordering.outOfMemory)
                throw std::bad_alloc();
            fetchOrder(p);
        }
}


void kelGltfQuantizeMeshes(std::vector<GltfMesh>* meshes)
{
    const float steps = float((1 << GLTF_POSITION_BITS) - 1);
    for (GltfMesh& mesh : *meshes) {
        float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
        for (const GltfPrimitive& p : mesh.primitives)
            for (int a = 0; a < 3; a++) {
                low[a] = std::min(low[a], p.min[a]);
                high[a] = std::max(high[a], p.max[a]);
            }
        bool finite = true;
        float side = 0;
        for (int a = 0; a < 3; a++) {
            finite = finite && std::isfinite(low[a]) && std::isfinite(high[a]) && std::isfinite(high[a] - low[a]);
            side = std::max(side, high[a] - low[a]);
        }
        if (!finite)
            continue;
        mesh.quantized = true;
        std::copy(low, low + 3, mesh.offset);
        mesh.scale = side > 0 ? side / steps : 1.0f;
    }
}

std::vector<unsigned char> kelGltfEncode(const unsigned char* bytes, size_t count, size_t stride)
{
    std::vector<unsigned char> encoded(meshopt_encodeVertexBufferBound(count, stride));
    encoded.resize(meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), bytes, count, stride));
    return encoded;
}

std::vector<unsigned char> kelGltfOctahedral(const float* xyzw, size_t count)
{
    std::vector<unsigned char> bytes(4 * count);
    meshopt_encodeFilterOct(bytes.data(), count, 4, GLTF_OCTAHEDRAL_BITS, xyzw);
    return bytes;
}

void kelGltfUseIndexCodec()
{
    meshopt_encodeIndexVersion(INDEX_CODEC_VERSION);
}

std::vector<unsigned char> kelGltfEncodeIndices(const std::vector<uint32_t>& indices, bool triangles)
{
    size_t vertices = 0;
    for (const uint32_t i : indices)
        vertices = std::max(vertices, size_t(i) + 1);
    std::vector<unsigned char> encoded;
    if (triangles) {
        encoded.resize(meshopt_encodeIndexBufferBound(indices.size(), vertices));
        encoded.resize(meshopt_encodeIndexBuffer(encoded.data(), encoded.size(), indices.data(), indices.size()));
    } else {
        encoded.resize(meshopt_encodeIndexSequenceBound(indices.size(), vertices));
        encoded.resize(meshopt_encodeIndexSequence(encoded.data(), encoded.size(), indices.data(), indices.size()));
    }
    return encoded;
}

}  // namespace kelwrite
