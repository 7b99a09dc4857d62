// kelReadMTL: reads a material library into a model's materials, in two
// passes over the file: count the "newmtl" lines, allocate the array once,
// give every material the defaults, then fill names, colours and shininess.
#include "internal.h"
#include "messages.h"
#include "scanner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Materials a library can hold, the built-in "default" included.
constexpr uint32_t maxMaterials = UINT32_MAX;

std::FILE* openLibrary(const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        std::fprintf(stderr, kelmsg::readMtlOpen, path);
        std::exit(1);
    }
    return file;
}

// First pass: 1 for "default", plus one for every word beginning with "n".
uint32_t countMaterials(KelScanner* scanner)
{
    uint32_t count = 1;
    KelSpan word;
    while (kelScanWord(scanner, &word)) {
        if (word.text[0] == 'n') {
            kelScanRestOfLine(scanner);
            if (count < maxMaterials)
                count++;
        } else {
            kelScanSkipLine(scanner);
        }
    }
    return count;
}

void releaseMaterials(KelModel* model)
{
    if (!model->materials)
        return;
    for (uint32_t i = 0; i < model->materialcount; i++) {
        std::free(model->materials[i].name);
        std::free(model->materials[i].texture);
        std::free(model->materials[i].extra);
    }
    std::free(model->materials);
    model->materials = nullptr;
    model->materialcount = 0;
}

void setColour(float colour[4], float red, float green, float blue)
{
    colour[0] = red;
    colour[1] = green;
    colour[2] = blue;
    colour[3] = 1.0f;
}

void allocateMaterials(KelModel* model, uint32_t count)
{
    model->materials = static_cast<KelMaterial*>(kelAllocArray(count, sizeof(KelMaterial)));
    model->materialcount = count;
    for (uint32_t i = 0; i < count; i++) {
        KelMaterial* material = &model->materials[i];
        material->name = nullptr;
        setColour(material->diffuse, 0.8f, 0.8f, 0.8f);
        setColour(material->ambient, 0.2f, 0.2f, 0.2f);
        setColour(material->specular, 0.0f, 0.0f, 0.0f);
        setColour(material->emissive, 0.0f, 0.0f, 0.0f);
        material->shininess = 65.0f;
        material->texture = nullptr;
        material->extra = nullptr;
    }
    model->materials[0].name = kelCopyString("default");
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

// Second pass. Returns how many materials received a name, "default"
// included. A library whose passes meet more names than were counted keeps
// filling the last material rather than writing past the array.
uint32_t fillMaterials(KelModel* model, KelScanner* scanner)
{
    uint32_t current = 0;
    KelSpan word;
    while (kelScanWord(scanner, &word)) {
        KelMaterial* material = &model->materials[current];
        switch (word.text[0]) {
        case 'n': {
            const KelSpan name = kelTrimBlanks(kelScanRestOfLine(scanner));
            if (current + 1 < model->materialcount) {
                current++;
                model->materials[current].name = kelCopyString(name.text, name.length);
            }
            break;
        }
        case 'N':
            readShininess(scanner, material);
            break;
        case 'K': {
            const char second = word.length > 1 ? word.text[1] : '\0';
            if (second == 'd')
                readColour(scanner, material->diffuse);
            else if (second == 's')
                readColour(scanner, material->specular);
            else if (second == 'a')
                readColour(scanner, material->ambient);
            else
                kelScanSkipLine(scanner);
            break;
        }
        default:  // "#" and every other word
            kelScanSkipLine(scanner);
            break;
        }
    }
    return current + 1;
}

}  // namespace

void kelReadMTL(KelModel* model, const char* mtllibname)
{
    KEL_ASSERT(model);
    KEL_ASSERT(mtllibname);

    char* path = kelPathBeside(model->path, mtllibname);
    std::FILE* file = openLibrary(path);
    std::free(path);

    KelScanner scanner;
    kelScanOpen(&scanner, file);
    const uint32_t count = countMaterials(&scanner);
    kelScanRewind(&scanner);

    releaseMaterials(model);
    allocateMaterials(model, count);
    // A name the first pass counted can be read as a number by the second
    // ("Kd 1 2" and then a line "nan"); the materials left without a name
    // are not kept, so every material the model lists has one.
    model->materialcount = fillMaterials(model, &scanner);

    kelScanClose(&scanner);
    std::fclose(file);
}
