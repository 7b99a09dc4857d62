// kelDirName and kelPathBeside: the directory part of a path, and a file
// name placed in it. The MTL reader and the MTL writer find the material
// library beside its OBJ file with them.
#include "internal.h"

#include <cstdlib>
#include <cstring>

namespace kelcore {

char* kelDirName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const size_t length = slash ? size_t(slash - path) + 1 : 0;
    return kelCopyString(path, length);
}

char* kelPathBeside(const char* path, const char* name)
{
    char* directory = kelDirName(path);
    const size_t head = std::strlen(directory);
    const size_t tail = std::strlen(name);
    char* joined = static_cast<char*>(kelAllocArray(head + tail + 1, 1));
    std::memcpy(joined, directory, head);
    std::memcpy(joined + head, name, tail + 1);
    std::free(directory);
    return joined;
}

}  // namespace kelcore
