// The counts of a glTF file's JSON, read on their own: the GLB's JSON
// chunk (or the whole JSON text) parsed with simdjson, its arrays counted.
#include "summary.h"

#include "content.h"

#include <simdjson.h>

#include <cstring>

namespace kelgltf {

namespace {

uint64_t countOf(simdjson::dom::object root, const char* key)
{
    simdjson::dom::array items;
    return root[key].get_array().get(items) == simdjson::SUCCESS ? items.size() : 0;
}

void namesOf(simdjson::dom::object root, const char* key, std::vector<std::string>* out)
{
    simdjson::dom::array items;
    if (root[key].get_array().get(items) != simdjson::SUCCESS)
        return;
    for (simdjson::dom::element item : items) {
        std::string_view name;
        if (item.get_string().get(name) == simdjson::SUCCESS)
            out->emplace_back(name);
    }
}

}  // namespace

bool summarizeFile(const char* path, Summary* summary)
{
    simdjson::padded_string text;
    if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const char* json = text.data();
    size_t size = text.size();
    const Content content = contentOf(bytes, size);
    if (content == CONTENT_GLB) {
        // The first chunk, which a GLB's JSON is, after the 12-byte header.
        if (size < 20 || std::memcmp(bytes + 16, "JSON", 4) != 0)
            return false;
        const uint64_t length = uint64_t(bytes[12]) | uint64_t(bytes[13]) << 8 | uint64_t(bytes[14]) << 16 |
                                uint64_t(bytes[15]) << 24;
        if (length > size - 20)
            return false;
        json += 20;
        size = size_t(length);
    } else if (content != CONTENT_JSON_START) {
        return false;
    }
    simdjson::dom::parser parser;
    simdjson::dom::object root;
    if (parser.parse(json, size).get_object().get(root) != simdjson::SUCCESS)
        return false;
    summary->meshes = countOf(root, "meshes");
    summary->accessors = countOf(root, "accessors");
    summary->nodes = countOf(root, "nodes");
    summary->images = countOf(root, "images");
    simdjson::dom::array items;
    if (root["meshes"].get_array().get(items) == simdjson::SUCCESS)
        for (simdjson::dom::element mesh : items) {
            simdjson::dom::object object;
            if (mesh.get_object().get(object) == simdjson::SUCCESS)
                summary->primitives += countOf(object, "primitives");
        }
    if (root["accessors"].get_array().get(items) == simdjson::SUCCESS)
        for (simdjson::dom::element accessor : items) {
            uint64_t count;
            if (accessor["count"].get_uint64().get(count) == simdjson::SUCCESS)
                summary->elements += count;
        }
    namesOf(root, "extensionsUsed", &summary->extensionsUsed);
    namesOf(root, "extensionsRequired", &summary->extensionsRequired);
    return true;
}

}  // namespace kelgltf
