// The materials of a glTF save: the model's MTL materials that primitives
// use, as glTF's metallic-roughness materials, the way kel.h's table maps
// them, with their textures embedded where the files can be read.
#include "gltf.h"

#include "internal.h"

#include <algorithm>
#include <cmath>

namespace {

// The library's shininess runs 0..128 for MTL's 0..1000.
constexpr float GL_SHININESS_RANGE = 128.0f;

// The texture slots of a material, in GltfMaterials::textures.
enum Slot { BASE_COLOUR = 0, NORMAL = 1, EMISSIVE = 2 };

// Clamps to 0..1. Anything not finite becomes 0, so even positive infinity gives 0 rather than 1,
// and a NaN never reaches the JSON.
float unit(float x)
{
    return std::isfinite(x) ? std::min(std::max(x, 0.0f), 1.0f) : 0.0f;
}

// The opacity: d, or 1 - Tr where only Tr is given, or the diffuse alpha.
float alphaOf(const KelMaterial& m)
{
    // The flags decide, not the values, because 0 is a valid opacity. Dissolve wins when both are
    // given; a transparency of 0.25 alone gives 0.75.
    if (m.given & KEL_GIVEN_DISSOLVE)
        return unit(m.dissolve);
    if (m.given & KEL_GIVEN_TRANSPARENCY)
        return unit(1.0f - m.transparency);
    return unit(m.diffuse[3]);
}

// Pr where given; otherwise from how sharp and how strong the highlight
// is: 1 - max(Ks) * sqrt(Ns / 1000), so that a material without a
// specular colour is fully rough and a white one of Ns 1000 a mirror.
float roughnessOf(const KelMaterial& m)
{
    if (m.given & KEL_GIVEN_ROUGHNESS)
        return unit(m.roughness);
    const float strength = unit(std::max(m.specular[0], std::max(m.specular[1], m.specular[2])));
    const float exponent = unit(m.shininess / GL_SHININESS_RANGE);
    // For example, a strongest specular channel of 0.5 and a shininess of 32 give 32 / 128 = 0.25,
    // whose root is 0.5, so the roughness is 1 - 0.5 * 0.5 = 0.75.
    return unit(1.0f - strength * std::sqrt(exponent));
}

// The file of the normal texture: norm, else map_Bump.
const char* normalFile(const KelMaterial& m)
{
    if (m.maps[KEL_MAP_NORMAL].file)
        return m.maps[KEL_MAP_NORMAL].file;
    return m.maps[KEL_MAP_BUMP].file;
}

// The multiplier must come from the map whose file normalFile picks, so both functions test the
// same slot first.
float normalScale(const KelMaterial& m)
{
    const KelTextureMap& map = m.maps[KEL_MAP_NORMAL].file ? m.maps[KEL_MAP_NORMAL] : m.maps[KEL_MAP_BUMP];
    return (map.options & KEL_MAP_OPTION_BUMPMULTIPLIER) ? map.bumpmultiplier : 1.0f;
}

// `image` must be 0 or more: the cast would turn the -1 of a texture that is not there into a huge
// index.
void writeTextureInfo(JsonWriter& json, const char* key, int image)
{
    json.key(key);
    json.beginObject();
    json.key("index");
    json.integer(uint64_t(image));
    json.endObject();
}

// Clamps the three channels but writes `last` as it stands, so the caller passes it already within
// 0..1.
void writeColour(JsonWriter& json, const char* key, const float* rgb, int count, float last = 1.0f)
{
    json.key(key);
    json.beginArray();
    for (int i = 0; i < 3; i++)
        json.number(unit(rgb[i]));
    if (count == 4)
        json.number(last);
    json.endArray();
}

// `textures` is indexed by Slot, and -1 leaves that texture out. With `colourOnly` the metallic,
// roughness and emissive values are ignored, leaving a fully rough non-metal in the diffuse
// colour.
void writeMaterial(JsonWriter& json, const KelMaterial& m, const int* textures, bool colourOnly)
{
    static const float WHITE[3] = {1.0f, 1.0f, 1.0f};
    const float alpha = alphaOf(m);
    json.beginObject();
    json.key("name");
    json.string(m.name ? m.name : "");
    json.key("pbrMetallicRoughness");
    json.beginObject();
    // glTF multiplies the texture by this factor, so white keeps the image's own colours while
    // alpha still applies.
    writeColour(json, "baseColorFactor", textures[BASE_COLOUR] >= 0 ? WHITE : m.diffuse, 4, alpha);
    if (textures[BASE_COLOUR] >= 0)
        writeTextureInfo(json, "baseColorTexture", textures[BASE_COLOUR]);
    json.key("metallicFactor");
    json.number(!colourOnly && (m.given & KEL_GIVEN_METALLIC) ? unit(m.metallic) : 0.0f);
    json.key("roughnessFactor");
    json.number(colourOnly ? 1.0f : roughnessOf(m));
    json.endObject();
    if (textures[NORMAL] >= 0) {
        json.key("normalTexture");
        json.beginObject();
        json.key("index");
        json.integer(uint64_t(textures[NORMAL]));
        const float scale = normalScale(m);
        // 1 is glTF's default and can be left out; JSON has no way to write a number that is not
        // finite, so that falls back to the default too.
        if (scale != 1.0f && std::isfinite(scale)) {
            json.key("scale");
            json.number(scale);
        }
        json.endObject();
    }
    const bool emissive = !colourOnly && (m.given & KEL_GIVEN_EMISSIVE);
    // The factor defaults to black in glTF and would blot out the texture, so a texture without an
    // emissive colour gets white.
    if (emissive || textures[EMISSIVE] >= 0)
        writeColour(json, "emissiveFactor", emissive ? m.emissive : WHITE, 3);
    if (textures[EMISSIVE] >= 0)
        writeTextureInfo(json, "emissiveTexture", textures[EMISSIVE]);
    // In glTF's default OPAQUE mode alpha is ignored, and back faces, which show through a
    // transparent surface, are culled unless the material is double-sided.
    if (alpha < 1.0f) {
        json.key("alphaMode");
        json.string("BLEND");
        json.key("doubleSided");
        json.boolean(true);
    }
    json.endObject();
}

}  // namespace

// Runs on finished meshes and an initialised image table, and before kelGltfMaterialOf and
// kelGltfWriteMaterials, which read what it fills in.
void kelGltfGatherMaterials(const KelModel* model, uint32_t mode, std::vector<GltfMesh>& meshes,
                            GltfImages* images, GltfMaterials* materials)
{
    // Must stay the same test as in kelGltfWriteMaterials, which uses the entries gathered here to
    // index the model's materials. Otherwise there is one slot, 0, the material that primitives
    // carry when the model's are not used.
    const bool own = (mode & (KEL_MATERIAL | KEL_COLOR)) && model->materials && model->materialcount > 0;
    const uint32_t count = own ? model->materialcount : 1;
    materials->index.assign(count, -1);
    materials->normalTexture.assign(count, false);
    for (std::vector<int>& slot : materials->textures)
        slot.assign(count, -1);
    // The 0 only marks a material as used; the next loop replaces it with the real index. If
    // primitives use materials 2 and 5, these become 0 and 1.
    for (const GltfMesh& mesh : meshes)
        for (const GltfPrimitive& p : mesh.primitives)
            materials->index[p.material] = 0;
    materials->used.clear();
    for (uint32_t m = 0; m < count; m++)
        if (materials->index[m] == 0) {
            materials->index[m] = int(materials->used.size());
            materials->used.push_back({m, false});
        }
    materials->plainIndex.assign(count, -1);
    // Leaving here keeps every texture slot and plain index at -1, so the materials are written
    // without textures.
    if (!own || !(mode & KEL_MATERIAL) || !(mode & KEL_TEXTURE) || !model->texcoords)
        return;
    const bool normals = (mode & (KEL_SMOOTH | KEL_FLAT)) != 0;
    for (const GltfMaterials::Entry& entry : materials->used) {
        const uint32_t m = entry.model;
        const KelMaterial& material = model->materials[m];
        if (material.texture)
            materials->textures[BASE_COLOUR][m] = kelGltfImage(images, material.texture);
        if (normals && normalFile(material))
            materials->textures[NORMAL][m] = kelGltfImage(images, normalFile(material));
        if (material.maps[KEL_MAP_EMISSIVE].file)
            materials->textures[EMISSIVE][m] = kelGltfImage(images, material.maps[KEL_MAP_EMISSIVE].file);
        // False also when the image could not be embedded, so such a material needs no copy below.
        materials->normalTexture[m] = materials->textures[NORMAL][m] >= 0;
    }
    // Copies go after all the first entries, so indices already handed out stay valid, and `used`
    // does not grow while the loop above walks it. With three entries, the first copy gets index
    // 3; the test on plainIndex keeps it to one per material.
    for (const GltfMesh& mesh : meshes)
        for (const GltfPrimitive& p : mesh.primitives)
            if (p.drawing != GLTF_TRIANGLES && materials->normalTexture[p.material] &&
                materials->plainIndex[p.material] < 0) {
                materials->plainIndex[p.material] = int(materials->used.size());
                materials->used.push_back({p.material, true});
            }
}

int kelGltfMaterialOf(const GltfMaterials& materials, const GltfPrimitive& primitive)
{
    const int plain = materials.plainIndex.empty() ? -1 : materials.plainIndex[primitive.material];
    return primitive.drawing != GLTF_TRIANGLES && plain >= 0 ? plain : materials.index[primitive.material];
}

// Writes in the order of `used`, since a material's place in the array is the index
// kelGltfMaterialOf returns.
void kelGltfWriteMaterials(JsonWriter& json, const KelModel* model, uint32_t mode, const GltfMaterials& materials)
{
    const bool own = (mode & (KEL_MATERIAL | KEL_COLOR)) && model->materials && model->materialcount > 0;
    const bool colourOnly = !(mode & KEL_MATERIAL);
    KelMaterial fallback;
    kelInitMaterial(&fallback);
    json.key("materials");
    json.beginArray();
    for (const GltfMaterials::Entry& entry : materials.used) {
        const uint32_t m = entry.model;
        const int textures[3] = {materials.textures[BASE_COLOUR][m],
                                 entry.withoutNormalTexture ? -1 : materials.textures[NORMAL][m],
                                 materials.textures[EMISSIVE][m]};
        if (own) {
            writeMaterial(json, model->materials[m], textures, colourOnly);
        } else {
            // The literal is only read by writeMaterial; the cast is there because the field is
            // not const.
            fallback.name = const_cast<char*>("default");
            writeMaterial(json, fallback, textures, false);
        }
    }
    json.endArray();
}
