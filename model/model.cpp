// The model's lookups: groups by name, materials by name, and adding a group.
#include "internal.h"
#include "messages.h"

#include <cstdio>
#include <cstring>

using namespace kelcore;

KelGroup* kelFindGroup(KelModel* model, const char* name)
{
    KEL_ASSERT(model);
    for (KelGroup* group = model->groups; group; group = group->next)
        if (std::strcmp(group->name, name) == 0)
            return group;
    return nullptr;
}

KelGroup* kelAddGroup(KelModel* model, const char* name)
{
    if (KelGroup* existing = kelFindGroup(model, name))
        return existing;
    return kelPrependGroup(model, name);
}

namespace kelcore {

KelGroup* kelPrependGroup(KelModel* model, const char* name)
{
    KelGroup* group = static_cast<KelGroup*>(kelAllocArray(1, sizeof(KelGroup)));
    group->name = kelCopyString(name);
    group->trianglecount = 0;
    group->triangles = nullptr;
    group->material = 0;
    group->next = model->groups;

    model->groups = group;
    model->groupcount++;
    return group;
}

}  // namespace kelcore

uint32_t kelFindMaterial(KelModel* model, const char* name)
{
    // The lowest index wins, so the built-in "default" at 0 shadows any
    // library material of that name. A material left without a name (a
    // library whose passes disagreed) matches nothing.
    for (uint32_t i = 0; i < model->materialcount; i++) {
        const char* candidate = model->materials[i].name;
        if (candidate && std::strcmp(candidate, name) == 0)
            return i;
    }
    std::printf(kelmsg::findMaterialMissing, name);
    return 0;
}
