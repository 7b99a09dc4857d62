// kelDirName: the directory part of a path, shared by the MTL reader and
// the MTL writer to find the material library beside its OBJ file.
#include "internal.h"

#include <cstring>

char* kelDirName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const size_t length = slash ? size_t(slash - path) + 1 : 0;
    return kelCopyString(path, length);
}
