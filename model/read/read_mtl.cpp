// kelReadLibraries: reads the material libraries of an "mtllib" line into a
// model's materials, in two passes over each library's text: count the
// "newmtl" lines of all of them, allocate the array once, give every
// material the defaults, then fill names, colours, shininess, the scalar
// keys, the texture maps with their options and the lines kept as they are.
#include "messages.h"
#include "reader.h"
#include "source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kelread;

namespace {

// Materials a model can hold, the built-in "default" included.
constexpr uint32_t MAX_MATERIALS = UINT32_MAX;

bool isWord(KelSpan word, const char* keyword)
{
    const size_t length = std::strlen(keyword);
    return word.length == length && std::memcmp(word.text, keyword, length) == 0;
}

// First pass: one for every "newmtl" line.
uint64_t countMaterials(const KelSource& source)
{
    KelScanner scanner;
    kelScanStart(&scanner, source.text, source.text + source.size);
    uint64_t count = 0;
    KelSpan word;
    while (kelScanWord(&scanner, &word)) {
        if (isWord(word, "newmtl")) {
            kelScanRestOfLine(&scanner);
            count++;
        } else {
            kelScanSkipLine(&scanner);
        }
    }
    return count;
}

// The array at its final size, every element with the defaults and no
// strings but the name "default" of element 0.
bool allocateMaterials(KelModel* model, uint32_t count)
{
    KelMaterial* materials = static_cast<KelMaterial*>(kelTryAlloc(count, sizeof(KelMaterial)));
    char* name = kelTryCopy("default", 7);
    if (!materials || !name) {
        std::free(materials);
        std::free(name);
        return false;
    }
    for (uint32_t i = 0; i < count; i++)
        kelcore::kelInitMaterial(&materials[i]);
    materials[0].name = name;
    model->materials = materials;
    model->materialcount = count;
    return true;
}

// Up to three numbers into red, green and blue; those missing keep their values.
void readColour(KelScanner* scanner, float colour[4])
{
    for (int i = 0; i < 3 && kelScanFloat(scanner, &colour[i]); i++) {
    }
}

// MTL shininess runs 0..1000, OpenGL's 0..128; the quotient is rounded to a
// float before it is scaled.
void readShininess(KelScanner* scanner, KelMaterial* material)
{
    kelScanFloat(scanner, &material->shininess);
    const float fraction = static_cast<float>(material->shininess / 1000.0);
    material->shininess = static_cast<float>(fraction * 128.0);
}

// Adds a line to the material's extra lines, after a line feed when there
// are some already.
bool keepLine(KelMaterial* material, KelSpan line)
{
    char* text = kelCopyLine(line, false);
    if (!text)
        return false;
    if (!material->extra) {
        material->extra = text;
        return true;
    }
    const size_t had = std::strlen(material->extra);
    const size_t adding = std::strlen(text);
    char* joined = static_cast<char*>(kelTryRealloc(material->extra, had + adding + 2, 1));
    if (!joined) {
        std::free(text);
        return false;
    }
    joined[had] = '\n';
    std::memcpy(joined + had + 1, text, adding + 1);
    material->extra = joined;
    std::free(text);
    return true;
}

bool replaceString(char** field, char* value)
{
    if (!value)
        return false;
    std::free(*field);
    *field = value;
    return true;
}

// ---- keys read whole: the scalars, Ke and the texture maps -------------------

// A word that is a float and nothing more.
bool wholeFloat(KelSpan word, float* value)
{
    KelScanner scanner;
    kelScanStart(&scanner, word.text, word.text + word.length);
    return kelScanFloat(&scanner, value) && scanner.cur == word.text + word.length;
}

// A word of decimal digits, within 32 bits.
bool wholeUnsigned(KelSpan word, uint32_t* value)
{
    uint64_t number = 0;
    for (size_t i = 0; i < word.length; i++) {
        if (word.text[i] < '0' || word.text[i] > '9' || number > UINT32_MAX / 10)
            return false;
        number = number * 10 + uint64_t(word.text[i] - '0');
    }
    if (word.length == 0 || number > UINT32_MAX)
        return false;
    *value = uint32_t(number);
    return true;
}

// Reads from `least` to `most` float words into `values`; a word that is
// no float is left for what follows.
bool readFloats(KelScanner* scanner, float* values, int least, int most)
{
    int read = 0;
    while (read < most) {
        const KelScanner before = *scanner;
        KelSpan word;
        if (!kelScanWord(scanner, &word) || !wholeFloat(word, &values[read])) {
            *scanner = before;
            break;
        }
        read++;
    }
    return read >= least;
}

// The rest of a line that holds exactly `count` floats.
bool exactFloats(KelSpan rest, float* values, int count)
{
    KelScanner scanner;
    kelScanStart(&scanner, rest.text, rest.text + rest.length);
    KelSpan word;
    return readFloats(&scanner, values, count, count) && !kelScanWord(&scanner, &word);
}

bool readSwitch(KelScanner* scanner, uint8_t* value)
{
    KelSpan word;
    if (!kelScanWord(scanner, &word))
        return false;
    const bool on = word.length == 2 && std::memcmp(word.text, "on", 2) == 0;
    const bool off = word.length == 3 && std::memcmp(word.text, "off", 3) == 0;
    *value = on ? 1 : 0;
    return on || off;
}

// The scalar keys, each a float field and its bit of `given`.
struct ScalarKey {
    const char* key;
    float KelMaterial::*field;
    uint32_t bit;
};
constexpr ScalarKey SCALAR_KEYS[] = {
    {"d", &KelMaterial::dissolve, KEL_GIVEN_DISSOLVE},
    {"Tr", &KelMaterial::transparency, KEL_GIVEN_TRANSPARENCY},
    {"Ni", &KelMaterial::ior, KEL_GIVEN_IOR},
    {"Pr", &KelMaterial::roughness, KEL_GIVEN_ROUGHNESS},
    {"Pm", &KelMaterial::metallic, KEL_GIVEN_METALLIC},
    {"Ps", &KelMaterial::sheen, KEL_GIVEN_SHEEN},
    {"Pc", &KelMaterial::clearcoat, KEL_GIVEN_CLEARCOAT},
    {"Pcr", &KelMaterial::clearcoatroughness, KEL_GIVEN_CLEARCOATROUGHNESS},
    {"aniso", &KelMaterial::anisotropy, KEL_GIVEN_ANISOTROPY},
};

// The map keys and the map each sets.
struct MapKey {
    const char* key;
    int map;
};
constexpr MapKey MAP_KEYS[] = {
    {"map_Kd", KEL_MAP_DIFFUSE},    {"map_Ka", KEL_MAP_AMBIENT},   {"map_Ks", KEL_MAP_SPECULAR},
    {"map_Ns", KEL_MAP_SHININESS},  {"map_d", KEL_MAP_DISSOLVE},   {"map_Bump", KEL_MAP_BUMP},
    {"bump", KEL_MAP_BUMP},         {"map_bump", KEL_MAP_BUMP},    {"norm", KEL_MAP_NORMAL},
    {"disp", KEL_MAP_DISPLACEMENT}, {"map_Pr", KEL_MAP_ROUGHNESS}, {"map_Pm", KEL_MAP_METALLIC},
    {"map_Ke", KEL_MAP_EMISSIVE},
};

enum class Parsed { YES, NO, NO_MEMORY };

// One option of a map line, its name already read. NO when the option is
// unknown or its values do not read.
Parsed readOption(KelScanner* scanner, KelSpan name, KelTextureMap* map)
{
    auto is = [&](const char* option) { return isWord(name, option); };
    KelSpan word;
    uint32_t bit = 0;
    bool read = false;
    if (is("-s")) {
        bit = KEL_MAP_OPTION_SCALE, read = readFloats(scanner, map->scale, 1, 3);
    } else if (is("-o")) {
        bit = KEL_MAP_OPTION_OFFSET, read = readFloats(scanner, map->offset, 1, 3);
    } else if (is("-t")) {
        bit = KEL_MAP_OPTION_TURBULENCE, read = readFloats(scanner, map->turbulence, 1, 3);
    } else if (is("-bm")) {
        bit = KEL_MAP_OPTION_BUMPMULTIPLIER, read = readFloats(scanner, &map->bumpmultiplier, 1, 1);
    } else if (is("-boost")) {
        bit = KEL_MAP_OPTION_BOOST, read = readFloats(scanner, &map->boost, 1, 1);
    } else if (is("-mm")) {
        float values[2] = {map->mmbase, map->mmgain};
        bit = KEL_MAP_OPTION_MM, read = readFloats(scanner, values, 1, 2);
        map->mmbase = values[0];
        map->mmgain = values[1];
    } else if (is("-clamp")) {
        bit = KEL_MAP_OPTION_CLAMP, read = readSwitch(scanner, &map->clamp);
    } else if (is("-blendu")) {
        bit = KEL_MAP_OPTION_BLENDU, read = readSwitch(scanner, &map->blendu);
    } else if (is("-blendv")) {
        bit = KEL_MAP_OPTION_BLENDV, read = readSwitch(scanner, &map->blendv);
    } else if (is("-cc")) {
        bit = KEL_MAP_OPTION_COLORCORRECTION, read = readSwitch(scanner, &map->colorcorrection);
    } else if (is("-imfchan")) {
        bit = KEL_MAP_OPTION_IMFCHAN;
        read = kelScanWord(scanner, &word) && word.length == 1 && std::strchr("rgbmlz", word.text[0]);
        if (read)
            map->imfchan = word.text[0];
    } else if (is("-texres")) {
        bit = KEL_MAP_OPTION_TEXRES, read = kelScanWord(scanner, &word) && wholeUnsigned(word, &map->texres);
    } else if (is("-type")) {
        bit = KEL_MAP_OPTION_TYPE, read = kelScanWord(scanner, &word);
        if (read) {
            std::free(map->type);
            map->type = kelTryCopy(word.text, word.length);
            if (!map->type)
                return Parsed::NO_MEMORY;
        }
    }
    if (!read)
        return Parsed::NO;
    map->options |= bit;
    return Parsed::YES;
}

// A map line's options and its file name, the rest of the line after them
// without the blanks around it. NO when an option is unknown or does not
// read, or no file name follows.
Parsed readMap(KelSpan rest, KelTextureMap* map)
{
    KelScanner scanner;
    kelScanStart(&scanner, rest.text, rest.text + rest.length);
    const char* end = rest.text + rest.length;
    for (;;) {
        if (!kelScanSkipSpace(&scanner))
            return Parsed::NO;
        const char* at = scanner.cur;
        KelSpan word;
        kelScanWord(&scanner, &word);
        if (word.text[0] != '-') {
            map->file = kelCopyLine(KelSpan{at, size_t(end - at)}, true);
            return map->file ? Parsed::YES : Parsed::NO_MEMORY;
        }
        const Parsed option = readOption(&scanner, word, map);
        if (option != Parsed::YES)
            return option;
    }
}

// A key this reader takes whole: true when `word` is one, with what the
// line gave stored, or kept as an extra line when its values do not read.
// *failed is set when memory runs out.
bool readWholeKey(KelMaterial* material, KelSpan word, KelScanner* scanner, bool* failed);

// Second pass over one library. Its lines before its first "newmtl" set
// "default"; each "newmtl" names the next element after `*named`, while
// the first pass made room for it. After the numbers of a colour or "Ns"
// line the rest of the line is not skipped: what remains is read as the
// next word. False when memory runs out.
bool fillMaterials(KelModel* model, const KelSource& source, uint32_t* named)
{
    KelScanner scanner;
    kelScanStart(&scanner, source.text, source.text + source.size);
    KelMaterial* material = &model->materials[0];
    KelSpan word;
    while (kelScanWord(&scanner, &word)) {
        if (isWord(word, "newmtl")) {
            const KelSpan rest = kelScanRestOfLine(&scanner);
            if (*named + 1 < model->materialcount) {
                material = &model->materials[++*named];
                if (!replaceString(&material->name, kelCopyLine(rest, true)))
                    return false;
            }
        } else if (isWord(word, "Kd")) {
            readColour(&scanner, material->diffuse);
        } else if (isWord(word, "Ka")) {
            readColour(&scanner, material->ambient);
        } else if (isWord(word, "Ks")) {
            readColour(&scanner, material->specular);
        } else if (isWord(word, "Ns")) {
            readShininess(&scanner, material);
        } else if (bool failed = false; readWholeKey(material, word, &scanner, &failed)) {
            if (failed)
                return false;
        } else if (word.text[0] == '#') {
            kelScanSkipLine(&scanner);
        } else {
            const KelSpan rest = kelScanRestOfLine(&scanner);
            const KelSpan line{word.text, size_t(rest.text + rest.length - word.text)};
            if (!keepLine(material, line))
                return false;
        }
    }
    return true;
}

bool readWholeKey(KelMaterial* material, KelSpan word, KelScanner* scanner, bool* failed)
{
    const ScalarKey* scalar = nullptr;
    for (const ScalarKey& key : SCALAR_KEYS)
        if (isWord(word, key.key))
            scalar = &key;
    const MapKey* mapKey = nullptr;
    for (const MapKey& key : MAP_KEYS)
        if (isWord(word, key.key))
            mapKey = &key;
    const bool emissive = isWord(word, "Ke"), illum = isWord(word, "illum");
    if (!scalar && !mapKey && !emissive && !illum)
        return false;

    const KelSpan rest = kelScanRestOfLine(scanner);
    bool read = false;
    if (scalar) {
        float value;
        read = exactFloats(rest, &value, 1);
        if (read) {
            material->*scalar->field = value;
            material->given |= scalar->bit;
        }
    } else if (emissive) {
        float colour[3];
        read = exactFloats(rest, colour, 3);
        if (read) {
            std::memcpy(material->emissive, colour, sizeof colour);
            material->emissive[3] = 1.0f;
            material->given |= KEL_GIVEN_EMISSIVE;
        }
    } else if (illum) {
        const KelSpan number = kelTrimBlanks(rest);
        uint32_t value;
        read = wholeUnsigned(number, &value) && value <= uint32_t(INT32_MAX);
        if (read) {
            material->illum = int32_t(value);
            material->given |= KEL_GIVEN_ILLUM;
        }
    } else {
        // A later line of the same map replaces the earlier one whole.
        KelTextureMap map;
        kelcore::kelInitTextureMap(&map);
        const Parsed parsed = readMap(rest, &map);
        read = parsed == Parsed::YES;
        if (parsed == Parsed::NO_MEMORY) {
            *failed = true;
        } else if (read) {
            KelTextureMap* into = &material->maps[mapKey->map];
            std::free(into->file);
            std::free(into->type);
            *into = map;
            if (mapKey->map == KEL_MAP_DIFFUSE) {
                // map_Kd's file stays where it always was.
                std::free(material->texture);
                material->texture = into->file;
                into->file = nullptr;
            }
        }
        if (!read) {
            std::free(map.file);
            std::free(map.type);
        }
    }
    if (!read && !*failed) {
        const KelSpan line{word.text, size_t(rest.text + rest.length - word.text)};
        *failed = !keepLine(material, line);
    }
    return true;
}

// The libraries of one "mtllib" line, opened.
struct Libraries {
    KelSource* sources = nullptr;
    size_t count = 0;
};

void closeLibraries(Libraries* libraries)
{
    for (size_t i = 0; i < libraries->count; i++)
        kelCloseSource(&libraries->sources[i]);
    std::free(libraries->sources);
    *libraries = Libraries{};
}

// The path of the library named by `length` bytes at `name`: the context's
// folder followed by the name as written. Null when memory runs out.
char* libraryPath(const KelReadContext* context, const char* name, size_t length)
{
    const size_t head = std::strlen(context->folder);
    char* path = static_cast<char*>(kelTryAlloc(head + length + 1, 1));
    if (path) {
        std::memcpy(path, context->folder, head);
        std::memcpy(path + head, name, length);
        path[head + length] = '\0';
    }
    return path;
}

// Opens the library `name` in the context's folder. A library that cannot
// be read ends kelReadOBJ, and is a warning for kelLoadOBJ (false).
KelResult openLibrary(KelReadContext* context, KelMessageLog* log, const char* name, size_t length, uint32_t line,
                      KelSource* source, bool* opened)
{
    *opened = false;
    char* path = libraryPath(context, name, length);
    if (!path)
        return kelFailMemory(context, log);
    const KelSourceStatus status = kelOpenLibrarySource(path, source);
    KelResult result = KEL_OK;
    if (status == KEL_SOURCE_NO_MEMORY) {
        result = kelFailMemory(context, log);
    } else if (status != KEL_SOURCE_OK && context->exits) {
        if (status == KEL_SOURCE_CANNOT_OPEN)
            kelFail(context, log, KEL_ERROR_OPEN, kelmsg::readMtlOpen, path);
        kelFail(context, log, KEL_ERROR_OPEN, kelmsg::readMtlOpenCause, path, kelSourceCause(status, *source));
    } else if (status != KEL_SOURCE_OK) {
        if (!kelLogf(log, KEL_LOG_WARNING, line, kelmsg::loadLibraryOpen, context->label, line, path,
                     kelSourceCause(status, *source)))
            result = kelFailMemory(context, log);
    } else {
        *opened = true;
    }
    std::free(path);
    return result;
}

// Opens the libraries the rest of the line names: itself, when that is a
// file that can be read, or else each of its words.
KelResult openLibraries(KelReadContext* context, KelMessageLog* log, const char* rest, uint32_t line,
                        Libraries* libraries)
{
    size_t words = 0;
    for (const char* p = rest; *p;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p)
            words++;
        while (*p && *p != ' ' && *p != '\t')
            p++;
    }
    libraries->sources = static_cast<KelSource*>(kelTryAlloc(words > 0 ? words : 1, sizeof(KelSource)));
    if (!libraries->sources)
        return kelFailMemory(context, log);

    // The whole rest first, quietly, when it holds several words.
    if (words > 1) {
        char* path = libraryPath(context, rest, std::strlen(rest));
        if (!path)
            return kelFailMemory(context, log);
        const KelSourceStatus status = kelOpenLibrarySource(path, &libraries->sources[0]);
        std::free(path);
        if (status == KEL_SOURCE_OK) {
            libraries->count = 1;
            return KEL_OK;
        }
        if (status == KEL_SOURCE_NO_MEMORY)
            return kelFailMemory(context, log);
    } else {
        bool opened;
        const KelResult result = openLibrary(context, log, rest, std::strlen(rest), line, &libraries->sources[0],
                                             &opened);
        libraries->count = opened ? 1 : 0;
        return result;
    }

    for (const char* p = rest; *p;) {
        while (*p == ' ' || *p == '\t')
            p++;
        const char* name = p;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        if (p == name)
            break;
        bool opened;
        const KelResult result = openLibrary(context, log, name, size_t(p - name), line,
                                             &libraries->sources[libraries->count], &opened);
        if (result != KEL_OK)
            return result;
        libraries->count += opened ? 1 : 0;
    }
    return KEL_OK;
}

}  // namespace

KelResult kelread::kelReadLibraries(KelModel* model, KelReadContext* context, KelMessageLog* log, const char* rest,
                                    uint32_t line)
{
    KEL_ASSERT(model);
    KEL_ASSERT(rest);

    Libraries libraries;
    KelResult result = openLibraries(context, log, rest, line, &libraries);
    if (result != KEL_OK) {
        closeLibraries(&libraries);
        return result;
    }

    uint64_t count = 1;  // "default"
    for (size_t i = 0; i < libraries.count; i++)
        count += countMaterials(libraries.sources[i]);
    if (count > MAX_MATERIALS && context->exits)
        count = MAX_MATERIALS;
    if (count > MAX_MATERIALS) {
        closeLibraries(&libraries);
        return kelFail(context, log, KEL_ERROR_LIMIT, kelmsg::loadCountLimit, context->label, MAX_MATERIALS,
                       "materials");
    }

    kelcore::kelReleaseMaterials(model);
    if (!allocateMaterials(model, uint32_t(count))) {
        closeLibraries(&libraries);
        return kelFailMemory(context, log);
    }
    // A name the first pass counted can be read as a number by the second
    // ("Kd 1 2" and then a line "newmtl"); the materials left without a
    // name are not kept, so every material the model lists has one.
    uint32_t named = 0;
    for (size_t i = 0; i < libraries.count && result == KEL_OK; i++)
        if (!fillMaterials(model, libraries.sources[i], &named))
            result = kelFailMemory(context, log);
    model->materialcount = named + 1;
    closeLibraries(&libraries);
    return result;
}
