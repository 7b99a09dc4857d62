// The files a model's read touches, for the refusal to write over any of
// them and for the texture names an output must still find: the model
// file, the material libraries its "mtllib" lines name, the texture
// images its materials name, and a glTF file's buffers and images.
#pragma once

#include <kel.h>

#include <string>
#include <vector>

// A file some input reads, and what it is to the user.
struct InputFile {
    std::string path;
    std::string role;  // "the input", "a material library of IN", "a texture of IN",
                       // "a buffer of IN", "an image of IN"
};

// The file at path and the material libraries its "mtllib" lines name,
// or a glTF file's buffers and images named by URI, found by a quick look
// at its bytes before it is read (a stream reveals none before it is read).
std::vector<InputFile> filesBeforeReading(const std::string& path);
// The texture images a read model names, resolved in the folder of path.
std::vector<InputFile> texturesOf(const KelModel* model, const std::string& path);

// Whether output is the same file as an input (by device and inode); when it
// is, says so with the --force hint and returns true.
bool writesOverInput(const std::string& output, const std::vector<InputFile>& inputs);

// Whether output's folder exists (always, for a stream); when it does not,
// says so with the cause and returns false, so that nothing is read for an
// output that cannot be written.
bool outputFolderExists(const std::string& output);

// The image file a texture name means, relative to the model's folder.
// Files written on Windows name ".\wood.jpg", and a name may follow options
// ("-s 2 2 1 wood.jpg"): the name as written is tried first, then with
// forward slashes, then its last word (the command's rules of
// texture_names.h); "" when none exists.
std::string findTexture(const std::string& folder, const std::string& name);

// Every texture file name of a material (map_Kd's and the other maps').
std::vector<char**> textureNames(KelMaterial& material);
