// Whether bytes are glTF: the GLB magic "glTF", or JSON text whose object
// names an "asset". The OBJ reader refuses such files with a message that
// names the right call, and the kel command picks its reader by it.
#pragma once

#include <cstddef>

namespace kelgltf {

// The first bytes of a file or buffer: enough to tell a GLB, and the start
// of a JSON text.
inline constexpr size_t CONTENT_PREFIX_BYTES = 4096;

enum Content { CONTENT_OTHER, CONTENT_GLB, CONTENT_JSON_START };

// What the first bytes say: a GLB, the start of a JSON object (which is
// glTF when the whole text names an "asset"), or anything else.
Content contentOf(const unsigned char* bytes, size_t size);

// Whether the whole text, which begins as a JSON object, names "asset".
bool namesAsset(const unsigned char* bytes, size_t size);

// Whether `size` bytes at `bytes` are glTF (both checks above).
bool isGltf(const unsigned char* bytes, size_t size);

// Whether the regular file `path` is glTF; false for every other kind of
// file (which is not read: a pipe's bytes would be lost to its reader) and
// for a file that cannot be opened.
bool fileIsGltf(const char* path);

}  // namespace kelgltf
