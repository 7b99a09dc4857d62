// kelPlanarTexture and kelSphereTexture: generated texture coordinates, one
// per vertex (projected on the x-z plane) or one per normal (a sphere map).
#include "internal.h"
#include "vector.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace kelcore;

namespace {

// pi / 2 in single precision, the angle of a normal at right angles to x.
constexpr float HALF_PI_FLOAT = 1.5707964f;
// pi / 2 and pi as the double-precision constants the sphere map divides
// and offsets by; 1.570796325 lies a little below pi / 2.
constexpr double HALF_PI_OFFSET = 1.570796325;
constexpr double PI_DIVISOR = 3.14159265;

float* replaceTexcoords(KelModel* model, uint32_t count)
{
    std::free(model->texcoords);
    model->texcoordcount = count;
    model->texcoords = kelAllocVectors(count, 2);
    return model->texcoords;
}

// Points every corner of every grouped triangle at the coordinate numbered
// like its vertex (from vertexidx) or its normal (from normalidx).
void pointGroupedCorners(KelModel* model, uint32_t (KelTriangle::*source)[3])
{
    for (const KelGroup* g = model->groups; g; g = g->next) {
        for (uint32_t i = 0; i < g->trianglecount; i++) {
            KelTriangle& t = model->triangles[g->triangles[i]];
            const uint32_t* from = t.*source;
            for (int k = 0; k < 3; k++)
                t.texcoordidx[k] = from[k];
        }
    }
}

}  // namespace

void kelPlanarTexture(KelModel* model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);

    float* tc = replaceTexcoords(model, model->vertexcount);
    float size[3];
    kelMeasure(model, size);

    // A model whose every size is 0 is mapped unscaled.
    const float largest = kelAbs(kelMax(kelMax(size[0], size[1]), size[2]));
    const float scale = largest == 0.0f ? 1.0f : (float)(2.0 / (double)largest);

    const float* v = model->vertices;
    for (size_t i = 1; i <= model->vertexcount; i++) {
        const float sx = scale * v[3 * i + 0];
        const float sz = scale * v[3 * i + 2];
        tc[2 * i + 0] = (sx + 1.0f) / 2.0f;
        tc[2 * i + 1] = (sz + 1.0f) / 2.0f;
    }
    pointGroupedCorners(model, &KelTriangle::vertexidx);

    // Line corners take their vertex's coordinate too.
    if (model->linecornercount > 0) {
        std::free(model->linetexcoordidx);
        model->linetexcoordidx = static_cast<uint32_t*>(kelAllocArray(model->linecornercount, sizeof(uint32_t)));
        std::memcpy(model->linetexcoordidx, model->linevertexidx, sizeof(uint32_t) * model->linecornercount);
    }
}

void kelSphereTexture(KelModel* model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->normals);

    float* tc = replaceTexcoords(model, model->normalcount);
    const float* n = model->normals;
    for (size_t i = 1; i <= model->normalcount; i++) {
        const float x = n[3 * i + 0];
        const float y = n[3 * i + 1];
        const float z = n[3 * i + 2];

        // r: the length of the normal's projection on the y-z plane.
        const double r = std::sqrt((double)z * z + (double)y * y);
        const float rf = (float)r;
        const float rho = (float)std::sqrt(r * r + (double)x * x);

        float phi = 0.0f;    // the angle about the x axis
        float theta = 0.0f;  // the angle to +x
        if (rf != 0.0f) {
            theta = x == 0.0f ? HALF_PI_FLOAT : (float)std::acos((double)(x / rho));
            phi = y == 0.0f ? HALF_PI_FLOAT : (float)(std::asin((double)(y / rf)) + HALF_PI_OFFSET);
        }
        tc[2 * i + 0] = (float)(phi / PI_DIVISOR);
        tc[2 * i + 1] = (float)(theta / PI_DIVISOR);
    }
    pointGroupedCorners(model, &KelTriangle::normalidx);

    // Lines have no normals, so no coordinate of this map.
    std::free(model->linetexcoordidx);
    model->linetexcoordidx = nullptr;
}
