// kelCheckMaterials: every material index a save will look up lies within
// the model's materials, so that a model built by hand with a stale index
// fails with KEL_ERROR_INPUT instead of being read past its array.
#include "materials_used.h"

#include <cstdio>

namespace kelwrite {

namespace {

bool elementsWithin(const KelElement* elements, uint32_t count, uint32_t materials, const char* kind,
                    KelBadMaterial* bad)
{
    for (uint32_t i = 0; i < count; i++)
        if (elements[i].material >= materials) {
            *bad = KelBadMaterial{kind, i, nullptr};
            return false;
        }
    return true;
}

}  // namespace

bool kelCheckMaterials(const KelModel* model, KelMaterialUses uses, KelBadMaterial* bad)
{
    const uint32_t materials = model->materials ? model->materialcount : 0;
    if (uses.triangles)
        for (uint32_t t = 0; t < model->trianglecount; t++)
            if (model->triangles[t].material >= materials) {
                *bad = KelBadMaterial{"triangle", t, nullptr};
                return false;
            }
    if (uses.groups)
        for (const KelGroup* g = model->groups; g; g = g->next)
            if (g->material >= materials) {
                *bad = KelBadMaterial{"group", 0, g->name};
                return false;
            }
    return !uses.elements || (elementsWithin(model->lines, model->linecount, materials, "line", bad) &&
                              elementsWithin(model->pointsets, model->pointsetcount, materials, "point set", bad));
}

std::string kelBadMaterialMessage(const KelBadMaterial& bad, const char* file, const char* elementFormat,
                                  const char* groupFormat)
{
    const auto format = [&](char* into, size_t room) {
        return bad.group ? std::snprintf(into, room, groupFormat, file, bad.group)
                         : std::snprintf(into, room, elementFormat, file, bad.kind, unsigned(bad.element));
    };
    std::string text(size_t(format(nullptr, 0)), '\0');
    format(text.data(), text.size() + 1);
    return text;
}

}  // namespace kelwrite
