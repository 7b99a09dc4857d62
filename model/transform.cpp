// kelCenterAndFit, kelMeasure, kelScale, kelTranslate, kelFlipWinding: the
// in-place geometry edits. The size of a model on an axis is |max| + |min|
// of its coordinates there, not max - min.
#include "internal.h"
#include "vector.h"

#include <utility>

using namespace kelcore;

namespace {

// The largest and smallest coordinate on each axis, seeded with vertex 1.
struct Extents {
    float max[3];
    float min[3];
};

Extents findExtents(const KelModel* model)
{
    const float* v = model->vertices;
    Extents e;
    for (int axis = 0; axis < 3; axis++)
        e.max[axis] = e.min[axis] = v[3 + axis];
    for (uint32_t i = 1; i <= model->vertexcount; i++) {
        for (int axis = 0; axis < 3; axis++) {
            const float c = v[3 * (size_t)i + axis];
            if (e.max[axis] < c)
                e.max[axis] = c;
            if (e.min[axis] > c)
                e.min[axis] = c;
        }
    }
    return e;
}

float sizeOn(const Extents& e, int axis)
{
    return kelAbs(e.max[axis]) + kelAbs(e.min[axis]);
}

void negateVectors(float* vectors, uint32_t count)
{
    for (size_t i = 1; i <= count; i++)
        for (int axis = 0; axis < 3; axis++)
            vectors[3 * i + axis] = -vectors[3 * i + axis];
}

}  // namespace

void kelMeasure(const KelModel* model, float dimensions[3])
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);
    KEL_ASSERT(dimensions);

    if (model->vertexcount == 0) {
        // No vertex to seed the extents with: an empty model has no size.
        dimensions[0] = dimensions[1] = dimensions[2] = 0.0f;
        return;
    }
    const Extents e = findExtents(model);
    for (int axis = 0; axis < 3; axis++)
        dimensions[axis] = sizeOn(e, axis);
}

float kelCenterAndFit(KelModel* model)
{
    KEL_ASSERT(model);
    KEL_ASSERT(model->vertices);

    if (model->vertexcount == 0)
        return 1.0f;

    const Extents e = findExtents(model);
    float centre[3];
    for (int axis = 0; axis < 3; axis++)
        centre[axis] = (float)(((double)e.max[axis] + (double)e.min[axis]) / 2.0);

    // A model whose every size is 0 is only centred.
    const float largest = kelMax(kelMax(sizeOn(e, 0), sizeOn(e, 1)), sizeOn(e, 2));
    const float scale = largest == 0.0f ? 1.0f : (float)(2.0 / (double)largest);

    float* v = model->vertices;
    for (size_t i = 1; i <= model->vertexcount; i++) {
        for (int axis = 0; axis < 3; axis++) {
            v[3 * i + axis] -= centre[axis];
            v[3 * i + axis] *= scale;
        }
    }
    return scale;
}

// kelScale and kelTranslate check no pointer (the header says so).
void kelScale(KelModel* model, float factor)
{
    float* v = model->vertices;
    for (size_t i = 1; i <= model->vertexcount; i++)
        for (int axis = 0; axis < 3; axis++)
            v[3 * i + axis] *= factor;
}

void kelTranslate(KelModel* model, const float offset[3])
{
    float* v = model->vertices;
    for (size_t i = 1; i <= model->vertexcount; i++)
        for (int axis = 0; axis < 3; axis++)
            v[3 * i + axis] += offset[axis];
}

void kelFlipWinding(KelModel* model)
{
    KEL_ASSERT(model);

    for (uint32_t i = 0; i < model->trianglecount; i++) {
        KelTriangle& t = model->triangles[i];
        std::swap(t.vertexidx[0], t.vertexidx[2]);
        if (model->normalcount != 0)
            std::swap(t.normalidx[0], t.normalidx[2]);
        if (model->texcoordcount != 0)
            std::swap(t.texcoordidx[0], t.texcoordidx[2]);
    }
    kelReversePolygons(model);
    negateVectors(model->facetnorms, model->facetnormcount);
    negateVectors(model->normals, model->normalcount);
}
