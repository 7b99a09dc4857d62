// kelDestroy: releases a model and everything it owns; kelReleaseMaterials,
// the materials alone, for a reader that replaces them.
#include "internal.h"

#include <cstdlib>

using namespace kelcore;

namespace kelcore {

// Frees what each material holds, then the array, and leaves the model with a null array and a
// zero count. That state makes a second call return at once, so a reader can install new
// materials, or kelDestroy can run later, without freeing anything twice.
void kelReleaseMaterials(KelModel* model)
{
    if (!model->materials)
        return;
    for (uint32_t i = 0; i < model->materialcount; i++)
        kelReleaseMaterial(&model->materials[i]);
    std::free(model->materials);
    model->materials = nullptr;
    model->materialcount = 0;
}

}  // namespace kelcore

void kelDestroy(KelModel* model)
{
    KEL_ASSERT(model);

    std::free(model->path);
    std::free(model->mtllib);
    std::free(model->vertices);
    std::free(model->normals);
    std::free(model->texcoords);
    std::free(model->facetnorms);
    std::free(model->triangles);
    std::free(model->colors);

    // Each entry owns its name, so the names go before the array that holds the pointers to them.
    for (uint32_t i = 0; i < model->objectcount; i++)
        std::free(model->objects[i].name);
    std::free(model->objects);
    std::free(model->smoothing);
    std::free(model->lines);
    std::free(model->linevertexidx);
    std::free(model->linetexcoordidx);
    std::free(model->pointsets);
    std::free(model->pointvertexidx);
    std::free(model->polygons);
    std::free(model->polygoncorners);
    for (uint32_t i = 0; i < model->imagecount; i++) {
        std::free(model->images[i].name);
        std::free(model->images[i].mimetype);
        std::free(model->images[i].data);
    }
    std::free(model->images);

    kelReleaseMaterials(model);

    // The head moves on to the next group before the current one is freed, because the link cannot
    // be read afterwards.
    while (KelGroup* group = model->groups) {
        model->groups = group->next;
        std::free(group->name);
        std::free(group->triangles);
        std::free(group);
    }

    std::free(model);
}
