// The names of a .gltf file's side files (its buffer and images), shared by
// the glTF writer, which makes them, and the kel command, which must know
// them before the save to refuse writing over a file it reads.
#ifndef KEL_SIDE_NAMES_H
#define KEL_SIDE_NAMES_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace kelside {

// A byte that a URI holds as it stands.
inline bool uriByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("-._~", c));
}

// The stem of the side files of a .gltf file whose last path component,
// without ".gltf", is `name`: the name as it is where every byte stands in
// a URI as it is; otherwise each other byte becomes "_", and "-" with eight
// hexadecimal digits of a hash of the whole name follows, so that two names
// that differ only in such bytes ("a b", "a+b") get side files of their own,
// and neither takes the side files of the name "a_b".
inline std::string stem(const std::string& name)
{
    std::string stem;
    uint32_t hash = 2166136261u;  // FNV-1a
    bool replaced = false;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        hash = (hash ^ u) * 16777619u;
        replaced = replaced || !uriByte(u);
        stem += uriByte(u) ? c : '_';
    }
    if (!replaced)
        return stem;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x", unsigned(hash));
    return stem + suffix;
}

// The buffer's and image i's file names beside the .gltf file.
inline std::string bufferName(const std::string& stem)
{
    return stem + ".bin";
}

inline std::string imageName(const std::string& stem, size_t i, bool png)
{
    return stem + "_" + std::to_string(i) + (png ? ".png" : ".jpg");
}

}  // namespace kelside

#endif
