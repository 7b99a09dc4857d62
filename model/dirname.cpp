// kelDirName and kelPathBeside: the directory part of a path, and a file
// name placed in it. The MTL reader and the MTL writer find the material
// library beside its OBJ file with them.
#include "internal.h"
#include "shared/paths.h"

#include <cstdlib>
#include <cstring>

namespace kelcore {

char* kelDirName(const char* path)
{
    return kelCopyString(path, kelshared::folderLength(path));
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
