// The materials a save names, checked before anything is written: a
// triangle, group, line or point set whose material index passes the
// model's array would make the writer read past it.
#pragma once

#include "kel.h"

#include <string>

namespace kelwrite {

// Which of the model's material indices a save uses.
struct KelMaterialUses {
    bool triangles;  // each triangle's own (KEL_FACE_MATERIALS)
    bool groups;     // each group's
    bool elements;   // each line's and point set's
};

// The first element whose material passes the array, for the message.
struct KelBadMaterial {
    const char* kind;   // "triangle", "line", "point set", or "group"
    uint32_t element;   // its 0-based number (not for a group)
    const char* group;  // the group's name, for a group
};

// False, with *bad set, when an index that `uses` names passes the
// model's materials.
bool kelCheckMaterials(const KelModel* model, KelMaterialUses uses, KelBadMaterial* bad);

// The failure's message: `elementFormat` ("...%s: %s %u ...": the file, the
// kind, the number) or, for a group, `groupFormat` (the file, the name).
std::string kelBadMaterialMessage(const KelBadMaterial& bad, const char* file, const char* elementFormat,
                                  const char* groupFormat);

}  // namespace kelwrite
