// The folder of a path and its last component, the one copy that the
// library (the MTL reader and writer, kelLoadOBJ, the glTF writer's
// textures) and the kel command share. Only '/' separates folders: a
// backslash is a byte of a name.
#ifndef KEL_SHARED_PATHS_H
#define KEL_SHARED_PATHS_H

#include <cstddef>
#include <cstring>
#include <string>

namespace kelshared {

// The length of the folder part of `path`: up to and including its last
// '/', or 0 for a bare name.
inline size_t folderLength(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? size_t(slash - path) + 1 : 0;
}

// The folder part of `path` with its closing '/', or "" for a bare name:
// what a file named beside `path` is prefixed with.
inline std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The last component of `path`: all of it after its last '/'.
inline std::string lastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kelshared

#endif
