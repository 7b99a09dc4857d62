// Accessors: each checked once to lie inside its buffer view and buffer
// (sparse parts included), then read element by element as floats, with
// every component type and the normalized flag, byteStride and sparse
// substitution; KHR_mesh_quantization's integer attributes read this way.
#include "gltf_reader.h"

#include "messages.h"

#include <algorithm>
#include <cstring>

namespace kelgltf {

namespace {

// Whether [offset, offset + count * size) fits in `length` bytes, without
// overflow.
bool fits(uint64_t offset, uint64_t count, uint64_t size, uint64_t length)
{
    // The product is tested for overflow first, since a wrapped one could look small enough to
    // fit.
    uint64_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes))
        return false;
    // Testing the offset first keeps the subtraction from wrapping. With offset 12, 64 bytes and
    // length 88, 64 is compared with 76.
    return offset <= length && bytes <= length - offset;
}

// A buffer without data fails here, so pointers formed later from a checked view start at real
// bytes.
bool viewFits(const Document& d, const BufferView& v)
{
    const Buffer& b = d.buffers[v.buffer];
    return b.data && fits(v.offset, 1, v.length, b.length);
}

// Any type other than the two named is read as four bytes, so callers must pass an unsigned
// integer type. The copies through memcpy allow addresses that are not aligned.
uint32_t rawInteger(const unsigned char* p, int type)
{
    switch (type) {
    case UNSIGNED_BYTE: return p[0];
    case UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

}  // namespace

// Views come first because the accessor tests compare only with a view's length, which says
// something about the buffer only once the view is known to lie inside it. AccessorReader repeats
// none of these tests, so this has to succeed before one is built.
KelResult checkAccessors(Log& log, const Document& d)
{
    for (size_t i = 0; i < d.views.size(); i++)
        if (!viewFits(d, d.views[i]))
            return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "bufferViews",
                            (unsigned long long)i, kelmsg::gltfLoadPastEnd);
    for (size_t i = 0; i < d.accessors.size(); i++) {
        const Accessor& a = d.accessors[i];
        const uint64_t element = componentSize(a.componentType) * uint64_t(a.components);
        auto bad = [&](const char* what) {
            return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "accessors", (unsigned long long)i,
                            what);
        };
        if (a.view != NONE) {
            const BufferView& v = d.views[size_t(a.view)];
            // A stride of zero means tightly packed elements. An explicit stride may leave gaps
            // but may not make elements overlap.
            const uint64_t stride = v.stride ? v.stride : element;
            if (v.stride && v.stride < element)
                return bad(kelmsg::gltfLoadBadValue);
            if (a.offset % componentSize(a.componentType) != 0)
                return bad(kelmsg::gltfLoadBadValue);
            // The last element needs only its own bytes, not a whole stride. With offset 12,
            // stride 32, count 3 and 12-byte elements it starts at 76 and ends at 88, so a view of
            // 88 bytes is enough. The first test also bounds the sum used in the second, which
            // therefore cannot overflow.
            if (!fits(a.offset, a.count - 1, stride, v.length) ||
                !fits(a.offset + stride * (a.count - 1), 1, element, v.length))
                return bad(kelmsg::gltfLoadPastEnd);
        }
        if (a.sparseCount) {
            const BufferView& iv = d.views[size_t(a.sparseIndexView)];
            const BufferView& vv = d.views[size_t(a.sparseValueView)];
            const size_t indexSize = componentSize(a.sparseIndexType);
            if (!fits(a.sparseIndexOffset, a.sparseCount, indexSize, iv.length) ||
                !fits(a.sparseValueOffset, a.sparseCount, element, vv.length))
                return bad(kelmsg::gltfLoadPastEnd);
            // Indices strictly increase and stay below the count.
            const unsigned char* p = d.buffers[iv.buffer].data + iv.offset + a.sparseIndexOffset;
            uint64_t previous = 0;
            for (uint64_t k = 0; k < a.sparseCount; k++) {
                const uint64_t index = rawInteger(p + k * indexSize, a.sparseIndexType);
                // The first index has no predecessor and may be 0. The strict order is what lets
                // read and readIndex find an entry by binary search.
                if (index >= a.count || (k > 0 && index <= previous))
                    return bad(kelmsg::gltfLoadBadValue);
                previous = index;
            }
        }
    }
    return KEL_OK;
}

// Keeps pointers into the document's buffers, so their bytes must stay in place while the reader
// is used. An accessor without a view sets no base here; its elements read as zero unless a sparse
// entry replaces them.
AccessorReader::AccessorReader(const Document& d, const Accessor& a) : accessor_(a)
{
    const size_t element = componentSize(a.componentType) * size_t(a.components);
    if (a.view != NONE) {
        const BufferView& v = d.views[size_t(a.view)];
        base_ = d.buffers[v.buffer].data + v.offset + a.offset;
        stride_ = v.stride ? v.stride : element;
    }
    if (a.sparseCount) {
        const BufferView& iv = d.views[size_t(a.sparseIndexView)];
        const BufferView& vv = d.views[size_t(a.sparseValueView)];
        const unsigned char* p = d.buffers[iv.buffer].data + iv.offset + a.sparseIndexOffset;
        const size_t indexSize = componentSize(a.sparseIndexType);
        sparse_.reserve(size_t(a.sparseCount));
        // Each pair holds the element index and its position among the replacement values. Indices
        // 2 and 5 give (2, 0) and (5, 1), already sorted.
        for (uint64_t k = 0; k < a.sparseCount; k++)
            sparse_.push_back({rawInteger(p + k * indexSize, a.sparseIndexType), k});
        sparseValues_ = d.buffers[vv.buffer].data + vv.offset + a.sparseValueOffset;
    }
}

float AccessorReader::readAt(const unsigned char* element, int component) const
{
    const unsigned char* p = element + size_t(component) * componentSize(accessor_.componentType);
    const bool normalized = accessor_.normalized;
    switch (accessor_.componentType) {
    case BYTE: {
        const int8_t v = int8_t(p[0]);
        // The signed range reaches one step further below zero: -128 / 127 is about -1.008, which
        // the clamp brings back to -1.
        return normalized ? std::max(float(v) / 127.0f, -1.0f) : float(v);
    }
    case UNSIGNED_BYTE: return normalized ? float(p[0]) / 255.0f : float(p[0]);
    case SHORT: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? std::max(float(v) / 32767.0f, -1.0f) : float(v);
    }
    case UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? float(v) / 65535.0f : float(v);
    }
    case UNSIGNED_INT: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        // The division is done in double because a float cannot hold every 32-bit integer exactly.
        return normalized ? float(double(v) / 4294967295.0) : float(v);
    }
    default: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

void AccessorReader::read(uint64_t i, float* out) const
{
    // Plain floats need no conversion or lookup, so all components are copied at once. The caller
    // keeps i below the accessor's count, as it is not tested here.
    if (accessor_.componentType == FLOAT && base_ && sparse_.empty()) {
        std::memcpy(out, base_ + i * stride_, sizeof(float) * size_t(accessor_.components));
        return;
    }
    const unsigned char* element = nullptr;
    if (!sparse_.empty()) {
        // Position 0 sorts no later than any real pair with the same index, so the search lands on
        // that pair if it exists. With (2, 0) and (5, 1), element 5 finds value 1, while element 3
        // also lands on (5, 1), fails the comparison and falls back to the base.
        const auto found = std::lower_bound(sparse_.begin(), sparse_.end(), std::make_pair(i, uint64_t(0)));
        if (found != sparse_.end() && found->first == i)
            element = sparseValues_ +
                      found->second * componentSize(accessor_.componentType) * size_t(accessor_.components);
    }
    if (!element && base_)
        element = base_ + i * stride_;
    for (int c = 0; c < accessor_.components; c++)
        out[c] = element ? readAt(element, c) : 0.0f;
}

// Follows the same lookup as read but keeps the integer exact, without a trip through float. The
// value offset counts one component per element, so this suits scalar accessors only.
uint32_t AccessorReader::readIndex(uint64_t i) const
{
    if (!sparse_.empty()) {
        const auto found = std::lower_bound(sparse_.begin(), sparse_.end(), std::make_pair(i, uint64_t(0)));
        if (found != sparse_.end() && found->first == i)
            return rawInteger(sparseValues_ + found->second * componentSize(accessor_.componentType),
                              accessor_.componentType);
    }
    return base_ ? rawInteger(base_ + i * stride_, accessor_.componentType) : 0;
}

}  // namespace kelgltf
