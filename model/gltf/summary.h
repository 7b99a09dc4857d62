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
    uint64_t elements = 0;   // the accessors' counts, summed
    uint64_t nodes = 0;
    uint64_t images = 0;
    std::vector<std::string> extensionsUsed;
    std::vector<std::string> extensionsRequired;
};

// The summary of the regular file `path`; false when it is no glTF file
// whose JSON parses.
bool summarizeFile(const char* path, Summary* summary);

}  // namespace kelgltf
