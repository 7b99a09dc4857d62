// The counts of a glTF file's JSON, read on their own: the GLB's JSON
// chunk (or the whole JSON text) parsed with simdjson, its arrays counted;
// and the files beside it that its buffers and images name.
#include "summary.h"

#include "content.h"
#include "uri.h"

#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace kelgltf {

namespace {

// A missing key and a value that is not an array both count as 0: simdjson carries the failed
// lookup through get_array() to the final get(), so one test covers both.
uint64_t countOf(simdjson::dom::object root, const char* key)
{
    simdjson::dom::array items;
    return root[key].get_array().get(items) == simdjson::SUCCESS ? items.size() : 0;
}

// Appends to out without clearing it, and skips entries that are not strings. Each name is copied
// because the string_view points into memory of the parser, which ends with the caller.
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

// The length in a GLB header's little-endian word at bytes.
uint64_t word(const unsigned char* bytes)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more cannot reach an int's
    // sign bit. Bytes 2C 01 00 00 give 0x2C + 0x100 = 300.
    return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 | uint64_t(bytes[3]) << 24;
}


// The JSON text of the file at path: a GLB's first chunk, or the whole
// file when it is JSON; false for any other file.
bool jsonOf(const char* path, simdjson::padded_string* json)
{
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path, "rb"));
    if (!file)
        return false;
    // Twenty bytes reach through the first chunk's own header: its length is at offset 12, its
    // type at 16 and its data at 20.
    unsigned char header[20];
    const size_t got = std::fread(header, 1, sizeof header, file.get());
    const Content content = contentOf(header, got);
    if (content == CONTENT_JSON_START)
        return simdjson::padded_string::load(path).get(*json) == simdjson::SUCCESS;
    // The test of got comes before memcmp, which would otherwise read header bytes that a short
    // file never filled. JSON text shorter than 20 bytes has already been handled above.
    if (content != CONTENT_GLB || got < sizeof header || std::memcmp(header + 16, "JSON", 4) != 0)
        return false;
    // The chunk's length is checked against the file before it is trusted.
    const uint64_t length = word(header + 12);
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file.get());
    // A failed ftell gives -1, which the first test catches; that test also keeps the subtraction
    // from wrapping below zero. In a 100-byte file the chunk may be at most 80 bytes.
    if (size < long(sizeof header) || length > uint64_t(size) - sizeof header ||
        std::fseek(file.get(), long(sizeof header), SEEK_SET) != 0)
        return false;
    simdjson::padded_string chunk{size_t(length)};
    if (std::fread(chunk.data(), 1, size_t(length), file.get()) != length)
        return false;
    *json = std::move(chunk);
    return true;
}

}  // namespace

std::vector<SideFile> sideFilesOf(const char* path)
{
    std::vector<SideFile> files;
    simdjson::padded_string json;
    // The parser owns what root and the string views refer to, so it has to outlive the loops
    // below.
    simdjson::dom::parser parser;
    simdjson::dom::object root;
    if (!jsonOf(path, &json) || parser.parse(json).get_object().get(root) != simdjson::SUCCESS)
        return files;
    const std::string whole = path;
    const size_t slash = whole.rfind('/');
    // The slash stays on the folder so that a name can be appended directly: "a/b/x.gltf" gives
    // "a/b/", and "x.gltf" gives an empty folder.
    const std::string folder = slash == std::string::npos ? "" : whole.substr(0, slash + 1);
    for (const char* key : {"buffers", "images"}) {
        simdjson::dom::array items;
        if (root[key].get_array().get(items) != simdjson::SUCCESS)
            continue;
        for (simdjson::dom::element item : items) {
            std::string_view uri;
            // An item without a string uri, such as an image held in a buffer view, names no file
            // and is passed over.
            if (item["uri"].get_string().get(uri) != simdjson::SUCCESS || uri.empty() || uri.substr(0, 5) == "data:")
                continue;
            const std::string decoded = decodeUri(uri);
            // Beside "a/b/x.gltf", "t.png" becomes "a/b/t.png" while "/t.png" stays as it is. Only
            // the key "images" starts with i, which sets the image flag. A file named twice is
            // listed twice.
            files.push_back({decoded[0] == '/' ? decoded : folder + decoded, key[0] == 'i'});
        }
    }
    return files;
}

// The summary should come in freshly constructed: primitives and elements are added to, and the
// extension names appended, while the other counts are overwritten. Every false return comes
// before the first write, so a failure leaves it unchanged.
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
        // json still points into text, which must therefore live until the parse is done.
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
            // A count that is missing, negative or fractional fails get_uint64 and adds nothing.
            // Accessors of 24 and 36 give 60 elements.
            if (accessor["count"].get_uint64().get(count) == simdjson::SUCCESS)
                summary->elements += count;
        }
    namesOf(root, "extensionsUsed", &summary->extensionsUsed);
    namesOf(root, "extensionsRequired", &summary->extensionsRequired);
    return true;
}

}  // namespace kelgltf
