// c_model: what the C library itself makes of a file, for the Python tests
// to compare the module with. Loads FILE with kelLoadOBJ (or, after
// --memory FOLDER, its bytes with kelLoadOBJMemory, "-" for no folder),
// applies the steps given in order, optionally saves, and prints one JSON
// document: the result, every message, what the steps returned and the
// whole model, every byte string and array as hex of its raw bytes (arrays
// with their slot 0), so that the comparison is exact.
//
//   c_model [--memory FOLDER] FILE [STEP...] [save OUT MODE DECIMALS]
//           [savelib OUT MODE DECIMALS LIBRARY] [gltf OUT MODE FLAGS]
//   steps: fit | measure | scale F | translate X Y Z | flip | facet
//          | smooth ANGLE | sgnormals | merge EPSILON | planar | sphere
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kel.h"

namespace {

// Returns a JSON string, quotes included, with two digits per byte, high half first, so the byte
// 0x3f comes out as 3f. Size 0 gives an empty pair of quotes and never reads data, which may then
// be null.
std::string hex(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string out = "\"";
    for (size_t i = 0; i < size; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out + "\"";
}

// Keeps a null pointer (bare null) apart from an empty string (a pair of quotes with nothing
// between). Since the bytes go out as hex, quotes, control characters and invalid UTF-8 need no
// JSON escaping.
std::string text(const char* value)
{
    return value ? hex(value, std::strlen(value)) : "null";
}

// The count is in floats, not bytes or vectors. Raw bytes keep what a decimal number could lose or
// JSON cannot express: the sign of zero, NaN payloads, infinities. The byte order is the
// machine's, so 1.0f reads 0000803f on a little-endian one.
std::string floats(const float* values, size_t count)
{
    return values ? hex(values, count * sizeof(float)) : "null";
}

// Filled by keep() during the load and during every save or gltf step, in the order the library
// reports; main prints it once all steps are done.
std::vector<std::string> messages;

// The message callback for loading and saving alike. It turns the line into hex at once, so
// nothing here holds the library's pointer after the call returns. Severity 1 with the line "ok"
// is stored as [1,"6f6b"].
void keep(void*, KelSeverity severity, const char* line)
{
    messages.push_back("[" + std::to_string(int(severity)) + "," + text(line) + "]");
}

// Reads the model without changing it. Arrays passed through floats() print null when absent;
// those passed straight to hex() print an empty string when their count is 0, whatever the
// pointer.
std::string modelJson(const KelModel* m)
{
    std::string out = "{\"path\":" + text(m->path) + ",\"mtllib\":" + text(m->mtllib);
    // The count leaves out slot 0, hence the + 1: 8 vertices give 3 * 9 = 27 floats, 108 bytes,
    // 216 digits. Widening to size_t first keeps the sum and the product from wrapping in 32 bits.
    out += ",\"vertexcount\":" + std::to_string(m->vertexcount) +
           ",\"vertices\":" + floats(m->vertices, 3 * (size_t(m->vertexcount) + 1));
    out += ",\"normalcount\":" + std::to_string(m->normalcount) +
           ",\"normals\":" + floats(m->normals, 3 * (size_t(m->normalcount) + 1));
    out += ",\"texcoordcount\":" + std::to_string(m->texcoordcount) +
           ",\"texcoords\":" + floats(m->texcoords, 2 * (size_t(m->texcoordcount) + 1));
    out += ",\"facetnormcount\":" + std::to_string(m->facetnormcount) +
           ",\"facetnorms\":" + floats(m->facetnorms, 3 * (size_t(m->facetnormcount) + 1));
    // Colors have no count of their own: there is one per vertex, slot 0 included.
    out += ",\"colors\":" + floats(m->colors, 3 * (size_t(m->vertexcount) + 1));
    // Triangles are dumped as whole structs, any padding included, so the struct's size goes along
    // to let the reader cut the hex into records. Unlike the vector arrays, this one has no extra
    // slot 0.
    out += ",\"trianglecount\":" + std::to_string(m->trianglecount) +
           ",\"trianglesize\":" + std::to_string(sizeof(KelTriangle)) +
           ",\"triangles\":" + hex(m->triangles, m->trianglecount * sizeof(KelTriangle));
    out += ",\"groupcount\":" + std::to_string(m->groupcount) + ",\"groups\":[";
    // Groups form a linked list, so the first one, which takes no comma before it, is known by
    // comparing with the head. Each group's triangles are 32-bit indices.
    for (const KelGroup* g = m->groups; g; g = g->next)
        out += std::string(g == m->groups ? "" : ",") + "{\"name\":" + text(g->name) +
               ",\"material\":" + std::to_string(g->material) +
               ",\"triangles\":" + hex(g->triangles, g->trianglecount * sizeof(uint32_t)) + "}";
    out += "],\"materials\":[";
    for (uint32_t i = 0; i < m->materialcount; i++) {
        const KelMaterial& mat = m->materials[i];
        out += std::string(i ? "," : "") + "{\"name\":" + text(mat.name) + ",\"diffuse\":" + floats(mat.diffuse, 4) +
               ",\"ambient\":" + floats(mat.ambient, 4) + ",\"specular\":" + floats(mat.specular, 4) +
               ",\"emissive\":" + floats(mat.emissive, 4) + ",\"shininess\":" + floats(&mat.shininess, 1) +
               ",\"texture\":" + text(mat.texture) + ",\"extra\":" + text(mat.extra) +
               ",\"given\":" + std::to_string(mat.given) + ",\"dissolve\":" + floats(&mat.dissolve, 1) +
               ",\"transparency\":" + floats(&mat.transparency, 1) + ",\"ior\":" + floats(&mat.ior, 1) +
               ",\"illum\":" + std::to_string(mat.illum) + ",\"roughness\":" + floats(&mat.roughness, 1) +
               ",\"metallic\":" + floats(&mat.metallic, 1) + ",\"sheen\":" + floats(&mat.sheen, 1) +
               ",\"clearcoat\":" + floats(&mat.clearcoat, 1) +
               ",\"clearcoatroughness\":" + floats(&mat.clearcoatroughness, 1) +
               ",\"anisotropy\":" + floats(&mat.anisotropy, 1) + ",\"maps\":[";
        for (int k = 0; k < KEL_MAP_COUNT; k++) {
            const KelTextureMap& map = mat.maps[k];
            // imfchan is a single char, with 0 for unset. text() needs a terminated string, so the
            // char is wrapped in one of length 1, or of length 0 when unset, in which case null is
            // printed below.
            const std::string imfchan(map.imfchan ? 1 : 0, map.imfchan);
            out += std::string(k ? "," : "") + "{\"file\":" + text(map.file) +
                   ",\"options\":" + std::to_string(map.options) + ",\"scale\":" + floats(map.scale, 3) +
                   ",\"offset\":" + floats(map.offset, 3) + ",\"turbulence\":" + floats(map.turbulence, 3) +
                   ",\"bumpmultiplier\":" + floats(&map.bumpmultiplier, 1) + ",\"mmbase\":" + floats(&map.mmbase, 1) +
                   ",\"mmgain\":" + floats(&map.mmgain, 1) + ",\"clamp\":" + std::to_string(map.clamp) +
                   ",\"blendu\":" + std::to_string(map.blendu) + ",\"blendv\":" + std::to_string(map.blendv) +
                   ",\"colorcorrection\":" + std::to_string(map.colorcorrection) +
                   ",\"imfchan\":" + (map.imfchan ? text(imfchan.c_str()) : "null") +
                   ",\"texres\":" + std::to_string(map.texres) + ",\"type\":" + text(map.type) +
                   ",\"boost\":" + floats(&map.boost, 1) + "}";
        }
        out += "]}";
    }
    out += "],\"objects\":[";
    for (uint32_t i = 0; i < m->objectcount; i++) {
        const KelObject& o = m->objects[i];
        // Three pairs of first and count, in the order triangles, lines, point sets; the reader
        // tells them apart by position alone.
        out += std::string(i ? "," : "") + "{\"name\":" + text(o.name) + ",\"runs\":[" +
               std::to_string(o.firsttriangle) + "," + std::to_string(o.trianglecount) + "," +
               std::to_string(o.firstline) + "," + std::to_string(o.linecount) + "," + std::to_string(o.firstpointset) +
               "," + std::to_string(o.pointsetcount) + "]}";
    }
    // Line corners share one count for both index arrays. The texture indices are optional, so
    // their absence is printed as null rather than as an empty string.
    out += "],\"smoothing\":" + hex(m->smoothing, m->smoothingcount * sizeof(KelSmoothing)) +
           ",\"lines\":" + hex(m->lines, m->linecount * sizeof(KelElement)) +
           ",\"linevertexidx\":" + hex(m->linevertexidx, m->linecornercount * sizeof(uint32_t)) +
           ",\"linetexcoordidx\":" +
           (m->linetexcoordidx ? hex(m->linetexcoordidx, m->linecornercount * sizeof(uint32_t)) : "null") +
           ",\"pointsets\":" + hex(m->pointsets, m->pointsetcount * sizeof(KelElement)) +
           ",\"pointvertexidx\":" + hex(m->pointvertexidx, m->pointcount * sizeof(uint32_t));
    // The length of polygoncorners is the sum of the polygons' corner counts: one of 4 and one of
    // 5 corners make 9 indices, 36 bytes.
    size_t corners = 0;
    for (uint32_t i = 0; i < m->polygoncount; i++)
        corners += m->polygons[i].cornercount;
    out += ",\"polygons\":" + hex(m->polygons, m->polygoncount * sizeof(KelPolygon)) +
           ",\"polygoncorners\":" + (m->polygoncorners ? hex(m->polygoncorners, corners * sizeof(uint32_t)) : "null");
    return out + "}";
}

// Runs the steps from argv[at]; returns what they returned, as JSON items.
std::string runSteps(KelModel* model, int argc, char** argv, int at)
{
    std::string returned;
    // Takes the next argument and moves the shared position on, so each call consumes one value
    // and the order of calls is the order on the command line. When the arguments run out the
    // process exits with 2 and no JSON is printed.
    auto next = [&](const char* step) {
        if (at >= argc) {
            std::fprintf(stderr, "c_model: %s needs a value\n", step);
            std::exit(2);
        }
        return argv[at++];
    };
    // Steps edit the one model in place, each seeing the result of those before it, so the same
    // steps in another order can give another model.
    while (at < argc) {
        const std::string step = argv[at++];
        // Stays empty for steps that return nothing, and these add no item: "flip fit" yields one
        // item, not two. Items therefore follow the order of the steps but not their positions.
        std::string value;
        if (step == "fit") {
            const float factor = kelCenterAndFit(model);
            value = floats(&factor, 1);
        } else if (step == "measure") {
            float size[3];
            kelMeasure(model, size);
            value = floats(size, 3);
        } else if (step == "scale") {
            kelScale(model, std::strtof(next("scale"), nullptr));
        } else if (step == "translate") {
            float offset[3];
            for (float& f : offset)
                f = std::strtof(next("translate"), nullptr);
            kelTranslate(model, offset);
        } else if (step == "flip") {
            kelFlipWinding(model);
        } else if (step == "facet") {
            kelFacetNormals(model);
        } else if (step == "smooth") {
            kelVertexNormals(model, std::strtof(next("smooth"), nullptr));
        } else if (step == "sgnormals") {
            kelSmoothingNormals(model);
        } else if (step == "merge") {
            kelMergeVertices(model, std::strtof(next("merge"), nullptr));
        } else if (step == "planar") {
            kelPlanarTexture(model);
        } else if (step == "sphere") {
            kelSphereTexture(model);
        } else if (step == "gltf") {
            // Each value is taken in a statement of its own, which fixes the order OUT, MODE,
            // FLAGS. Numbers are read in base 10 only, so 0x10 would be read as 0.
            const char* out = next("gltf");
            const uint32_t mode = uint32_t(std::strtoul(next("gltf"), nullptr, 10));
            KelGLTFOptions options{};
            options.message = keep;
            options.flags = uint32_t(std::strtoul(next("gltf"), nullptr, 10));
            // A failed save does not stop the run: its result code becomes this step's item and
            // the next step follows.
            value = std::to_string(int(kelSaveGLTF(model, out, mode, &options)));
        } else if (step == "save" || step == "savelib") {
            const char* out = next("save");
            const uint32_t mode = uint32_t(std::strtoul(next("save"), nullptr, 10));
            KelSaveOptions options{};
            options.message = keep;
            options.decimals = std::atoi(next("save"));
            // The library name is the last value and is taken only for savelib; for save the field
            // keeps the null from the empty initializer.
            if (step == "savelib")
                options.library = next("savelib");
            value = std::to_string(int(kelSaveOBJ(model, out, mode, &options)));
        } else {
            std::fprintf(stderr, "c_model: unknown step %s\n", step.c_str());
            std::exit(2);
        }
        if (!value.empty())
            returned += (returned.empty() ? "" : ",") + value;
    }
    return returned;
}

}  // namespace

int main(int argc, char** argv)
{
    int at = 1;
    const char* folder = nullptr;
    bool memory = false;
    // Needs an argument after it for the folder; a lone --memory at the end is taken as the file
    // name instead.
    if (at + 1 < argc && !std::strcmp(argv[at], "--memory")) {
        memory = true;
        folder = std::strcmp(argv[at + 1], "-") ? argv[at + 1] : nullptr;
        at += 2;
    }
    if (at >= argc) {
        std::fprintf(stderr, "usage: c_model [--memory FOLDER] FILE [STEP...]\n");
        return 2;
    }
    const char* file = argv[at++];
    KelLoadOptions options{};
    options.message = keep;
    KelModel* model = nullptr;
    KelResult result;
    if (memory) {
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. Binary mode leaves line endings as they are in the file.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        result = kelLoadOBJMemory(bytes.data(), bytes.size(), folder, &options, &model);
    } else {
        result = kelLoadOBJ(file, &options, &model);
    }
    // The steps run before anything is put together: saves add to the messages and edits change
    // the model, so both must be finished before they are printed. Whether there is a model is
    // judged by the pointer, not by the result code.
    std::string returned = model ? runSteps(model, argc, argv, at) : "";
    std::string out = "{\"result\":" + std::to_string(int(result)) + ",\"messages\":[";
    for (size_t i = 0; i < messages.size(); i++)
        out += (i ? "," : "") + messages[i];
    out += "],\"returned\":[" + returned + "],\"model\":" + (model ? modelJson(model) : "null") + "}\n";
    std::fputs(out.c_str(), stdout);
    if (model)
        kelDestroy(model);
    // A failed load also exits with 0, with its code in "result"; a non-zero status is left for
    // wrong usage.
    return 0;
}
