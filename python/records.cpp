// The model's records as the plain Python objects of kel._types, copied out
// of the model: kel.Material with its kel.TextureMap maps, kel.Group and
// kel.Object. The bit sets of the records become sets of the MTL words
// they stand for. A kel.Material goes back into a record the same way, for
// models made in Python.
#include "binding.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kelpy {

namespace {

// The MTL keys of the KEL_MAP_* indices, and of the KEL_GIVEN_* bits.
const char* const MAP_KEYS[KEL_MAP_COUNT] = {"map_Kd", "map_Ka", "map_Ks", "map_Ns", "map_d", "map_Bump",
                                             "norm",   "disp",   "map_Pr", "map_Pm", "map_Ke"};
// Position is meaning here: entry i names bit 1 << i, so "Tr" at index 2 is the bit of value 4.
// wordsOf and bitsOf both take the table's length as their limit, so a word belongs at the index
// of its bit in kel.h.
const char* const GIVEN_KEYS[] = {"Ke", "d", "Tr", "Ni", "illum", "Pr", "Pm", "Ps", "Pc", "Pcr", "aniso"};
// The options of the KEL_MAP_OPTION_* bits, as a map line writes them.
const char* const OPTION_WORDS[] = {"-s",      "-o",  "-t",       "-bm",     "-mm",   "-clamp", "-blendu",
                                    "-blendv", "-cc", "-imfchan", "-texres", "-type", "-boost"};

// Tests one bit per table entry and ignores bits past the table's end. With GIVEN_KEYS, bits 5 (1
// + 4) gives "Ke" and "Tr"; bits 0 gives an empty set.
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

// The file comes as its own argument because the diffuse map's name is kept in the material's
// texture and not in the map itself.
py::object textureMap(const KelTextureMap& map, const char* file)
{
    // A zero byte stands for no channel and becomes None; any other becomes a str of that one
    // character.
    py::object imfchan = map.imfchan ? py::object(py::str(std::string(1, map.imfchan))) : py::object(py::none());
    // The arguments go by position, so their order has to stay that of TextureMap's parameters in
    // kel._types.
    return pythonPart("TextureMap")(text(file), wordsOf(map.options, OPTION_WORDS), vector(map.scale),
                                    vector(map.offset), vector(map.turbulence), map.bumpmultiplier, map.mmbase,
                                    map.mmgain, bool(map.clamp), bool(map.blendu), bool(map.blendv),
                                    bool(map.colorcorrection), imfchan, map.texres, optionalText(map.type), map.boost);
}

// The inverse of wordsOf: "Ke" and "Tr" give 1 | 4 = 5. Order doesn't matter, a repeated word sets
// the same bit again, and no words give 0.
template <size_t N>
uint32_t bitsOf(py::handle words, const char* const (&names)[N], const char* what)
{
    uint32_t bits = 0;
    for (py::handle word : words) {
        const std::string given = py::str(word);
        size_t i = 0;
        while (i < N && given != names[i])
            i++;
        // The search ran through the whole table without a match, so the word is refused with a
        // ValueError rather than dropped.
        if (i == N)
            throw py::value_error(std::string("unknown ") + what + " " + std::string(py::repr(word)));
        bits |= 1u << i;
    }
    return bits;
}

// N is deduced from the record's own array, so the length asked of the caller is that of the
// field. It is checked before the first write, but a value that is no number throws midway, with
// the earlier ones already stored.
template <size_t N>
void floatsOf(py::handle values, float (&out)[N], const char* what)
{
    const py::tuple tuple = py::tuple(py::reinterpret_borrow<py::object>(values));
    if (tuple.size() != N)
        throw py::value_error(std::string(what) + " must have " + std::to_string(N) + " numbers");
    for (size_t i = 0; i < N; i++)
        out[i] = tuple[i].cast<float>();
}

// A private copy of a str (None: NULL), for a record that kelDestroy releases.
char* copyOf(py::handle value)
{
    if (value.is_none())
        return nullptr;
    const std::string bytes = encodeName(py::str(value));
    // One byte more than the text for the terminating null: "red" takes 4. encodeName has refused
    // embedded nulls, so the C string ends where the Python one did.
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
    return copy;
}

// A map's options as an unset map line leaves them.
void blankMap(KelTextureMap* map)
{
    // Zeroing also makes the map's file and type null, so a map that is never filled in owns
    // nothing. The lines below set just the defaults that are not zero.
    std::memset(map, 0, sizeof *map);
    map->scale[0] = map->scale[1] = map->scale[2] = 1.0f;
    map->bumpmultiplier = 1.0f;
    map->mmgain = 1.0f;
    map->blendu = map->blendv = 1;
}

// Expects a map that blankMap has prepared, since imfchan is left alone when it is None. The file
// is not set here; materialFrom decides where it goes.
void textureMapFrom(py::handle given, KelTextureMap* map)
{
    map->options = bitsOf(given.attr("options"), OPTION_WORDS, "map option");
    floatsOf(given.attr("scale"), map->scale, "scale");
    floatsOf(given.attr("offset"), map->offset, "offset");
    floatsOf(given.attr("turbulence"), map->turbulence, "turbulence");
    map->bumpmultiplier = given.attr("bump_multiplier").cast<float>();
    map->mmbase = given.attr("mm_base").cast<float>();
    map->mmgain = given.attr("mm_gain").cast<float>();
    map->clamp = given.attr("clamp").cast<bool>();
    map->blendu = given.attr("blendu").cast<bool>();
    map->blendv = given.attr("blendv").cast<bool>();
    map->colorcorrection = given.attr("color_correction").cast<bool>();
    const py::object imfchan = given.attr("imfchan");
    if (!imfchan.is_none()) {
        const std::string letter = py::str(imfchan);
        // The size is in UTF-8 bytes, so a single letter outside ASCII, such as one of two bytes,
        // is refused too: the record has room for one char.
        if (letter.size() != 1)
            throw py::value_error("imfchan must be one letter or None");
        map->imfchan = letter[0];
    }
    map->texres = given.attr("texres").cast<uint32_t>();
    map->type = copyOf(given.attr("type"));
    map->boost = given.attr("boost").cast<float>();
}

}  // namespace

// Overwrites the record without freeing anything, so it must not own strings yet. If a conversion
// throws partway, the strings copied so far stay in the record and the other pointers are null, so
// it can still be released.
void materialFrom(py::handle given, KelMaterial* record)
{
    std::memset(record, 0, sizeof *record);
    for (KelTextureMap& map : record->maps)
        blankMap(&map);
    record->name = copyOf(given.attr("name"));
    floatsOf(given.attr("diffuse"), record->diffuse, "diffuse");
    floatsOf(given.attr("ambient"), record->ambient, "ambient");
    floatsOf(given.attr("specular"), record->specular, "specular");
    floatsOf(given.attr("emissive"), record->emissive, "emissive");
    record->shininess = given.attr("shininess").cast<float>();
    record->texture = copyOf(given.attr("texture"));
    record->extra = copyOf(given.attr("extra"));
    // Taken as the object states it, not worked out from which values differ from a default.
    record->given = bitsOf(given.attr("given"), GIVEN_KEYS, "key");
    record->dissolve = given.attr("dissolve").cast<float>();
    record->transparency = given.attr("transparency").cast<float>();
    record->ior = given.attr("ior").cast<float>();
    record->illum = given.attr("illum").cast<int32_t>();
    record->roughness = given.attr("roughness").cast<float>();
    record->metallic = given.attr("metallic").cast<float>();
    record->sheen = given.attr("sheen").cast<float>();
    record->clearcoat = given.attr("clearcoat").cast<float>();
    record->clearcoatroughness = given.attr("clearcoat_roughness").cast<float>();
    record->anisotropy = given.attr("anisotropy").cast<float>();
    const py::dict maps = given.attr("maps");
    for (auto item : maps) {
        const std::string key = py::str(item.first);
        int i = 0;
        // The index found in MAP_KEYS is also the index into the record's maps: "map_Bump" is
        // found at 5 and fills maps[5]. Maps the dict lacks keep their blank options.
        while (i < KEL_MAP_COUNT && key != MAP_KEYS[i])
            i++;
        if (i == KEL_MAP_COUNT)
            throw py::value_error("unknown map " + std::string(py::repr(item.first)));
        textureMapFrom(item.second, &record->maps[i]);
        // The material's own texture wins: with texture "a.png" and a map_Kd file "b.png" the
        // record keeps "a.png", and the map adds its options alone.
        if (i == KEL_MAP_DIFFUSE) {
            // map_Kd's file is the material's texture.
            if (!record->texture)
                record->texture = copyOf(item.second.attr("file"));
        } else {
            // A file of None is stored as null, and materialOf then treats the map as absent.
            record->maps[i].file = copyOf(item.second.attr("file"));
        }
    }
}

py::object materialOf(const KelMaterial& material)
{
    py::dict maps;
    for (int i = 0; i < KEL_MAP_COUNT; i++) {
        const char* file = i == KEL_MAP_DIFFUSE ? material.texture : material.maps[i].file;
        // The file name decides whether a map exists, so options without a file are left out of
        // the dict.
        if (file)
            maps[MAP_KEYS[i]] = textureMap(material.maps[i], file);
    }
    // These become keyword arguments, so each key must be the name of a Material parameter.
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
    // text() measures its argument with strlen and can't take null, so a missing name is passed as
    // an empty string, while a missing texture or extra becomes None.
    return pythonPart("Material")(text(material.name ? material.name : ""), colour(material.diffuse),
                                  colour(material.ambient), colour(material.specular), colour(material.emissive),
                                  material.shininess, optionalText(material.texture), optionalText(material.extra),
                                  **fields);
}

py::object groupOf(const KelGroup& group)
{
    py::array_t<uint32_t> triangles(size_t(group.trianglecount));
    // The array is numpy's own memory, so it outlives the model. An empty group skips the copy, as
    // memcpy must not be given a null pointer even for zero bytes.
    if (group.trianglecount)
        std::memcpy(triangles.mutable_data(), group.triangles, group.trianglecount * sizeof(uint32_t));
    return pythonPart("Group")(text(group.name), group.material, triangles);
}

py::object objectOf(const KelObject& object)
{
    py::object range = py::module_::import("builtins").attr("range");
    // Each pair of first and count becomes a half-open range: first 4 and count 3 give range(4,
    // 7), and count 0 an empty one. Widening to size_t before adding keeps the end from wrapping
    // in a narrower type.
    return pythonPart("Object")(text(object.name),
                                range(object.firsttriangle, size_t(object.firsttriangle) + object.trianglecount),
                                range(object.firstline, size_t(object.firstline) + object.linecount),
                                range(object.firstpointset, size_t(object.firstpointset) + object.pointsetcount));
}

}  // namespace kelpy
