// kelInitMaterial: the values a material has before any line of a library
// sets one, for every place the library makes a material.
#include "internal.h"

#include <cstdlib>
#include <cstring>

namespace kelcore {

namespace {

// Every colour gets a fourth component of 1, so even the black specular and emissive start as 0,
// 0, 0, 1.
void setColour(float colour[4], float red, float green, float blue)
{
    colour[0] = red;
    colour[1] = green;
    colour[2] = blue;
    colour[3] = 1.0f;
}

}  // namespace

// Overwrites the map without freeing anything, so blocks it already owns must be released first.
void kelInitTextureMap(KelTextureMap* map)
{
    // Leaves file and type null, which kelReleaseMaterial can pass to free if they are never set.
    std::memset(map, 0, sizeof *map);
    for (int i = 0; i < 3; i++)
        map->scale[i] = 1.0f;
    map->bumpmultiplier = 1.0f;
    map->mmgain = 1.0f;
    map->blendu = 1;
    map->blendv = 1;
}

void kelInitMaterial(KelMaterial* material)
{
    std::memset(material, 0, sizeof *material);
    setColour(material->diffuse, 0.8f, 0.8f, 0.8f);
    setColour(material->ambient, 0.2f, 0.2f, 0.2f);
    setColour(material->specular, 0.0f, 0.0f, 0.0f);
    setColour(material->emissive, 0.0f, 0.0f, 0.0f);
    material->shininess = 65.0f;
    material->dissolve = 1.0f;
    material->ior = 1.0f;
    material->illum = 2;
    material->roughness = 1.0f;
    // The memset above left each map's scale and multipliers at 0, so the maps need their own
    // defaults.
    for (int i = 0; i < KEL_MAP_COUNT; i++)
        kelInitTextureMap(&material->maps[i]);
}

// Frees what the material owns, not the struct itself; the pointers keep their old values, so run
// kelInitMaterial before any reuse.
void kelReleaseMaterial(KelMaterial* material)
{
    std::free(material->name);
    std::free(material->texture);
    std::free(material->extra);
    for (int i = 0; i < KEL_MAP_COUNT; i++) {
        std::free(material->maps[i].file);
        std::free(material->maps[i].type);
    }
}

}  // namespace kelcore
