// Hand-built models for the geometry tests. They are allocated with the
// malloc family, as the reader allocates its models, so that kelDestroy
// releases them and the sanitizers see every array that an operation
// replaces.
#pragma once

#include "kel.h"
#include "vector.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace fixture {

struct Destroy {
    void operator()(KelModel* model) const { kelDestroy(model); }
};
using Model = std::unique_ptr<KelModel, Destroy>;

using Vec3 = std::array<float, 3>;
using Corners = std::array<uint32_t, 3>;

// A 1-based vector array of count elements of width floats.
float* allocVectors(size_t count, size_t width);

// A model with these vertices (vertex 1 first) and triangles (1-based vertex
// indices), no normals, texture coordinates or materials, and one group,
// "default", listing every triangle.
Model makeModel(const std::vector<Vec3>& vertices, const std::vector<Corners>& triangles);

// Gives the model these normals (normal 1 first), replacing any.
void setNormals(KelModel* model, const std::vector<Vec3>& normals);

// Replaces the model's only group by one listing just these triangles.
void setGroupTriangles(KelModel* model, const std::vector<uint32_t>& triangles);

inline const float* vertex(const KelModel* model, uint32_t i)
{
    return &model->vertices[3 * (size_t)i];
}
inline const float* normal(const KelModel* model, uint32_t i)
{
    return &model->normals[3 * (size_t)i];
}
inline const float* facet(const KelModel* model, uint32_t i)
{
    return &model->facetnorms[3 * (size_t)i];
}
inline const float* texcoord(const KelModel* model, uint32_t i)
{
    return &model->texcoords[2 * (size_t)i];
}

inline uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

inline std::array<uint32_t, 3> bits3(const float* v)
{
    return {bits(v[0]), bits(v[1]), bits(v[2])};
}
inline std::array<uint32_t, 3> bits3(const Vec3& v)
{
    return bits3(v.data());
}

// The plain scan that vertex merging must agree with: each vector of the
// 1-based array v (3 floats each, element 0 unused), in order, joins the
// first kept vector nearly equal to it or is kept itself. Returns the slot
// of each (1-based, element 0 is 0) and fills kept (1-based, element 0 is
// zeros).
inline std::vector<uint32_t> plainScan(const std::vector<float>& v, float epsilon, std::vector<float>& kept)
{
    const size_t count = v.size() / 3 - 1;
    std::vector<uint32_t> slot(count + 1, 0);
    kept.assign(3, 0.0f);
    for (size_t i = 1; i <= count; i++) {
        const size_t keptCount = kept.size() / 3 - 1;
        uint32_t match = 0;
        for (size_t j = 1; j <= keptCount && !match; j++)
            if (kelNearlyEqual(&v[3 * i], &kept[3 * j], epsilon))
                match = (uint32_t)j;
        if (!match) {
            kept.insert(kept.end(), &v[3 * i], &v[3 * i] + 3);
            match = (uint32_t)keptCount + 1;
        }
        slot[i] = match;
    }
    return slot;
}

}  // namespace fixture
