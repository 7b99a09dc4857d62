// kel info: what a model holds (counts, bounds, groups, materials), what
// reading it warned about, and how fast it was read; as text or as one
// JSON document per file.
#include "args.h"
#include "commands.h"
#include "output.h"
#include "progress.h"
#include "read_model.h"

#include "content.h"
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

enum InfoOption { JSON, PROGRESS_DELAY, NO_MAP, STRICT };

static const Option OPTIONS[] = {
    {JSON, "--json", nullptr, "one JSON document per file, one per line"},
    sharedOption(PROGRESS_DELAY, PROGRESS_DELAY_OPTION),
    sharedOption(NO_MAP, NO_MAP_OPTION),
    sharedOption(STRICT, STRICT_OPTION),
};

static const CommandSpec SPEC = commandSpec(
    "info", "[OPTION]... FILE...",
    "Print for each model its counts (vertices, normals, texture coordinates,\n"
    "colours, triangles, groups, materials, objects, smoothing groups, lines,\n"
    "points), its faces as the file wrote them by corner count (triangles, quads,\n"
    "larger), its bounding box and sizes, each group with its triangle count and\n"
    "materials, each object with its triangles, lines and points, each material\n"
    "with its colours and texture, the warnings of the read (folded by what they\n"
    "say), and the read time and speed. FILE '-' is standard input (material\n"
    "libraries are then looked up in the current folder). With --json no progress\n"
    "bar shows.\n"
    "\n"
    "The group \"default\" shows only when it holds triangles. The materials are\n"
    "those the model's libraries define (the built-in \"default\" is not counted);\n"
    "a library that could not be read is named, with 0 materials. Shininess is\n"
    "shown on OpenGL's scale of 0 to 128, with the MTL file's Ns (0 to 1000)\n"
    "beside it.\n",
    OPTIONS, "Exit status: 0, or 1 when a file cannot be read or standard output cannot be\nwritten.\n");

// What info prints about one model, gathered first.
struct GroupFacts {
    const char* name;
    uint32_t triangles;
    std::vector<uint32_t> materials;  // in order of first use
};

struct Bounds {
    // Tells a model without vertices from one whose single vertex lies at the origin; both would
    // have all-zero corners.
    bool empty = true;
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
};

static Bounds measureBounds(const KelModel* model)
{
    Bounds bounds;
    // Vertices are numbered from 1, so the three floats at the start of the array are skipped:
    // vertex 1 occupies floats 3 to 5.
    for (uint32_t i = 1; i <= model->vertexcount; ++i) {
        const float* v = &model->vertices[3 * i];
        for (int axis = 0; axis < 3; ++axis) {
            // The first vertex sets both corners on all three axes, because the flag is cleared
            // only after the axis loop. Otherwise the initial zeros would count as a point, and a
            // model lying wholly between 5 and 9 would get a minimum of 0.
            if (bounds.empty || v[axis] < bounds.min[axis])
                bounds.min[axis] = v[axis];
            if (bounds.empty || v[axis] > bounds.max[axis])
                bounds.max[axis] = v[axis];
        }
        bounds.empty = false;
    }
    return bounds;
}

// Groups in the order they were made (the list holds the newest first),
// without the group "default" when it holds no triangle.
static std::vector<GroupFacts> gatherGroups(const KelModel* model)
{
    std::vector<GroupFacts> groups;
    for (const KelGroup* group = model->groups; group; group = group->next) {
        if (group->trianglecount == 0 && !std::strcmp(group->name, "default"))
            continue;
        GroupFacts facts{group->name, group->trianglecount, {}};
        for (uint32_t i = 0; i < group->trianglecount; ++i) {
            // A group stores indices into the model's triangle array, and the material is a
            // property of the triangle, so one group can use several.
            uint32_t material = model->triangles[group->triangles[i]].material;
            bool seen = false;
            // A linear search keeps the materials in order of first use, which a sorted set would
            // lose.
            for (uint32_t known : facts.materials)
                seen = seen || known == material;
            if (!seen)
                facts.materials.push_back(material);
        }
        // A group without triangles shows the material set on the group itself, so the list is
        // never empty and the printers need no special case.
        if (facts.materials.empty())
            facts.materials.push_back(group->material);
        // Inserting at the front reverses the newest-first list: C, B, A comes out as A, B, C.
        groups.insert(groups.begin(), facts);
    }
    return groups;
}

static const char* materialName(const KelModel* model, uint32_t index)
{
    // A model may have no material array while its triangles still carry an index; that index, or
    // one past the end, is shown as "default".
    return model->materials && index < model->materialcount ? model->materials[index].name : "default";
}

// The materials the libraries define: all but the built-in "default".
static uint32_t firstDefined(const KelModel* model)
{
    // The built-in material sits at index 0 when there are any materials. The result serves both
    // as the first index to print and as the number to leave out of the count.
    return model->materialcount > 0 ? 1 : 0;
}

static uint32_t definedMaterials(const KelModel* model)
{
    // This cannot wrap below zero, since nothing is subtracted when the count is 0.
    return model->materialcount - firstDefined(model);
}

// Whether the model names a library that gave it no materials at all
// (missing or unreadable; a library without "newmtl" lines reads as one).
static bool libraryUnread(const KelModel* model)
{
    return model->mtllib && model->materialcount <= 1;
}

// The smoothing groups other than none that the model's faces use.
static uint64_t smoothingGroups(const KelModel* model)
{
    std::vector<uint32_t> groups;
    // Group 0 means no smoothing and is left out. The same group may recur in the list, so repeats
    // are dropped below.
    for (uint32_t i = 0; i < model->smoothingcount; ++i)
        if (model->smoothing[i].group != 0)
            groups.push_back(model->smoothing[i].group);
    // std::unique removes only neighbouring repeats, hence the sort: 2, 1, 2 becomes 1, 2, 2 and
    // counts as 2.
    std::sort(groups.begin(), groups.end());
    return static_cast<uint64_t>(std::unique(groups.begin(), groups.end()) - groups.begin());
}

// The points of an object's point sets.
static uint64_t objectPoints(const KelModel* model, const KelObject& object)
{
    uint64_t points = 0;
    // An object owns a consecutive run of the model's point sets, given by its first index and a
    // count; with a count of 0 the sum stays 0.
    for (uint32_t i = object.firstpointset; i < object.firstpointset + object.pointsetcount; ++i)
        points += model->pointsets[i].count;
    return points;
}

// The counts, in the order both forms show them.
static std::vector<std::pair<const char*, uint64_t>> countsOf(const KelModel* model, size_t groups)
{
    return {
        {"vertices", model->vertexcount},       {"normals", model->normalcount},
        {"texcoords", model->texcoordcount},    {"colors", model->colors ? model->vertexcount : 0},
        {"triangles", model->trianglecount},    {"groups", groups},
        {"materials", definedMaterials(model)}, {"objects", model->objectcount},
        {"smoothing", smoothingGroups(model)},  {"lines", model->linecount},
        {"points", model->pointcount},
    };
}

// The faces as the file wrote them, by corner count: the triangles that no
// polygon of the model holds are faces of three corners.
struct FaceCounts {
    uint64_t faces = 0, triangles = 0, quads = 0, larger = 0;
};

static FaceCounts countFaces(const KelModel* model)
{
    FaceCounts counts;
    uint64_t inPolygons = 0;
    for (uint32_t p = 0; p < model->polygoncount; ++p) {
        const uint32_t corners = model->polygons[p].cornercount;
        inPolygons += corners - 2;
        ++(corners == 4 ? counts.quads : counts.larger);
    }
    counts.triangles = model->trianglecount - inPolygons;
    counts.faces = counts.triangles + model->polygoncount;
    return counts;
}

// The MTL file's Ns of a shininess on OpenGL's scale.
static double mtlShininess(float shininess)
{
    // Scales linearly, so 128 gives 1000 and 64 gives 500.
    return shininess * 1000.0 / 128.0;
}

static double megabytesPerSecond(const LoadReport& report)
{
    // A megabyte is a million bytes here: 50,000,000 bytes in 0.5 s give 100. A read too short to
    // measure gives 0 instead of a division by zero.
    return report.seconds > 0 ? report.bytes / 1e6 / report.seconds : 0;
}

// ---- text ----

static void printColor(const char* label, const float* color)
{
    std::printf(" %s %g %g %g %g", label, color[0], color[1], color[2], color[3]);
}

static std::string shown(const char* text)
{
    return escapeText(text);
}

// What a glTF file holds of its own (kel info beside the model's counts);
// false for any other file, a stream among them.
static bool gltfSummary(const char* path, kelgltf::Summary* summary)
{
#if defined(KEL_TOOL_GLTF_SUMMARY)
    return !isStream(path) && kelgltf::fileIsGltf(path) && kelgltf::summarizeFile(path, summary);
#else
    (void)path;
    (void)summary;
    return false;
#endif
}

static std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + shown(name.c_str());
    return out.empty() ? "none" : out;
}

static void printText(const char* path, const KelModel* model, const LoadReport& report)
{
    std::vector<GroupFacts> groups = gatherGroups(model);
    std::printf("%s\n", shown(path).c_str());
    for (const auto& [label, count] : countsOf(model, groups.size())) {
        std::printf("  %-10s %llu", label, static_cast<unsigned long long>(count));
        if (!std::strcmp(label, "materials") && libraryUnread(model))
            std::printf(" (library %s not read)", shown(model->mtllib).c_str());
        std::printf("\n");
        if (!std::strcmp(label, "triangles")) {
            const FaceCounts faces = countFaces(model);
            std::printf("  faces      %llu (%llu triangles, %llu quads, %llu larger)\n",
                        static_cast<unsigned long long>(faces.faces), static_cast<unsigned long long>(faces.triangles),
                        static_cast<unsigned long long>(faces.quads), static_cast<unsigned long long>(faces.larger));
        }
    }
    kelgltf::Summary gltf;
    if (gltfSummary(path, &gltf)) {
        std::printf(
            "  glTF       %llu meshes, %llu primitives, %llu accessors of %llu elements, %llu nodes, %llu images\n",
            static_cast<unsigned long long>(gltf.meshes), static_cast<unsigned long long>(gltf.primitives),
            static_cast<unsigned long long>(gltf.accessors), static_cast<unsigned long long>(gltf.elements),
            static_cast<unsigned long long>(gltf.nodes), static_cast<unsigned long long>(gltf.images));
        std::printf("  extensions %s (required: %s)\n", joined(gltf.extensionsUsed).c_str(),
                    joined(gltf.extensionsRequired).c_str());
    }
    Bounds bounds = measureBounds(model);
    if (bounds.empty) {
        std::printf("  bounds     none\n");
    } else {
        std::printf("  bounds     %g %g %g .. %g %g %g\n", bounds.min[0], bounds.min[1], bounds.min[2], bounds.max[0],
                    bounds.max[1], bounds.max[2]);
        std::printf("  size       %g %g %g\n", bounds.max[0] - bounds.min[0], bounds.max[1] - bounds.min[1],
                    bounds.max[2] - bounds.min[2]);
    }
    for (const GroupFacts& group : groups) {
        std::printf("  group \"%s\": %u triangles, material", shown(group.name).c_str(), group.triangles);
        const char* separator = group.materials.size() > 1 ? "s " : " ";
        for (uint32_t material : group.materials) {
            std::printf("%s%s", separator, shown(materialName(model, material)).c_str());
            separator = ", ";
        }
        std::printf("\n");
    }
    for (uint32_t i = 0; i < model->objectcount; ++i) {
        const KelObject& object = model->objects[i];
        std::printf("  object \"%s\": %u triangles, %u lines, %llu points\n", shown(object.name).c_str(),
                    object.trianglecount, object.linecount,
                    static_cast<unsigned long long>(objectPoints(model, object)));
    }
    for (uint32_t i = firstDefined(model); i < model->materialcount; ++i) {
        const KelMaterial& material = model->materials[i];
        std::printf("  material \"%s\":", shown(material.name).c_str());
        printColor("diffuse", material.diffuse);
        printColor("ambient", material.ambient);
        printColor("specular", material.specular);
        std::printf(" shininess %g of 128 (Ns %g)", material.shininess, mtlShininess(material.shininess));
        if (material.texture)
            std::printf(" texture %s", shown(material.texture).c_str());
        std::printf("\n");
    }
    std::printf("  warnings   %llu\n", static_cast<unsigned long long>(report.warningcount));
    for (const WarningKind& kind : report.kinds)
        std::printf("    %s\n", describeFolded(kind).c_str());
    std::printf("  read       %.3f s, %.1f MB/s\n", report.seconds, megabytesPerSecond(report));
}

// ---- JSON ----

// A JSON string of the bytes of text. Names in OBJ files are bytes: well-formed
// UTF-8 passes through, and every other byte stands for its Latin-1 character,
// so that the document is always well-formed UTF-8.
static std::string jsonString(const char* text)
{
    std::string out = "\"";
    const unsigned char* end = reinterpret_cast<const unsigned char*>(text) + std::strlen(text);
    // The bytes are read as unsigned; as signed chars, those from 0x80 up would be negative, pass
    // the control character test and print as long hexadecimal numbers.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); c < end;) {
        // A length of 0 marks a byte that does not begin a well-formed sequence; only that byte is
        // escaped, and the scan resumes at the next one.
        int length = utf8Length(c, end);
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += static_cast<char>(*c);
        } else if (*c < 0x20 || *c == 0x7f || length == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", *c);
            out += escape;
        } else {
            out.append(reinterpret_cast<const char*>(c), static_cast<size_t>(length));
            c += length;
            // The whole sequence has been passed already, so the single step at the foot of the
            // loop must be skipped.
            continue;
        }
        ++c;
    }
    return out + "\"";
}

static std::string jsonNumber(double value)
{
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value))
        return "null";
    char text[32];
    // Nine significant digits are enough to restore any float exactly; doubles such as the read
    // time are rounded to that.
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
    std::vector<GroupFacts> groups = gatherGroups(model);
    std::string out = "{\"file\":" + jsonString(path);
    const char* separator = ",\"counts\":{";
    for (const auto& [label, count] : countsOf(model, groups.size())) {
        out += std::string(separator) + "\"" + label + "\":" + std::to_string(count);
        separator = ",";
    }
    out += "}";
    const FaceCounts faces = countFaces(model);
    out += ",\"faces\":{\"total\":" + std::to_string(faces.faces) +
           ",\"triangles\":" + std::to_string(faces.triangles) + ",\"quads\":" + std::to_string(faces.quads) +
           ",\"larger\":" + std::to_string(faces.larger) + "}";
    out += ",\"library\":" + (model->mtllib ? jsonString(model->mtllib) : std::string("null")) +
           ",\"library_read\":" + (model->mtllib && !libraryUnread(model) ? "true" : "false");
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
    for (const GroupFacts& group : groups) {
        out += std::string(first ? "" : ",") + "{\"name\":" + jsonString(group.name) +
               ",\"triangles\":" + std::to_string(group.triangles) + ",\"materials\":[";
        for (size_t i = 0; i < group.materials.size(); ++i) {
            out += i ? "," : "";
            out += jsonString(materialName(model, group.materials[i]));
        }
        out += "]}";
        first = false;
    }
    out += "],\"objects\":[";
    for (uint32_t i = 0; i < model->objectcount; ++i) {
        const KelObject& object = model->objects[i];
        out += std::string(i ? "," : "") + "{\"name\":" + jsonString(object.name) +
               ",\"triangles\":" + std::to_string(object.trianglecount) +
               ",\"lines\":" + std::to_string(object.linecount) +
               ",\"points\":" + std::to_string(objectPoints(model, object)) + "}";
    }
    out += "],\"materials\":[";
    for (uint32_t i = firstDefined(model); i < model->materialcount; ++i) {
        const KelMaterial& material = model->materials[i];
        out += std::string(i > firstDefined(model) ? "," : "") + "{\"name\":" + jsonString(material.name) +
               ",\"diffuse\":" + jsonNumbers(material.diffuse, 4) + ",\"ambient\":" + jsonNumbers(material.ambient, 4) +
               ",\"specular\":" + jsonNumbers(material.specular, 4) +
               ",\"shininess\":" + jsonNumber(material.shininess) +
               ",\"ns\":" + jsonNumber(mtlShininess(material.shininess)) +
               ",\"texture\":" + (material.texture ? jsonString(material.texture) : std::string("null")) + "}";
    }
    out += "],\"warnings\":{\"count\":" + std::to_string(report.warningcount) + ",\"first\":[";
    for (size_t i = 0; i < report.warnings.size(); ++i) {
        out += i ? "," : "";
        out += jsonString(describe(report.warnings[i]).c_str());
    }
    kelgltf::Summary gltf;
    if (gltfSummary(path, &gltf)) {
        auto names = [](const std::vector<std::string>& list) {
            std::string text = "[";
            for (size_t i = 0; i < list.size(); i++)
                text += (i ? "," : "") + jsonString(list[i].c_str());
            return text + "]";
        };
        out += "]},\"gltf\":{\"meshes\":" + std::to_string(gltf.meshes) +
               ",\"primitives\":" + std::to_string(gltf.primitives) +
               ",\"accessors\":" + std::to_string(gltf.accessors) +
               ",\"accessor_elements\":" + std::to_string(gltf.elements) + ",\"nodes\":" + std::to_string(gltf.nodes) +
               ",\"images\":" + std::to_string(gltf.images) + ",\"extensions_used\":" + names(gltf.extensionsUsed) +
               ",\"extensions_required\":" + names(gltf.extensionsRequired) +
               "},\"read\":{\"seconds\":" + jsonNumber(report.seconds);
    } else {
        out += "]},\"read\":{\"seconds\":" + jsonNumber(report.seconds);
    }
    out += std::string("") + ",\"bytes\":" + std::to_string(report.bytes) +
           ",\"mb_per_second\":" + jsonNumber(megabytesPerSecond(report)) + "}}";
    std::printf("%s\n", out.c_str());
}

int runInfo(int argc, char** argv)
{
    Args args{SPEC, argc, argv};
    bool json = false;
    double delay = PROGRESS_DELAY_SECONDS;
    FileAccess access = FileAccess::MAP;
    bool strict = false;
    std::vector<const char*> files;
    for (Parsed parsed; nextArgument(args, &parsed);) {
        if (!parsed.option) {
            files.push_back(parsed.value);
            continue;
        }
        switch (parsed.option->id) {
        case JSON: json = true; break;
        case PROGRESS_DELAY: delay = parseSeconds(SPEC.name, PROGRESS_DELAY_OPTION.name, parsed.value); break;
        case NO_MAP: access = FileAccess::READ; break;
        case STRICT: strict = true; break;
        }
    }
    if (files.empty())
        usageError(SPEC.name, "missing FILE");

    int status = 0;
    for (const char* path : files) {
        LoadReport report;
        KelModel* model = loadModel(path, !json, delay, &report, access, strict);
        if (!model) {
            flushOutput();
            sayLoadFailure(path, report);
            status = 1;
            continue;
        }
        if (json)
            printJSON(path, model, report);
        else
            printText(path, model, report);
        flushOutput();
        kelDestroy(model);
    }
    return status;
}
