// kel info: what a model holds (counts, bounds, groups, materials), what
// reading it warned about, and how fast it was read; as text or as one
// JSON document per file.
#include "args.h"
#include "commands.h"
#include "load.h"
#include "progress.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const char* const HELP =
    "Usage: kel info [OPTION]... FILE...\n"
    "Print for each model its counts (vertices, normals, texture coordinates,\n"
    "colours, triangles, groups, materials), its bounding box and sizes, each group\n"
    "with its triangle count and materials, each material with its colours and\n"
    "texture, the warnings of the read (counted, the first few shown), and the read\n"
    "time and speed.\n"
    "\n"
    "      --json                    one JSON document per file, one per line\n"
    "      --progress-delay SECONDS  on a terminal, show a progress bar on standard\n"
    "                                error for a read that takes longer (default 1;\n"
    "                                never with --json)\n"
    "  -h, --help                    display this help and exit\n"
    "\n"
    "Exit status: 0, or 1 when a file cannot be read.\n";

// What info prints about one model, gathered first.
struct GroupFacts {
    const char* name;
    uint32_t triangles;
    std::vector<uint32_t> materials; // in order of first use
};

struct Bounds {
    bool empty = true;
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
};

static Bounds measureBounds(const KelModel* model)
{
    Bounds bounds;
    for (uint32_t i = 1; i <= model->vertexcount; ++i) {
        const float* v = &model->vertices[3 * i];
        for (int axis = 0; axis < 3; ++axis) {
            if (bounds.empty || v[axis] < bounds.min[axis])
                bounds.min[axis] = v[axis];
            if (bounds.empty || v[axis] > bounds.max[axis])
                bounds.max[axis] = v[axis];
        }
        bounds.empty = false;
    }
    return bounds;
}

// Groups in the order they were made (the list holds the newest first).
static std::vector<GroupFacts> gatherGroups(const KelModel* model)
{
    std::vector<GroupFacts> groups;
    for (const KelGroup* group = model->groups; group; group = group->next) {
        GroupFacts facts{group->name, group->trianglecount, {}};
        for (uint32_t i = 0; i < group->trianglecount; ++i) {
            uint32_t material = model->triangles[group->triangles[i]].material;
            bool seen = false;
            for (uint32_t known : facts.materials)
                seen = seen || known == material;
            if (!seen)
                facts.materials.push_back(material);
        }
        if (facts.materials.empty())
            facts.materials.push_back(group->material);
        groups.insert(groups.begin(), facts);
    }
    return groups;
}

static const char* materialName(const KelModel* model, uint32_t index)
{
    return model->materials && index < model->materialcount ? model->materials[index].name : "default";
}

static uint32_t colorCount(const KelModel* model)
{
    return model->colors ? model->vertexcount : 0;
}

static double megabytesPerSecond(const LoadReport& report)
{
    return report.seconds > 0 ? report.bytes / 1e6 / report.seconds : 0;
}

// ---- text ----

static void printColor(const char* label, const float* color)
{
    std::printf(" %s %g %g %g %g", label, color[0], color[1], color[2], color[3]);
}

static void printText(const char* path, const KelModel* model, const LoadReport& report)
{
    std::printf("%s\n", path);
    std::printf("  vertices   %u\n  normals    %u\n  texcoords  %u\n  colors     %u\n  triangles  %u\n"
                "  groups     %u\n  materials  %u\n",
                model->vertexcount, model->normalcount, model->texcoordcount, colorCount(model),
                model->trianglecount, model->groupcount, model->materialcount);
    Bounds bounds = measureBounds(model);
    if (bounds.empty) {
        std::printf("  bounds     none\n");
    } else {
        std::printf("  bounds     %g %g %g .. %g %g %g\n", bounds.min[0], bounds.min[1], bounds.min[2],
                    bounds.max[0], bounds.max[1], bounds.max[2]);
        std::printf("  size       %g %g %g\n", bounds.max[0] - bounds.min[0], bounds.max[1] - bounds.min[1],
                    bounds.max[2] - bounds.min[2]);
    }
    for (const GroupFacts& group : gatherGroups(model)) {
        std::printf("  group \"%s\": %u triangles, material", group.name, group.triangles);
        const char* separator = group.materials.size() > 1 ? "s " : " ";
        for (uint32_t material : group.materials) {
            std::printf("%s%s", separator, materialName(model, material));
            separator = ", ";
        }
        std::printf("\n");
    }
    for (uint32_t i = 0; i < model->materialcount; ++i) {
        const KelMaterial& material = model->materials[i];
        std::printf("  material \"%s\":", material.name);
        printColor("diffuse", material.diffuse);
        printColor("ambient", material.ambient);
        printColor("specular", material.specular);
        std::printf(" shininess %g", material.shininess);
        if (material.texture)
            std::printf(" texture %s", material.texture);
        std::printf("\n");
    }
    std::printf("  warnings   %llu\n", static_cast<unsigned long long>(report.warningcount));
    for (const std::string& warning : report.warnings)
        std::printf("    %s\n", warning.c_str());
    if (report.warningcount > report.warnings.size())
        std::printf("    ... and %llu more\n",
                    static_cast<unsigned long long>(report.warningcount - report.warnings.size()));
    std::printf("  read       %.3f s, %.1f MB/s\n", report.seconds, megabytesPerSecond(report));
}

// ---- JSON ----

// The length of the well-formed UTF-8 sequence at text, or 0.
static int utf8Length(const unsigned char* text)
{
    int length = text[0] >= 0xf0 && text[0] <= 0xf4 ? 4 : text[0] >= 0xe0 ? 3 : text[0] >= 0xc2 ? 2 : 0;
    for (int i = 1; i < length; ++i)
        if ((text[i] & 0xc0) != 0x80)
            return 0;
    return length;
}

// A JSON string of the bytes of text. Names in OBJ files are bytes: well-formed
// UTF-8 passes through, and every other byte stands for its Latin-1 character.
static std::string jsonString(const char* text)
{
    std::string out = "\"";
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        int length = *c >= 0x80 ? utf8Length(c) : 1;
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += static_cast<char>(*c);
        } else if (*c < 0x20 || length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", *c);
            out += escape;
        } else {
            out.append(reinterpret_cast<const char*>(c), static_cast<size_t>(length));
            c += length - 1;
        }
    }
    return out + "\"";
}

static std::string jsonNumber(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

static std::string jsonNumbers(const float* values, int count)
{
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += i ? "," : "";
        out += jsonNumber(values[i]);
    }
    return out + "]";
}

static void printJSON(const char* path, const KelModel* model, const LoadReport& report)
{
    std::string out = "{\"file\":" + jsonString(path);
    out += ",\"counts\":{\"vertices\":" + std::to_string(model->vertexcount) +
           ",\"normals\":" + std::to_string(model->normalcount) +
           ",\"texcoords\":" + std::to_string(model->texcoordcount) +
           ",\"colors\":" + std::to_string(colorCount(model)) +
           ",\"triangles\":" + std::to_string(model->trianglecount) +
           ",\"groups\":" + std::to_string(model->groupcount) +
           ",\"materials\":" + std::to_string(model->materialcount) + "}";
    Bounds bounds = measureBounds(model);
    if (bounds.empty) {
        out += ",\"bounds\":null,\"size\":null";
    } else {
        float size[3];
        for (int axis = 0; axis < 3; ++axis)
            size[axis] = bounds.max[axis] - bounds.min[axis];
        out += ",\"bounds\":{\"min\":" + jsonNumbers(bounds.min, 3) + ",\"max\":" + jsonNumbers(bounds.max, 3) +
               "},\"size\":" + jsonNumbers(size, 3);
    }
    out += ",\"groups\":[";
    bool first = true;
    for (const GroupFacts& group : gatherGroups(model)) {
        out += std::string(first ? "" : ",") + "{\"name\":" + jsonString(group.name) +
               ",\"triangles\":" + std::to_string(group.triangles) + ",\"materials\":[";
        for (size_t i = 0; i < group.materials.size(); ++i) {
            out += i ? "," : "";
            out += jsonString(materialName(model, group.materials[i]));
        }
        out += "]}";
        first = false;
    }
    out += "],\"materials\":[";
    for (uint32_t i = 0; i < model->materialcount; ++i) {
        const KelMaterial& material = model->materials[i];
        out += std::string(i ? "," : "") + "{\"name\":" + jsonString(material.name) +
               ",\"diffuse\":" + jsonNumbers(material.diffuse, 4) + ",\"ambient\":" + jsonNumbers(material.ambient, 4) +
               ",\"specular\":" + jsonNumbers(material.specular, 4) +
               ",\"shininess\":" + jsonNumber(material.shininess) +
               ",\"texture\":" + (material.texture ? jsonString(material.texture) : std::string("null")) + "}";
    }
    out += "],\"warnings\":{\"count\":" + std::to_string(report.warningcount) + ",\"first\":[";
    for (size_t i = 0; i < report.warnings.size(); ++i) {
        out += i ? "," : "";
        out += jsonString(report.warnings[i].c_str());
    }
    out += "]},\"read\":{\"seconds\":" + jsonNumber(report.seconds) + ",\"bytes\":" + std::to_string(report.bytes) +
           ",\"mb_per_second\":" + jsonNumber(megabytesPerSecond(report)) + "}}";
    std::printf("%s\n", out.c_str());
}

int runInfo(int argc, char** argv)
{
    Args args{"info", argc, argv};
    bool json = false;
    double delay = PROGRESS_DELAY_SECONDS;
    std::vector<const char*> files;
    bool optionsDone = false;
    while (!args.done()) {
        const char* arg = args.take();
        if (optionsDone || !isOption(arg))
            files.push_back(arg);
        else if (!std::strcmp(arg, "--"))
            optionsDone = true;
        else if (!std::strcmp(arg, "--json"))
            json = true;
        else if (!std::strcmp(arg, PROGRESS_DELAY_OPTION))
            delay = parseSeconds("info", arg, args.value(arg));
        else if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(HELP, stdout);
            return 0;
        } else
            usageError("info", std::string("unrecognized option '") + arg + "'");
    }
    if (files.empty())
        usageError("info", "missing FILE");

    int status = 0;
    for (const char* path : files) {
        LoadReport report;
        KelModel* model = loadModel(path, !json, delay, &report);
        if (!model) {
            std::fflush(stdout);
            std::fprintf(stderr, "kel info: %s\n", report.error.c_str());
            status = 1;
            continue;
        }
        if (json)
            printJSON(path, model, report);
        else
            printText(path, model, report);
        std::fflush(stdout);
        kelDestroy(model);
    }
    return status;
}
