// The files a model's read touches, and the refusal to write over them.
#include "files.h"

#include "args.h"
#include "interrupt.h"
#include "output.h"
#include "texture_names.h"
#if defined(KEL_TOOL_GLTF_SUMMARY)
#include "content.h"
#include "summary.h"
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Lists the files that reading a model touches and refuses an output path that is one of them.
// Before a read, the model's raw bytes are scanned for library lines; after it, the texture names
// of its materials are resolved against the model's folder. Both steps give InputFile lists, the
// form in which writesOverInput takes its inputs, and the role stored with each path ends up in
// the refusal message. Names that lead to no file do no harm in a list, because the comparison
// skips a path that stat cannot find.
static bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The names of one "mtllib" line's rest: the whole rest, and each word.
static void addLibraries(const char* rest, const char* end, const std::string& folder, const std::string& path,
                         std::vector<InputFile>& files)
{
    while (rest < end && isBlank(*rest))
        ++rest;
    while (end > rest && isBlank(end[-1]))
        --end;
    std::string role = "a material library of " + path;
    // A library name may itself contain blanks, so the line is read both ways: "a b.mtl" gives "a
    // b.mtl", "a" and "b.mtl". Listing a name that was not meant costs only a failed stat later.
    if (rest < end)
        files.push_back({folder + std::string(rest, end), role});
    for (const char* word = rest; word < end;) {
        const char* stop = word;
        while (stop < end && !isBlank(*stop))
            ++stop;
        // A single word that fills the whole rest was already added above, so it is not added
        // twice.
        if (stop > word && (word != rest || stop != end))
            files.push_back({folder + std::string(word, stop), role});
        word = stop;
        while (word < end && isBlank(*word))
            ++word;
    }
}

// The buffers and images a glTF file names by URI beside it (a GLB may
// name some too), all read with it.
static void addGltfSideFiles(const std::string& path, std::vector<InputFile>& files)
{
#if defined(KEL_TOOL_GLTF_SUMMARY)
    if (!kelgltf::fileIsGltf(path.c_str()))
        return;
    for (const kelgltf::SideFile& side : kelgltf::sideFilesOf(path.c_str()))
        files.push_back({side.path, (side.image ? "an image of " : "a buffer of ") + path});
#else
    (void)path;
    (void)files;
#endif
}

std::vector<InputFile> filesBeforeReading(const std::string& path)
{
    std::vector<InputFile> files = {{path, "the input"}};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd < 0)
        return files;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        close(fd);
        return files;
    }
    addGltfSideFiles(path, files);
    size_t size = static_cast<size_t>(info.st_size);
    // A file cut shorter during the look ends the command as a read does.
    MappedRead guard(changedWhileReading(path, false));
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return files;
    const char* text = static_cast<const char*>(mapped);
    const char* end = text + size;
    const char key[] = "mtllib";
    for (const char* at = text; at < end;) {
        const void* found = memmem(at, static_cast<size_t>(end - at), key, sizeof key - 1);
        if (!found)
            break;
        const char* word = static_cast<const char*>(found);
        const char* lineStart = word;
        while (lineStart > text && isBlank(lineStart[-1]))
            --lineStart;
        const char* after = word + sizeof key - 1;
        at = after;
        if ((lineStart != text && lineStart[-1] != '\n') || after >= end || !isBlank(*after))
            continue;
        const char* lineEnd = static_cast<const char*>(std::memchr(after, '\n', static_cast<size_t>(end - after)));
        addLibraries(after, lineEnd ? lineEnd : end, folderOf(path), path, files);
    }
    munmap(mapped, size);
    return files;
}

static bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string findTexture(const std::string& folder, const std::string& name)
{
    for (const std::string& candidate : kelshared::textureCandidates(name, kelshared::COMMAND_TEXTURE_RULES)) {
        std::string file = kelshared::textureIn(folder, candidate);
        if (exists(file))
            return file;
    }
    return "";
}

std::vector<char**> textureNames(KelMaterial& material)
{
    // The result points at the material's own name fields, so a caller can replace a name in
    // place; the pointers last no longer than the material.
    std::vector<char**> names;
    if (material.texture)
        names.push_back(&material.texture);
    for (KelTextureMap& map : material.maps)
        if (map.file)
            names.push_back(&map.file);
    return names;
}

std::vector<InputFile> texturesOf(const KelModel* model, const std::string& path)
{
    std::vector<InputFile> files;
    for (uint32_t i = 0; i < model->materialcount; ++i)
        for (char** name : textureNames(model->materials[i])) {
            std::string file = findTexture(folderOf(path), *name);
            if (!file.empty())
                files.push_back({file, "a texture of " + path});
        }
    return files;
}

bool outputFolderExists(const std::string& output)
{
    struct stat info;
    std::string folder = folderOf(output);
    if (isStream(output.c_str()) || stat(folder.empty() ? "." : folder.c_str(), &info) == 0)
        return true;
    sayError(output, std::string("cannot write: ") + std::strerror(errno));
    return false;
}

bool writesOverInput(const std::string& output, const std::vector<InputFile>& inputs)
{
    struct stat target;
    if (isStream(output.c_str()) || stat(output.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return false;
    for (const InputFile& input : inputs) {
        struct stat source;
        if (stat(input.path.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
            source.st_ino == target.st_ino) {
            sayError(output,
                     "not written: it is " + input.role + " (" + input.path + "); use --force to write over it");
            return true;
        }
    }
    return false;
}
