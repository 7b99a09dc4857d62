// What a glTF file holds before it becomes a model: its meshes,
// primitives, accessors (and their elements), nodes and extensions, for
// kel info to show beside the model's counts. Shared by the library's
// folder and the command; needs simdjson.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelgltf {

struct Summary {
    uint64_t meshes = 0;
    uint64_t primitives = 0;
    uint64_t accessors = 0;
    uint64_t elements = 0;  // the accessors' counts, summed
    uint64_t nodes = 0;
    uint64_t images = 0;
    std::vector<std::string> extensionsUsed;
    std::vector<std::string> extensionsRequired;
};

// The summary of the regular file `path`; false when it is no glTF file
// whose JSON parses.
bool summarizeFile(const char* path, Summary* summary);

// A file beside a glTF file that its read opens: a buffer or an image
// named by a URI that is not a data: URI, percent-decoded as the reader
// resolves it (relative to the glTF file's folder unless it starts at /).
struct SideFile {
    std::string path;
    bool image = false;  // else a buffer
};

// The side files the glTF file `path` names; none for any other file. Of
// a GLB only its JSON chunk is read.
std::vector<SideFile> sideFilesOf(const char* path);

}  // namespace kelgltf
