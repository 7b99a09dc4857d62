// The MTL writer: a model's materials as the text of a material library,
// each with its colours and shininess, its texture maps with their options,
// the keys its lines gave and the lines the reader kept as they stand.
#include "text_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kelwrite {

namespace {

// The material the reader makes itself at index 0, which the lines of a
// library before its first "newmtl" set.
constexpr char DEFAULT_MATERIAL[] = "default";

// MTL shininess runs 0..1000 where OpenGL's runs 0..128.
constexpr double MTL_SHININESS = 1000.0;
constexpr double GL_SHININESS_RANGE = 128.0;

// How far from the nearest float the writer looks for one that the MTL
// reader scales back to the shininess it came from.
constexpr int SHININESS_NEIGHBOURS = 2;

// The shininess the MTL reader makes of the number `written`.
float readBackShininess(float written)
{
    return float(double(float(double(written) / MTL_SHININESS)) * GL_SHININESS_RANGE);
}

// The "Ns" number of a shininess: the inverse of the reader's scaling, in
// double precision. In the shortest form it is the float nearest to that
// from which the reader gets the same shininess back, where one is near.
void putShininess(Text& out, float shininess)
{
    const double scaled = double(shininess) / GL_SHININESS_RANGE * MTL_SHININESS;
    if (out.decimals != SHORTEST_DECIMALS) {
        putFixed(out, scaled);
        return;
    }
    const float nearest = float(scaled);
    float written = nearest;
    float below = nearest, above = nearest;
    for (int step = 0; step < SHININESS_NEIGHBOURS && readBackShininess(written) != shininess; step++) {
        below = std::nextafter(below, -HUGE_VALF);
        above = std::nextafter(above, HUGE_VALF);
        written = readBackShininess(below) == shininess ? below : above;
    }
    if (readBackShininess(written) != shininess)
        written = nearest;
    putShortest(out, written);
}

// The maps after map_Kd, in the order of their indices, by the key written.
struct MapKeyName {
    int map;
    const char* key;
};
constexpr MapKeyName MAP_KEY_NAMES[] = {
    {KEL_MAP_AMBIENT, "map_Ka"},    {KEL_MAP_SPECULAR, "map_Ks"},  {KEL_MAP_SHININESS, "map_Ns"},
    {KEL_MAP_DISSOLVE, "map_d"},    {KEL_MAP_BUMP, "map_Bump"},    {KEL_MAP_NORMAL, "norm"},
    {KEL_MAP_DISPLACEMENT, "disp"}, {KEL_MAP_ROUGHNESS, "map_Pr"}, {KEL_MAP_METALLIC, "map_Pm"},
    {KEL_MAP_EMISSIVE, "map_Ke"},
};

void putFloats(Text& out, const char* option, const float* values, int count)
{
    put(out, " ");
    put(out, option);
    for (int i = 0; i < count; i++) {
        put(out, " ", 1);
        putFloat(out, values[i]);
    }
}

void putSwitch(Text& out, const char* option, uint8_t on)
{
    put(out, " ");
    put(out, option);
    put(out, on ? " on" : " off");
}

// "key -option values ... file": the options given, in the record's order.
void writeMap(Text& out, const char* key, const KelTextureMap& map, const char* file)
{
    put(out, key);
    const uint32_t o = map.options;
    if (o & KEL_MAP_OPTION_SCALE)
        putFloats(out, "-s", map.scale, 3);
    if (o & KEL_MAP_OPTION_OFFSET)
        putFloats(out, "-o", map.offset, 3);
    if (o & KEL_MAP_OPTION_TURBULENCE)
        putFloats(out, "-t", map.turbulence, 3);
    if (o & KEL_MAP_OPTION_BUMPMULTIPLIER)
        putFloats(out, "-bm", &map.bumpmultiplier, 1);
    if (o & KEL_MAP_OPTION_MM) {
        const float mm[2] = {map.mmbase, map.mmgain};
        putFloats(out, "-mm", mm, 2);
    }
    if (o & KEL_MAP_OPTION_CLAMP)
        putSwitch(out, "-clamp", map.clamp);
    if (o & KEL_MAP_OPTION_BLENDU)
        putSwitch(out, "-blendu", map.blendu);
    if (o & KEL_MAP_OPTION_BLENDV)
        putSwitch(out, "-blendv", map.blendv);
    if (o & KEL_MAP_OPTION_COLORCORRECTION)
        putSwitch(out, "-cc", map.colorcorrection);
    if (o & KEL_MAP_OPTION_IMFCHAN) {
        const char channel[2] = {map.imfchan, '\0'};
        put(out, " -imfchan ");
        put(out, channel);
    }
    if (o & KEL_MAP_OPTION_TEXRES) {
        put(out, " -texres ");
        putUnsigned(out, map.texres);
    }
    if ((o & KEL_MAP_OPTION_TYPE) && map.type) {
        put(out, " -type ");
        put(out, map.type);
    }
    if (o & KEL_MAP_OPTION_BOOST)
        putFloats(out, "-boost", &map.boost, 1);
    put(out, " ");
    put(out, file);
    put(out, "\n", 1);
}

// One scalar key of a material, written when its bit of `given` is set.
struct GivenScalar {
    uint32_t bit;
    const char* key;
    float value;
};

template <size_t N>
void writeGivenScalars(Text& out, uint32_t given, const GivenScalar (&scalars)[N])
{
    for (const GivenScalar& scalar : scalars)
        if (given & scalar.bit)
            putVector(out, scalar.key, &scalar.value, 1);
}

// The scalar keys and Ke that the material's lines gave, in kel.h's order.
void writeGivenKeys(Text& out, const KelMaterial& m)
{
    if (m.given & KEL_GIVEN_EMISSIVE)
        putVector(out, "Ke", m.emissive, 3);
    const GivenScalar optical[] = {
        {KEL_GIVEN_DISSOLVE, "d", m.dissolve},
        {KEL_GIVEN_TRANSPARENCY, "Tr", m.transparency},
        {KEL_GIVEN_IOR, "Ni", m.ior},
    };
    writeGivenScalars(out, m.given, optical);
    if (m.given & KEL_GIVEN_ILLUM) {
        char digits[16];
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, m.illum);
        put(out, "illum ");
        put(out, digits, size_t(end.ptr - digits));
        put(out, "\n", 1);
    }
    const GivenScalar physical[] = {
        {KEL_GIVEN_ROUGHNESS, "Pr", m.roughness},
        {KEL_GIVEN_METALLIC, "Pm", m.metallic},
        {KEL_GIVEN_SHEEN, "Ps", m.sheen},
        {KEL_GIVEN_CLEARCOAT, "Pc", m.clearcoat},
        {KEL_GIVEN_CLEARCOATROUGHNESS, "Pcr", m.clearcoatroughness},
        {KEL_GIVEN_ANISOTROPY, "aniso", m.anisotropy},
    };
    writeGivenScalars(out, m.given, physical);
}

// A material's extra lines as they stand. The reader joins a line that
// ends in a backslash to the next one, so such a line gets one more
// backslash and an empty line after it: the reader joins that empty line
// instead, keeps the line's own backslash, and reads the line back as it
// was, however often the library goes round.
void writeExtraLines(Text& out, const char* extra)
{
    for (const char* line = extra;;) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end ? size_t(end - line) : std::strlen(line);
        put(out, line, length);
        if (length > 0 && line[length - 1] == '\\')
            put(out, "\\\n", 2);
        put(out, "\n", 1);
        if (!end)
            return;
        line = end + 1;
    }
}
}  // namespace

// The material library's text: material 0, the reader's own "default",
// without a "newmtl" line (the lines before the first one set it), every
// other material after its "newmtl" line; each with its colours and
// shininess, then its texture map and the lines the reader kept verbatim.
void writeMaterials(Text& out, const KelModel* model)
{
    writeHeader(out, "MTL");
    put(out, "\n", 1);
    for (uint32_t i = 0; i < model->materialcount && nextLine(out); i++) {
        const KelMaterial& m = model->materials[i];
        if (i != 0 || std::strcmp(m.name, DEFAULT_MATERIAL) != 0) {
            put(out, "newmtl ");
            put(out, m.name);
            put(out, "\n", 1);
        }
        putVector(out, "Ka", m.ambient, 3);
        putVector(out, "Kd", m.diffuse, 3);
        putVector(out, "Ks", m.specular, 3);
        put(out, "Ns ");
        putShininess(out, m.shininess);
        put(out, "\n", 1);
        if (m.texture)
            writeMap(out, "map_Kd", m.maps[KEL_MAP_DIFFUSE], m.texture);
        writeGivenKeys(out, m);
        for (const MapKeyName& map : MAP_KEY_NAMES)
            if (m.maps[map.map].file)
                writeMap(out, map.key, m.maps[map.map], m.maps[map.map].file);
        if (m.extra && m.extra[0])
            writeExtraLines(out, m.extra);
        put(out, "\n", 1);
    }
}

}  // namespace kelwrite
