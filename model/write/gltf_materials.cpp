// The materials of a glTF save: the model's MTL materials that primitives
// use, as glTF's metallic-roughness materials, the way kel.h's table maps
// them, with their textures embedded where the files can be read.
#include "gltf.h"

#include "internal.h"

#include <algorithm>
#include <cmath>

using namespace kelcore;

namespace kelwrite {

namespace {

// The library's shininess runs 0..128 for MTL's 0..1000.
constexpr float GL_SHININESS_RANGE = 128.0f;

// The texture slots of a material, in GltfMaterials::textures.
enum Slot { BASE_COLOUR = 0, NORMAL = 1, EMISSIVE = 2, METALLIC_ROUGHNESS = 3 };

// glTF's wrapping mode of a sampler that -clamp on asks for.
constexpr int CLAMP_TO_EDGE = 33071;

// Clamps to 0..1, the range glTF allows its factors. NaN and both infinities become 0, so an
// infinite value ends at 0 and not at 1, and none of them reaches the JSON through here.
float unit(float x)
{
    return std::isfinite(x) ? std::min(std::max(x, 0.0f), 1.0f) : 0.0f;
}

// The opacity: d, or 1 - Tr where only Tr is given, or the diffuse alpha.
float alphaOf(const KelMaterial& m)
{
    // d wins when a material gives both d and Tr. With Tr alone, 0.3 becomes an opacity of 0.7.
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
    // The brightest specular channel counts, so a coloured highlight is as strong as a white one
    // of the same peak.
    const float strength = unit(std::max(m.specular[0], std::max(m.specular[1], m.specular[2])));
    // Shininess is already scaled to 0..128, so this quotient equals Ns / 1000. Ns 250 is held as
    // 32 and gives 0.25, whose root is 0.5; with a brightest Ks of 0.8 the roughness is 1 - 0.8 *
    // 0.5 = 0.6. Clamping before the root keeps a negative shininess from turning into NaN.
    const float exponent = unit(m.shininess / GL_SHININESS_RANGE);
    return unit(1.0f - strength * std::sqrt(exponent));
}

// The file of the normal texture: norm, else map_Bump.
const char* normalFile(const KelMaterial& m)
{
    // normalScale and mapOf make this same choice between the two maps. Change all three together,
    // or one map's image would be written with the other's scale and options.
    if (m.maps[KEL_MAP_NORMAL].file)
        return m.maps[KEL_MAP_NORMAL].file;
    return m.maps[KEL_MAP_BUMP].file;
}

// The multiplier belongs to the map whose file is used, so one set on map_Bump is ignored when
// norm names a file. Without the option it is 1, glTF's own default, which writeMaterial leaves
// out.
float normalScale(const KelMaterial& m)
{
    const KelTextureMap& map = m.maps[KEL_MAP_NORMAL].file ? m.maps[KEL_MAP_NORMAL] : m.maps[KEL_MAP_BUMP];
    return (map.options & KEL_MAP_OPTION_BUMPMULTIPLIER) ? map.bumpmultiplier : 1.0f;
}

// The map whose options a slot's texture takes.
const KelTextureMap& mapOf(const KelMaterial& m, int slot)
{
    // The default case is METALLIC_ROUGHNESS. Two maps share that one packed image, but a glTF
    // texture reference has room for one transform and one sampler, so the roughness map's options
    // win and the metallic map's count only when no roughness file is named.
    switch (slot) {
    case BASE_COLOUR: return m.maps[KEL_MAP_DIFFUSE];
    case NORMAL: return m.maps[KEL_MAP_NORMAL].file ? m.maps[KEL_MAP_NORMAL] : m.maps[KEL_MAP_BUMP];
    case EMISSIVE: return m.maps[KEL_MAP_EMISSIVE];
    default: return m.maps[KEL_MAP_ROUGHNESS].file ? m.maps[KEL_MAP_ROUGHNESS] : m.maps[KEL_MAP_METALLIC];
    }
}

// Having the option is not enough, its value must be on as well; otherwise the texture gets no
// sampler and repeats, as glTF does by default.
bool clamped(const KelTextureMap& map)
{
    return (map.options & KEL_MAP_OPTION_CLAMP) && map.clamp;
}

// The texture of a slot: its image, or the image's clamped texture after
// every image's own.
int textureIndex(const GltfMaterials& materials, const KelMaterial& m, int slot, int image)
{
    if (!clamped(mapOf(m, slot)))
        return image;
    // The search finds its image because kelGltfGatherMaterials listed it under the same
    // clamped(mapOf()) test. With 5 images and a clamped list of 3, 1, image 1 unclamped is
    // texture 1, and clamped it is texture 5 + 1 = 6. The order must match what
    // kelGltfWriteTextures writes.
    const auto at = std::find(materials.clamped.begin(), materials.clamped.end(), image);
    return int(materials.imageCount + size_t(at - materials.clamped.begin()));
}

// -s and -o as KHR_texture_transform. MTL's u and v count from the image's
// bottom, glTF's from its top (v is written as 1 - v), so the lookup
// s * v + o of MTL is, in glTF's v, s * v + (1 - s - o); u stays.
void writeTextureTransform(JsonWriter& json, const KelTextureMap& map, uint32_t* extensions)
{
    // Options that spell out the identity, a scale of 1 or an offset of 0, count as absent, so
    // they do not bring in the extension.
    const bool scaled = (map.options & KEL_MAP_OPTION_SCALE) && (map.scale[0] != 1.0f || map.scale[1] != 1.0f);
    const bool offset = (map.options & KEL_MAP_OPTION_OFFSET) && (map.offset[0] != 0.0f || map.offset[1] != 0.0f);
    if (!scaled && !offset)
        return;
    const float su = (map.options & KEL_MAP_OPTION_SCALE) ? map.scale[0] : 1.0f;
    const float sv = (map.options & KEL_MAP_OPTION_SCALE) ? map.scale[1] : 1.0f;
    const float ou = (map.options & KEL_MAP_OPTION_OFFSET) ? map.offset[0] : 0.0f;
    const float ov = (map.options & KEL_MAP_OPTION_OFFSET) ? map.offset[1] : 0.0f;
    // JSON has no way to write NaN or infinity. Leaving before the flag is set also keeps the file
    // from declaring an extension it does not use.
    if (!std::isfinite(su) || !std::isfinite(sv) || !std::isfinite(ou) || !std::isfinite(ov))
        return;
    *extensions |= GLTF_EXT_TEXTURE_TRANSFORM;
    json.key("extensions");
    json.beginObject();
    json.key("KHR_texture_transform");
    json.beginObject();
    json.key("offset");
    json.beginArray();
    json.number(ou);
    // With a scale of 2 and an offset of 0.25 this is 1 - 2 - 0.25 = -1.25. At the middle of the
    // image MTL looks up 2 * 0.5 + 0.25 = 1.25, and glTF 2 * 0.5 - 1.25 = -0.25, which is 1 -
    // 1.25, the same row.
    json.number(1.0f - sv - ov);
    json.endArray();
    json.key("scale");
    json.beginArray();
    json.number(su);
    json.number(sv);
    json.endArray();
    json.endObject();
    json.endObject();
}

// Needs an image of 0 or more, because the index is written unsigned; callers test for -1 first.
// The normal texture does not come through here, as its scale has to go inside the same object.
void writeTextureInfo(JsonWriter& json, const char* key, const GltfMaterials& materials, const KelMaterial& m, int slot,
                      int image, uint32_t* extensions)
{
    json.key(key);
    json.beginObject();
    json.key("index");
    json.integer(uint64_t(textureIndex(materials, m, slot, image)));
    writeTextureTransform(json, mapOf(m, slot), extensions);
    json.endObject();
}

// The three colours are clamped here but `last` is written as it comes, so the caller passes an
// alpha already in 0..1. It is used only when count is 4.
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

// The brightest channel of Ke, 0 where none is a positive number.
float emissiveStrength(const KelMaterial& m)
{
    // Starting from 0 drops negative channels, and the finite test drops NaN and infinity, so the
    // result can be used as a divisor once it is above 1.
    float strength = 0.0f;
    for (int i = 0; i < 3; i++)
        if (std::isfinite(m.emissive[i]))
            strength = std::max(strength, m.emissive[i]);
    return strength;
}

// The material's own extensions: the strength of a Ke brighter than 1 (its
// colour scaled down to 1 at its brightest, so that the hue stays) and Ni.
void writeMaterialExtensions(JsonWriter& json, const KelMaterial& m, float strength, bool ior, uint32_t* extensions)
{
    // Leaves before the key is written, so a material that needs neither extension gets no empty
    // object.
    if (strength <= 1.0f && !ior)
        return;
    json.key("extensions");
    json.beginObject();
    if (strength > 1.0f) {
        *extensions |= GLTF_EXT_EMISSIVE_STRENGTH;
        json.key("KHR_materials_emissive_strength");
        json.beginObject();
        json.key("emissiveStrength");
        json.number(strength);
        json.endObject();
    }
    if (ior) {
        *extensions |= GLTF_EXT_IOR;
        json.key("KHR_materials_ior");
        json.beginObject();
        json.key("ior");
        json.number(m.ior);
        json.endObject();
    }
    json.endObject();
}

// Writes one material object. `textures` holds an image number for each Slot, or -1 for none, and
// may differ from the gathered table where the normal texture is withheld. With colourOnly the
// result is a matte surface: only the diffuse colour and the opacity are taken from the material,
// with metallic 0, roughness 1 and no emission.
void writeMaterial(JsonWriter& json, const KelMaterial& m, const int* textures, const GltfPacked& packed,
                   bool colourOnly, const GltfMaterials& materials, uint32_t* extensions)
{
    static const float WHITE[3] = {1.0f, 1.0f, 1.0f};
    const float alpha = alphaOf(m);
    json.beginObject();
    json.key("name");
    json.string(m.name ? m.name : "");
    json.key("pbrMetallicRoughness");
    json.beginObject();
    // glTF multiplies the factor by the texture, so a textured material gets white and the image
    // shows unchanged by Kd. The opacity still goes into the fourth number.
    writeColour(json, "baseColorFactor", textures[BASE_COLOUR] >= 0 ? WHITE : m.diffuse, 4, alpha);
    if (textures[BASE_COLOUR] >= 0)
        writeTextureInfo(json, "baseColorTexture", materials, m, BASE_COLOUR, textures[BASE_COLOUR], extensions);
    const bool mr = textures[METALLIC_ROUGHNESS] >= 0;
    json.key("metallicFactor");
    // A factor is 1 where its map was decoded, so the texture alone decides. Where only the other
    // map was, this channel of the packed image is 255 throughout, and the factor decides: a
    // roughness map with Pm 0.3 yields 1.0 * 0.3. Zero is written out too, since glTF takes a
    // missing metallicFactor as 1.
    json.number(mr && packed.metallic ? 1.0f : !colourOnly && (m.given & KEL_GIVEN_METALLIC) ? unit(m.metallic) : 0.0f);
    json.key("roughnessFactor");
    json.number(mr && packed.roughness ? 1.0f : colourOnly ? 1.0f : roughnessOf(m));
    if (mr)
        writeTextureInfo(json, "metallicRoughnessTexture", materials, m, METALLIC_ROUGHNESS,
                         textures[METALLIC_ROUGHNESS], extensions);
    json.endObject();
    if (textures[NORMAL] >= 0) {
        json.key("normalTexture");
        json.beginObject();
        json.key("index");
        json.integer(uint64_t(textureIndex(materials, m, NORMAL, textures[NORMAL])));
        const float scale = normalScale(m);
        if (scale != 1.0f && std::isfinite(scale)) {
            json.key("scale");
            json.number(scale);
        }
        writeTextureTransform(json, mapOf(m, NORMAL), extensions);
        json.endObject();
    }
    const bool emissive = !colourOnly && (m.given & KEL_GIVEN_EMISSIVE);
    const float strength = emissive ? emissiveStrength(m) : 0.0f;
    if (emissive && strength > 1.0f) {
        // A Ke of 4 2 0 has strength 4 and becomes the factor 1 0.5 0, with the 4 going to
        // KHR_materials_emissive_strength below.
        const float hue[3] = {m.emissive[0] / strength, m.emissive[1] / strength, m.emissive[2] / strength};
        writeColour(json, "emissiveFactor", hue, 3);
    } else if (emissive || textures[EMISSIVE] >= 0) {
        // An emissive map without Ke needs white, because glTF's default emissive factor is black
        // and would blot the texture out.
        writeColour(json, "emissiveFactor", emissive ? m.emissive : WHITE, 3);
    }
    if (textures[EMISSIVE] >= 0)
        writeTextureInfo(json, "emissiveTexture", materials, m, EMISSIVE, textures[EMISSIVE], extensions);
    // glTF ignores alpha in its default opaque mode, so the mode must be named. Double-sided
    // drawing keeps the far side visible through the near one.
    if (alpha < 1.0f) {
        json.key("alphaMode");
        json.string("BLEND");
        json.key("doubleSided");
        json.boolean(true);
    }
    // KHR_materials_ior takes 1 and above (0 too, which no MTL file means).
    const bool ior = !colourOnly && (m.given & KEL_GIVEN_IOR) && std::isfinite(m.ior) && m.ior >= 1.0f;
    writeMaterialExtensions(json, m, strength, ior, extensions);
    json.endObject();
}

}  // namespace

// Numbers the materials that primitives use and loads their textures, filling the tables the other
// functions here read. `images` must have been set up by kelGltfImagesInit, and each primitive's
// material must be below `count`, which is 1 when the default material stands in.
void kelGltfGatherMaterials(const KelModel* model, uint32_t mode, std::vector<GltfMesh>& meshes, GltfImages* images,
                            GltfMaterials* materials)
{
    // kelGltfWriteMaterials repeats this test, so both need the same model and mode; otherwise the
    // numbers gathered here would be read against the wrong materials.
    const bool own = (mode & (KEL_MATERIAL | KEL_COLOR)) && model->materials && model->materialcount > 0;
    const uint32_t count = own ? model->materialcount : 1;
    materials->index.assign(count, -1);
    materials->normalTexture.assign(count, false);
    for (std::vector<int>& slot : materials->textures)
        slot.assign(count, -1);
    // Here 0 is only a mark for "used"; the next loop replaces it with the real number. With four
    // materials of which primitives use 3 and 1, the index becomes -1, 0, -1, 1, in model order
    // and not in order of use.
    for (const GltfMesh& mesh : meshes)
        for (const GltfPrimitive& p : mesh.primitives)
            materials->index[p.material] = 0;
    materials->used.clear();
    for (uint32_t m = 0; m < count; m++)
        if (materials->index[m] == 0) {
            materials->index[m] = int(materials->used.size());
            materials->used.push_back({m, false});
        }
    // These are filled before the early return below, so that writing and lookup can index them
    // even when no texture is loaded.
    materials->plainIndex.assign(count, -1);
    materials->packed.assign(count, GltfPacked{});
    materials->clamped.clear();
    materials->imageCount = images->images.size();
    // Without texture coordinates no image could be placed on the surface, so none is read and
    // every slot stays -1.
    if (!own || !(mode & KEL_MATERIAL) || !(mode & KEL_TEXTURE) || !model->texcoords)
        return;
    const bool normals = (mode & (KEL_SMOOTH | KEL_FLAT)) != 0;
    for (const GltfMaterials::Entry& entry : materials->used) {
        const uint32_t m = entry.model;
        const KelMaterial& material = model->materials[m];
        // kelGltfImage remembers names, failed ones included, so materials that share a file share
        // one image and one warning.
        if (material.texture)
            materials->textures[BASE_COLOUR][m] = kelGltfImage(images, material.texture);
        if (normals && normalFile(material))
            materials->textures[NORMAL][m] = kelGltfImage(images, normalFile(material));
        if (material.maps[KEL_MAP_EMISSIVE].file)
            materials->textures[EMISSIVE][m] = kelGltfImage(images, material.maps[KEL_MAP_EMISSIVE].file);
        if (material.maps[KEL_MAP_ROUGHNESS].file || material.maps[KEL_MAP_METALLIC].file) {
            const KelTextureMap* r = material.maps[KEL_MAP_ROUGHNESS].file ? &material.maps[KEL_MAP_ROUGHNESS]
                                                                           : nullptr;
            const KelTextureMap* p = material.maps[KEL_MAP_METALLIC].file ? &material.maps[KEL_MAP_METALLIC] : nullptr;
            materials->packed[m] = kelGltfPackedImage(images, r, p);
            materials->textures[METALLIC_ROUGHNESS][m] = materials->packed[m].image;
        }
        materials->normalTexture[m] = materials->textures[NORMAL][m] >= 0;
        // Runs once all four slots are filled. The list is by image, so two materials clamping the
        // same one share a texture, while a third that repeats it still uses the plain texture.
        for (int slot = 0; slot < 4; slot++) {
            const int image = materials->textures[slot][m];
            if (image >= 0 && clamped(mapOf(material, slot)) &&
                std::find(materials->clamped.begin(), materials->clamped.end(), image) == materials->clamped.end())
                materials->clamped.push_back(image);
        }
    }
    // Taken again after the last image is added, because the clamped textures are numbered from
    // here; an image added later would shift them.
    materials->imageCount = images->images.size();
    // Lines and points cannot share a material that has a normal texture, so each such material
    // gets one copy without it. Copies go after the ordinary materials, whose numbers therefore
    // hold: with three in use, the first copy is number 3.
    for (const GltfMesh& mesh : meshes)
        for (const GltfPrimitive& p : mesh.primitives)
            if (p.drawing != GLTF_TRIANGLES && materials->normalTexture[p.material] &&
                materials->plainIndex[p.material] < 0) {
                materials->plainIndex[p.material] = int(materials->used.size());
                materials->used.push_back({p.material, true});
            }
}

// Gives the number a primitive stores, which is a position in `used`. The copy is chosen only for
// lines and points, and only where one was made.
int kelGltfMaterialOf(const GltfMaterials& materials, const GltfPrimitive& primitive)
{
    const int plain = materials.plainIndex.empty() ? -1 : materials.plainIndex[primitive.material];
    return primitive.drawing != GLTF_TRIANGLES && plain >= 0 ? plain : materials.index[primitive.material];
}

// Writes the materials in the order of `used`, the order kelGltfMaterialOf's numbers rely on. Call
// it after kelGltfGatherMaterials.
void kelGltfWriteMaterials(JsonWriter& json, const KelModel* model, uint32_t mode, const GltfMaterials& materials,
                           uint32_t* extensions)
{
    const bool own = (mode & (KEL_MATERIAL | KEL_COLOR)) && model->materials && model->materialcount > 0;
    const bool colourOnly = !(mode & KEL_MATERIAL);
    KelMaterial fallback;
    kelInitMaterial(&fallback);
    json.key("materials");
    json.beginArray();
    for (const GltfMaterials::Entry& entry : materials.used) {
        const uint32_t m = entry.model;
        // The copy for lines and points differs from its original only in this -1.
        const int textures[4] = {materials.textures[BASE_COLOUR][m],
                                 entry.withoutNormalTexture ? -1 : materials.textures[NORMAL][m],
                                 materials.textures[EMISSIVE][m], materials.textures[METALLIC_ROUGHNESS][m]};
        if (own) {
            writeMaterial(json, model->materials[m], textures, materials.packed[m], colourOnly, materials, extensions);
        } else {
            // Vertex colours are drawn as they are: on white, not on the
            // default's grey.
            fallback.name = const_cast<char*>("default");
            // glTF multiplies vertex colours by the base colour, so anything below 1 here would
            // darken them.
            if ((mode & KEL_VERTEX_COLORS) && model->colors)
                fallback.diffuse[0] = fallback.diffuse[1] = fallback.diffuse[2] = 1.0f;
            writeMaterial(json, fallback, textures, GltfPacked{}, false, materials, extensions);
        }
    }
    json.endArray();
}

// Writes one plain texture for each image, then the clamped ones, which is the numbering
// textureIndex has already put into the materials.
void kelGltfWriteTextures(JsonWriter& json, const GltfMaterials& materials)
{
    // The sampler is shared by all clamped textures, and is left out when there are none because
    // glTF allows no empty array.
    if (!materials.clamped.empty()) {
        json.key("samplers");
        json.beginArray();
        json.beginObject();
        json.key("wrapS");
        json.integer(CLAMP_TO_EDGE);
        json.key("wrapT");
        json.integer(CLAMP_TO_EDGE);
        json.endObject();
        json.endArray();
    }
    json.key("textures");
    json.beginArray();
    // No sampler is named, so these repeat in both directions. Texture and image numbers are equal
    // in this part.
    for (size_t i = 0; i < materials.imageCount; i++) {
        json.beginObject();
        json.key("source");
        json.integer(i);
        json.endObject();
    }
    for (const int image : materials.clamped) {
        json.beginObject();
        json.key("sampler");
        json.integer(0);
        json.key("source");
        json.integer(uint64_t(image));
        json.endObject();
    }
    json.endArray();
}

}  // namespace kelwrite
