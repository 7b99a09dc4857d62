// Compares two models field by field, bit for bit: the counts, every array
// (floats as bits, so that NaNs and signed zeros compare too), the groups in
// list order with their names, lists and materials, and the materials with
// every value and string. Used by the tests and the fuzz target.
#pragma once

#include "kel.h"

#include <cstring>
#include <string>

namespace kelreader {

inline bool sameBytes(const void* a, const void* b, size_t bytes)
{
    // Settles the null cases before memcmp, which must not be given a null pointer even for 0
    // bytes. Two missing arrays are the same; a missing one differs from an empty one.
    if (!a || !b)
        return a == b;
    return std::memcmp(a, b, bytes) == 0;
}

inline bool sameString(const char* a, const char* b)
{
    // A missing string differs from an empty one, so a name that was never set is not taken for
    // "".
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// "" when the models are the same, else the first field that differs.
inline std::string modelDifference(const KelModel* a, const KelModel* b)
{
    if (!a || !b)
        return a == b ? "" : "one model is missing";
    if (!sameString(a->mtllib, b->mtllib))
        return "mtllib";
// Returns from modelDifference itself, with a text such as "vertexcount: 8 against 9". The counts
// come first because the lengths below are taken from a alone and must hold for b as well.
#define KEL_COUNT(field)      \
    if (a->field != b->field) \
        return #field ": " + std::to_string(a->field) + " against " + std::to_string(b->field);
    KEL_COUNT(vertexcount)
    KEL_COUNT(normalcount)
    KEL_COUNT(texcoordcount)
    KEL_COUNT(facetnormcount)
    KEL_COUNT(trianglecount)
    KEL_COUNT(materialcount)
    KEL_COUNT(groupcount)
    KEL_COUNT(objectcount)
    KEL_COUNT(smoothingcount)
    KEL_COUNT(linecount)
    KEL_COUNT(linecornercount)
    KEL_COUNT(pointsetcount)
    KEL_COUNT(pointcount)
#undef KEL_COUNT
    const size_t v = size_t(a->vertexcount) + 1;
    // Arrays of this kind hold one entry more than their count, and entry 0 is compared too: 8
    // vertices make 27 floats. The count is widened to size_t before the sum and the product, so
    // neither wraps at 32 bits.
    if (!sameBytes(a->vertices, b->vertices, 3 * v * sizeof(float)))
        return "vertices";
    if (!sameBytes(a->colors, b->colors, 3 * v * sizeof(float)))
        return "colors";
    if (!sameBytes(a->normals, b->normals, 3 * (size_t(a->normalcount) + 1) * sizeof(float)))
        return "normals";
    if (!sameBytes(a->texcoords, b->texcoords, 2 * (size_t(a->texcoordcount) + 1) * sizeof(float)))
        return "texcoords";
    if (!sameBytes(a->facetnorms, b->facetnorms, 3 * (size_t(a->facetnormcount) + 1) * sizeof(float)))
        return "facetnorms";
    // Compared one by one, so that the result can name the first triangle that differs. Comparing
    // whole structs relies on KelTriangle having no padding; c_api.c checks that its size is 11
    // uint32_t.
    for (uint32_t i = 0; i < a->trianglecount; i++)
        if (std::memcmp(&a->triangles[i], &b->triangles[i], sizeof(KelTriangle)) != 0)
            return "triangle " + std::to_string(i);
    // Taken field by field, since the name is a pointer and equal names lie at different addresses
    // in the two models.
    for (uint32_t i = 0; i < a->objectcount; i++) {
        const KelObject& x = a->objects[i];
        const KelObject& y = b->objects[i];
        if (!sameString(x.name, y.name) || x.firsttriangle != y.firsttriangle || x.trianglecount != y.trianglecount ||
            x.firstline != y.firstline || x.linecount != y.linecount || x.firstpointset != y.firstpointset ||
            x.pointsetcount != y.pointsetcount)
            return "object " + std::to_string(i);
    }
    if (!sameBytes(a->smoothing, b->smoothing, a->smoothingcount * sizeof(KelSmoothing)))
        return "smoothing";
    // One corner count serves both index arrays. A model without texture coordinate indices
    // differs from one that has them, even if the vertex indices agree.
    if (!sameBytes(a->lines, b->lines, a->linecount * sizeof(KelElement)) ||
        !sameBytes(a->linevertexidx, b->linevertexidx, a->linecornercount * sizeof(uint32_t)) ||
        !sameBytes(a->linetexcoordidx, b->linetexcoordidx, a->linecornercount * sizeof(uint32_t)))
        return "lines";
    if (!sameBytes(a->pointsets, b->pointsets, a->pointsetcount * sizeof(KelElement)) ||
        !sameBytes(a->pointvertexidx, b->pointvertexidx, a->pointcount * sizeof(uint32_t)))
        return "points";
    if (a->polygoncount != b->polygoncount ||
        !sameBytes(a->polygons, b->polygons, a->polygoncount * sizeof(KelPolygon)))
        return "polygons";
    // The polygons are known to be equal by now, so the corners summed from a fit b too: polygons
    // of 4, 4 and 3 corners make 11 indices.
    size_t corners = 0;
    for (uint32_t i = 0; i < a->polygoncount; i++)
        corners += a->polygons[i].cornercount;
    if (!sameBytes(a->polygoncorners, b->polygoncorners, corners * sizeof(uint32_t)))
        return "polygon corners";
    // Runs only when both models have a material array; the check after the loop reports the case
    // where just one has.
    for (uint32_t i = 0; i < a->materialcount && a->materials && b->materials; i++) {
        const KelMaterial& x = a->materials[i];
        const KelMaterial& y = b->materials[i];
        // The last memcmp covers ten floats from dissolve on, so these must stay next to each
        // other in KelMaterial. A field added elsewhere needs a comparison of its own.
        if (!sameString(x.name, y.name) || !sameString(x.texture, y.texture) || !sameString(x.extra, y.extra) ||
            std::memcmp(x.diffuse, y.diffuse, sizeof x.diffuse) != 0 ||
            std::memcmp(x.ambient, y.ambient, sizeof x.ambient) != 0 ||
            std::memcmp(x.specular, y.specular, sizeof x.specular) != 0 ||
            std::memcmp(&x.shininess, &y.shininess, sizeof x.shininess) != 0 ||
            std::memcmp(x.emissive, y.emissive, sizeof x.emissive) != 0 || x.given != y.given ||
            std::memcmp(&x.dissolve, &y.dissolve, sizeof(float) * 10) != 0)
            return "material " + std::to_string(i);
        for (int m = 0; m < KEL_MAP_COUNT; m++) {
            const KelTextureMap& p = x.maps[m];
            const KelTextureMap& q = y.maps[m];
            // Three floats are compared from bumpmultiplier on, which likewise ties this check to
            // the order of the fields in KelTextureMap.
            if (!sameString(p.file, q.file) || !sameString(p.type, q.type) || p.options != q.options ||
                !sameBytes(p.scale, q.scale, sizeof p.scale) || !sameBytes(p.offset, q.offset, sizeof p.offset) ||
                !sameBytes(p.turbulence, q.turbulence, sizeof p.turbulence) ||
                !sameBytes(&p.bumpmultiplier, &q.bumpmultiplier, 3 * sizeof(float)) || p.clamp != q.clamp ||
                p.blendu != q.blendu || p.blendv != q.blendv || p.colorcorrection != q.colorcorrection ||
                p.imfchan != q.imfchan || p.texres != q.texres || !sameBytes(&p.boost, &q.boost, sizeof p.boost))
                return "material " + std::to_string(i) + " map " + std::to_string(m);
        }
    }
    if ((a->materials == nullptr) != (b->materials == nullptr))
        return "materials";
    const KelGroup* x = a->groups;
    const KelGroup* y = b->groups;
    // Walks both lists in step and stops at the end of the shorter one, so the same groups in
    // another order count as a difference.
    for (int i = 0; x && y; x = x->next, y = y->next, i++) {
        if (!sameString(x->name, y->name) || x->trianglecount != y->trianglecount || x->material != y->material ||
            !sameBytes(x->triangles, y->triangles, sizeof(uint32_t) * x->trianglecount))
            return "group " + std::to_string(i);
    }
    // One list went on after the other ended, which can happen despite equal group counts if a
    // count does not match its list.
    if (x || y)
        return "group list";
    return "";
}

}  // namespace kelreader
