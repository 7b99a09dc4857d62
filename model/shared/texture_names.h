// What a material's texture name stands for, the one copy that the glTF
// writer (which embeds the file) and the kel command (which shows it,
// refuses to write over it and rewrites it for another folder) share.
//
// The two read a name by rules of their own, which files made for each
// rely on, so the rules are the caller's: both read a Windows exporter's
// backslashes as slashes ("maps\wood.jpg"); the command also tries the
// name as written first, and last its last word, for a name written after
// options ("-s 2 2 1 wood.jpg"); the glTF writer reads a name on another
// machine's drive ("C:/maps/wood.jpg") as its last component, copied
// beside the material library with the model if anywhere.
#ifndef KEL_SHARED_TEXTURE_NAMES_H
#define KEL_SHARED_TEXTURE_NAMES_H

#include <algorithm>
#include <string>
#include <vector>

namespace kelshared {

struct TextureNameRules {
    bool asWritten;    // the name as written, before its backslashes are read as slashes
    bool lastWord;     // its last blank-separated word, after the whole name
    bool driveBeside;  // a name on a drive stands for its last component
};

// The rules of the command and of the glTF writer.
inline constexpr TextureNameRules COMMAND_TEXTURE_RULES = {true, true, false};
inline constexpr TextureNameRules GLTF_TEXTURE_RULES = {false, false, true};

// A drive letter and colon ("C:/..."), the start of a Windows path that
// names a folder of another machine.
inline bool isDrivePath(const std::string& name)
{
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The file names `name` stands for under `rules`, in the order they are
// tried; each is relative to the folder the caller looks in unless it
// starts with '/'.
inline std::vector<std::string> textureCandidates(const std::string& name, TextureNameRules rules)
{
    std::vector<std::string> names;
    if (rules.asWritten)
        names.push_back(name);
    std::string forward = name;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    if (rules.driveBeside && isDrivePath(forward))
        forward = forward.substr(forward.rfind('/') == std::string::npos ? 2 : forward.rfind('/') + 1);
    names.push_back(forward);
    if (rules.lastWord) {
        const size_t blank = forward.find_last_of(" \t");
        names.push_back(blank == std::string::npos ? forward : forward.substr(blank + 1));
    }
    return names;
}

// Where a name is looked for from `folder`: a name that starts with '/'
// as it stands, any other inside the folder.
inline std::string textureIn(const std::string& folder, const std::string& name)
{
    return !name.empty() && name[0] == '/' ? name : folder + name;
}

}  // namespace kelshared

#endif
