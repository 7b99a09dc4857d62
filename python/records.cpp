// The model's records as the plain Python objects of kel._types, copied out
// of the model: kel.Material with its kel.TextureMap maps, kel.Group and
// kel.Object. The bit sets of the records become sets of the MTL words
// they stand for.
#include "binding.h"

#include <cstring>

namespace kelpy {

namespace {

// The MTL keys of the KEL_MAP_* indices, and of the KEL_GIVEN_* bits.
const char* const MAP_KEYS[KEL_MAP_COUNT] = {"map_Kd", "map_Ka", "map_Ks", "map_Ns", "map_d", "map_Bump",
                                             "norm", "disp", "map_Pr", "map_Pm", "map_Ke"};
// Entry i names bit 1 << i, so the order here must follow the bit order: a word put in the wrong
// place would mislabel every bit from there on.
const char* const GIVEN_KEYS[] = {"Ke", "d", "Tr", "Ni", "illum", "Pr", "Pm", "Ps", "Pc", "Pcr", "aniso"};
// The options of the KEL_MAP_OPTION_* bits, as a map line writes them.
const char* const OPTION_WORDS[] = {"-s", "-o", "-t", "-bm", "-mm", "-clamp", "-blendu", "-blendv", "-cc",
                                    "-imfchan", "-texres", "-type", "-boost"};

// N is deduced from the table, so bits at or beyond its length are dropped without notice. With
// GIVEN_KEYS, bits 5 (binary 101) picks entries 0 and 2 and gives {"Ke", "Tr"}; bits 0 gives an
// empty set.
template <size_t N>
py::frozenset wordsOf(uint32_t bits, const char* const (&words)[N])
{
    py::set set;
    for (size_t i = 0; i < N; i++)
        if (bits & (1u << i))
            set.add(py::str(words[i]));
    return py::frozenset(set);
}

py::tuple colour(const float* rgba)
{
    return py::make_tuple(rgba[0], rgba[1], rgba[2], rgba[3]);
}

py::tuple vector(const float* xyz)
{
    return py::make_tuple(xyz[0], xyz[1], xyz[2]);
}

// The file name comes in separately because materialOf does not always take it from the map
// record; it must not be null, since text measures it. The arguments are positional, so their
// order has to match what TextureMap in kel._types takes.
py::object textureMap(const KelTextureMap& map, const char* file)
{
    // A single character, where 0 means none was given and becomes None.
    py::object imfchan = map.imfchan ? py::object(py::str(std::string(1, map.imfchan))) : py::object(py::none());
    return pythonPart("TextureMap")(text(file), wordsOf(map.options, OPTION_WORDS), vector(map.scale),
                                    vector(map.offset), vector(map.turbulence), map.bumpmultiplier, map.mmbase,
                                    map.mmgain, bool(map.clamp), bool(map.blendu), bool(map.blendv),
                                    bool(map.colorcorrection), imfchan, map.texres, optionalText(map.type),
                                    map.boost);
}

}  // namespace

py::object materialOf(const KelMaterial& material)
{
    py::dict maps;
    for (int i = 0; i < KEL_MAP_COUNT; i++) {
        // The diffuse map's name is read from material.texture, while its options still come from
        // its maps entry. A map with a null name gets no key in the dict.
        const char* file = i == KEL_MAP_DIFFUSE ? material.texture : material.maps[i].file;
        if (file)
            maps[MAP_KEYS[i]] = textureMap(material.maps[i], file);
    }
    // Unpacked as keyword arguments below, so each key must be a parameter name that Material
    // accepts.
    py::dict fields;
    fields["given"] = wordsOf(material.given, GIVEN_KEYS);
    fields["dissolve"] = material.dissolve;
    fields["transparency"] = material.transparency;
    fields["ior"] = material.ior;
    fields["illum"] = material.illum;
    fields["roughness"] = material.roughness;
    fields["metallic"] = material.metallic;
    fields["sheen"] = material.sheen;
    fields["clearcoat"] = material.clearcoat;
    fields["clearcoat_roughness"] = material.clearcoatroughness;
    fields["anisotropy"] = material.anisotropy;
    fields["maps"] = maps;
    return pythonPart("Material")(text(material.name ? material.name : ""), colour(material.diffuse),
                                  colour(material.ambient), colour(material.specular), colour(material.emissive),
                                  material.shininess, optionalText(material.texture), optionalText(material.extra),
                                  **fields);
}

// The triangle indices are copied into an array that owns its memory, so it needs no lease and
// does not follow later changes to the group.
py::object groupOf(const KelGroup& group)
{
    py::array_t<uint32_t> triangles(size_t(group.trianglecount));
    // An empty group skips the copy, as memcpy needs valid pointers even for zero bytes.
    if (group.trianglecount)
        std::memcpy(triangles.mutable_data(), group.triangles, group.trianglecount * sizeof(uint32_t));
    return pythonPart("Group")(text(group.name), group.material, triangles);
}

py::object objectOf(const KelObject& object)
{
    py::object range = py::module_::import("builtins").attr("range");
    // Widening to size_t before adding keeps the end from wrapping in a narrower type. First 10
    // with count 4 gives range(10, 14); count 0 gives an empty range.
    return pythonPart("Object")(text(object.name), range(object.firsttriangle, size_t(object.firsttriangle) +
                                                                                   object.trianglecount),
                                range(object.firstline, size_t(object.firstline) + object.linecount),
                                range(object.firstpointset, size_t(object.firstpointset) + object.pointsetcount));
}

}  // namespace kelpy
