// kel convert: reads a model, applies the steps in the order given, and
// writes it with its material library named after the output, refusing,
// before anything is read, to write over what it reads unless told to.
#include "args.h"
#include "commands.h"
#include "files.h"
#include "interrupt.h"
#include "output.h"
#include "progress.h"
#include "read_model.h"
#include "safe_write.h"
#include "write/side_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

enum ConvertOption {
    FIT,
    SCALE,
    TRANSLATE,
    FLIP,
    FACET_NORMALS,
    SMOOTH_NORMALS,
    MERGE,
    PLANAR_TEXTURE,
    SPHERE_TEXTURE,  // steps
    WRITE,
    FORCE,
    PROGRESS_DELAY,
    NO_MAP,
    STRICT,
    OPTIMIZE,
    QUANTIZE,
    COMPRESS,
    SIMPLIFY,
    SIMPLIFY_ERROR  // glTF output
};

static const Option OPTIONS[] = {
    {0, nullptr, nullptr, "Steps:"},
    {FIT, "--fit", nullptr, "centre the model and scale it to a size of 2"},
    {SCALE, "--scale", "F", "multiply every vertex by F (not 0)"},
    {TRANSLATE, "--translate", "X,Y,Z", "move every vertex by X,Y,Z"},
    {FLIP, "--flip", nullptr, "reverse the winding of every triangle"},
    {FACET_NORMALS, "--facet-normals", nullptr, "one normal per triangle"},
    {SMOOTH_NORMALS, "--smooth-normals", "ANGLE|groups",
     "smooth normals, shared between faces within ANGLE degrees (0 to 180), or by the faces of each "
     "smoothing group (\"s\" lines; faces in none stay flat)"},
    {MERGE, "--merge", "EPSILON", "join vertices closer than EPSILON (0 or more) on every axis"},
    {PLANAR_TEXTURE, "--planar-texture", nullptr, "texture coordinates projected onto the x-z plane"},
    {SPHERE_TEXTURE, "--sphere-texture", nullptr, "sphere-map texture coordinates from the normals"},
    {0, nullptr, nullptr, "Output:"},
    {WRITE, "--write", "LIST",
     "what to write, comma-separated: normals, texture, materials, colors, face-materials, polygons (faces of "
     "more than three corners whole, not as triangles) (default: all the model has)"},
    {FORCE, "--force", nullptr, "write even over the input file, its material libraries or its textures"},
    sharedOption(PROGRESS_DELAY, PROGRESS_DELAY_OPTION),
    sharedOption(NO_MAP, NO_MAP_OPTION),
    sharedOption(STRICT, STRICT_OPTION),
    {0, nullptr, nullptr, "glTF output (lossless and in the model's order without them):"},
    {OPTIMIZE, "--optimize", nullptr,
     "reorder each primitive's triangles and vertices for the GPU's vertex cache, for less overdraw and for "
     "vertex fetch (meshoptimizer): every triangle and its winding kept, about a third fewer vertex cache "
     "misses than in a file's usual order, for about 0.05 s per million triangles"},
    {QUANTIZE, "--quantize", nullptr,
     "store positions (14 bits per axis of each mesh's box, the node's transform undoing it), normals and "
     "tangents (8 bits) and texture coordinates within 0..1 (16 bits) as integers (KHR_mesh_quantization): "
     "about 29% smaller, positions within half of 1/16383 of the mesh's size, normals within 1/127; readers "
     "without the extension refuse the file"},
    {COMPRESS, "--compress", nullptr,
     "compress vertex data and indices with meshoptimizer's codec (EXT_meshopt_compression, required), "
     "quantized as --quantize: with --optimize about an eighth of the lossless file's size; readers need a "
     "meshopt decoder (three.js and Babylon.js have one)"},
    {SIMPLIFY, "--simplify", "RATIO",
     "keep about RATIO (above 0, at most 1) of each primitive's triangles, within the target error, borders "
     "and attribute seams kept (meshoptimizer): lossy"},
    {SIMPLIFY_ERROR, "--simplify-error", "ERROR",
     "the target error of --simplify, a share of each primitive's size (default 0.01)"},
};

static const CommandSpec SPEC = commandSpec(
    "convert", "[OPTION]... IN OUT [STEP]...",
    "Read the OBJ model IN, apply the steps in the order given, and write it to OUT:\n"
    "glTF 2.0 when OUT ends in .glb (one file, textures embedded) or .gltf (with\n"
    "OUT's name .bin and its images beside it), OBJ otherwise.\n"
    "An OBJ file's materials go to a library named after it (OUT.obj gets OUT.mtl,\n"
    "named in its mtllib line), and relative texture names are rewritten so that\n"
    "they find the same images from OUT's folder (the images are not copied).\n"
    "IN '-' is standard input (its libraries are looked up in the current folder),\n"
    "OUT '-' standard output (without a material library). No output is written\n"
    "over IN, IN's material libraries or its textures without --force, and every\n"
    "output is written whole or not at all.\n",
    OPTIONS,
    "On a terminal, standard error shows a progress bar for a long read or write,\n"
    "and a summary line at the end.\n"
    "Exit status: 0, 1 when a file cannot be read or written, 2 for a bad command\n"
    "line, 130 or 143 after SIGINT or SIGTERM (an old OUT then stays as it was).\n");

struct Step {
    ConvertOption kind;
    float values[3];
};

// What --write names, by word.
struct WriteWord {
    const char* word;
    uint32_t mode;
};
static const WriteWord WRITE_WORDS[] = {
    {"normals", KEL_SMOOTH},
    {"texture", KEL_TEXTURE},
    {"materials", KEL_MATERIAL},
    {"colors", KEL_VERTEX_COLORS},
    {"face-materials", KEL_FACE_MATERIALS | KEL_MATERIAL},
    {"polygons", KEL_POLYGONS},
};

struct ConvertJob {
    const char* in = nullptr;
    const char* out = nullptr;
    std::vector<Step> steps;
    bool writeChosen = false;
    uint32_t write = 0;                   // from WRITE_WORDS; KEL_SMOOTH stands for "normals"
    std::vector<const WriteWord*> words;  // as --write named them
    bool force = false;
    double delay = PROGRESS_DELAY_SECONDS;
    FileAccess access = FileAccess::MAP;
    uint32_t gltfFlags = 0;  // KEL_GLTF_*
    float simplifyRatio = 1;
    float simplifyError = 0;
    const char* gltfOption = nullptr;  // the first glTF option given, for its error
    bool strict = false;
};

static uint32_t parseWrite(const char* text, std::vector<const WriteWord*>* words)
{
    uint32_t mode = 0;
    std::string list(text);
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        for (const WriteWord& entry : WRITE_WORDS)
            if (word == entry.word) {
                mode |= entry.mode;
                words->push_back(&entry);
                known = true;
            }
        if (!known)
            usageError(SPEC.name,
                       "invalid value '" + word +
                           "' in '--write': expected normals, texture, materials, colors, face-materials or polygons");
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return mode;
}

// The angle of --smooth-normals groups, which no angle can be.
constexpr float BY_SMOOTHING_GROUPS = -1;

static Step parseStep(const Option& option, const char* value)
{
    Step step{static_cast<ConvertOption>(option.id), {0, 0, 0}};
    switch (step.kind) {
    case SCALE: step.values[0] = parseNonZero(SPEC.name, option.name, value); break;
    case TRANSLATE: parseFloats(SPEC.name, option.name, value, step.values, 3); break;
    case SMOOTH_NORMALS:
        step.values[0] = std::strcmp(value, "groups") == 0 ? BY_SMOOTHING_GROUPS
                                                           : parseFloatWithin(SPEC.name, option.name, value, 0, 180);
        break;
    case MERGE:
        step.values[0] = parseFloat(SPEC.name, option.name, value);
        if (step.values[0] < 0)
            usageError(SPEC.name,
                       std::string("invalid value '") + value + "' for '" + option.name + "': must not be negative");
        break;
    default: break;
    }
    return step;
}

static ConvertJob parseCommandLine(int argc, char** argv)
{
    ConvertJob job;
    Args args{SPEC, argc, argv};
    std::vector<const char*> files;
    for (Parsed parsed; nextArgument(args, &parsed);) {
        if (!parsed.option) {
            files.push_back(parsed.value);
            continue;
        }
        switch (parsed.option->id) {
        case FORCE: job.force = true; break;
        case PROGRESS_DELAY: job.delay = parseSeconds(SPEC.name, PROGRESS_DELAY_OPTION.name, parsed.value); break;
        case NO_MAP: job.access = FileAccess::READ; break;
        case STRICT: job.strict = true; break;
        case WRITE:
            job.write = parseWrite(parsed.value, &job.words);
            job.writeChosen = true;
            break;
        case OPTIMIZE:
            job.gltfFlags |= KEL_GLTF_OPTIMIZE;
            job.gltfOption = parsed.option->name;
            break;
        case QUANTIZE:
            job.gltfFlags |= KEL_GLTF_QUANTIZE;
            job.gltfOption = parsed.option->name;
            break;
        case COMPRESS:
            job.gltfFlags |= KEL_GLTF_COMPRESS;
            job.gltfOption = parsed.option->name;
            break;
        case SIMPLIFY:
            job.simplifyRatio = parseFloatWithin(SPEC.name, parsed.option->name, parsed.value, 0, 1);
            if (job.simplifyRatio <= 0)
                usageError(SPEC.name,
                           std::string("invalid value '") + parsed.value + "' for '--simplify': must be above 0");
            job.gltfFlags |= KEL_GLTF_SIMPLIFY;
            job.gltfOption = parsed.option->name;
            break;
        case SIMPLIFY_ERROR:
            job.simplifyError = parseFloat(SPEC.name, parsed.option->name, parsed.value);
            if (job.simplifyError < 0)
                usageError(SPEC.name, std::string("invalid value '") + parsed.value +
                                          "' for '--simplify-error': must not be negative");
            job.gltfOption = parsed.option->name;
            break;
        default: job.steps.push_back(parseStep(*parsed.option, parsed.value)); break;
        }
    }
    if (files.size() < 2)
        usageError(SPEC.name, files.empty() ? "missing IN and OUT" : "missing OUT");
    if (files.size() > 2)
        usageError(SPEC.name, std::string("unexpected argument '") + files[2] + "'");
    job.in = files[0];
    job.out = files[1];
    if (job.gltfOption && (isStream(job.out) || (extensionOf(job.out) != "gltf" && extensionOf(job.out) != "glb")))
        usageError(SPEC.name,
                   std::string("'") + job.gltfOption + "' is for glTF output: OUT must end in .gltf or .glb");
    return job;
}

// ---- the outputs ----

// Whether path names something that exists and is not a regular file (a
// device, a FIFO, a terminal), which gets no material library beside it.
static bool isSpecial(const char* path)
{
    struct stat info;
    return isStream(path) || (stat(path, &info) == 0 && !S_ISREG(info.st_mode));
}

// The library written beside OUT: its last component with the extension
// replaced by ".mtl" (or ".mtl" added), never OUT itself.
static std::string libraryName(const std::string& out)
{
    std::string name = lastComponent(out);
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string library = stem + ".mtl";
    return library == name ? name + ".mtl" : library;
}

// What the command will write, known before reading: OUT, and the library
// beside it when materials can be written.
static bool isGLTF(const char* path)
{
    std::string extension = extensionOf(path);
    return !isStream(path) && (extension == "gltf" || extension == "glb");
}

// The stem of a .gltf file's side files, as the library makes it from the
// file's last path component without ".gltf".
static std::string sideStem(const std::string& out)
{
    const size_t slash = out.rfind('/');
    std::string name = out.substr(slash == std::string::npos ? 0 : slash + 1);
    name.resize(name.size() - 5);
    return kelside::stem(name);
}

static std::vector<std::string> plannedOutputs(const ConvertJob& job)
{
    std::vector<std::string> outputs = {job.out};
    if (isGLTF(job.out)) {
        // A .gltf file's buffer beside it (its images, plannedImages, are
        // known once the model is read).
        if (extensionOf(job.out) == "gltf")
            outputs.push_back(folderOf(job.out) + kelside::bufferName(sideStem(job.out)));
        return outputs;
    }
    bool materials = !job.writeChosen || (job.write & KEL_MATERIAL);
    if (materials && !isSpecial(job.out))
        outputs.push_back(folderOf(job.out) + libraryName(job.out));
    return outputs;
}

// A .gltf file's images beside it, known once the model is read: the
// library names image i "STEM_i.png" or "STEM_i.jpg" after OUT's stem
// (sideStem), for at most one image per texture name of the model.
static std::vector<std::string> plannedImages(const ConvertJob& job, const KelModel* model)
{
    std::vector<std::string> images;
    if (!isGLTF(job.out) || extensionOf(job.out) != "gltf")
        return images;
    const std::string stem = folderOf(job.out) + sideStem(job.out);
    size_t names = 0;
    for (uint32_t i = 0; i < model->materialcount; ++i)
        names += textureNames(model->materials[i]).size();
    for (size_t i = 0; i < names; ++i)
        for (bool png : {true, false})
            images.push_back(kelside::imageName(stem, i, png));
    return images;
}

// The images a model holds itself (a GLB's), written as files beside an
// OBJ output's library, where its maps name them. An image file that is
// there already is written over only with --force.
static std::vector<std::string> imagesBeside(const ConvertJob& job, const KelModel* model)
{
    std::vector<std::string> paths;
    if (isGLTF(job.out) || isStream(job.out) || isSpecial(job.out))
        return paths;
    for (uint32_t i = 0; i < model->imagecount; ++i)
        paths.push_back(folderOf(job.out) + model->images[i].name);
    return paths;
}

static bool refuseImagesBeside(const ConvertJob& job, const std::vector<std::string>& paths)
{
    if (job.force)
        return false;
    for (const std::string& path : paths)
        if (access(path.c_str(), F_OK) == 0) {
            sayError(path, "exists; --force writes over it");
            return true;
        }
    return false;
}

static bool writeImagesBeside(const KelModel* model, const std::vector<std::string>& paths)
{
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string error;
        const KelImage& image = model->images[i];
        if (!writeWhole(paths[i], std::string(reinterpret_cast<const char*>(image.data), image.size), &error)) {
            sayError(paths[i], "cannot write: " + error);
            return false;
        }
    }
    return true;
}

static bool refuseOverwrite(const ConvertJob& job, const std::vector<std::string>& outputs,
                            const std::vector<InputFile>& inputs)
{
    if (job.force)
        return false;
    for (const std::string& output : outputs)
        if (writesOverInput(output, inputs))
            return true;
    return false;
}

// The libraries the model actually read (a stream's are known only now).
static std::vector<InputFile> librariesOf(const KelModel* model, const std::string& in)
{
    std::vector<InputFile> files;
    if (model->mtllib)
        files.push_back({folderOf(isStream(in.c_str()) ? "" : in) + model->mtllib, "a material library of " + in});
    return files;
}

// ---- the steps ----

// Fails (exit status 1) with a message when a step cannot run on the model.
static bool applySteps(const ConvertJob& job, KelModel* model, bool* facetLast)
{
    for (const Step& step : job.steps) {
        switch (step.kind) {
        case FIT: kelCenterAndFit(model); break;
        case SCALE: kelScale(model, step.values[0]); break;
        case TRANSLATE: kelTranslate(model, step.values); break;
        case FLIP: kelFlipWinding(model); break;
        case FACET_NORMALS:
            kelFacetNormals(model);
            *facetLast = true;
            break;
        case SMOOTH_NORMALS:
            kelFacetNormals(model);
            if (step.values[0] == BY_SMOOTHING_GROUPS)
                kelSmoothingNormals(model);
            else
                smoothNormals(model, step.values[0], job.in);
            *facetLast = false;
            break;
        case MERGE: kelMergeVertices(model, step.values[0]); break;
        case PLANAR_TEXTURE:
            if (model->vertexcount == 0) {
                sayError(job.in, "--planar-texture: the model has no vertices");
                return false;
            }
            kelPlanarTexture(model);
            break;
        case SPHERE_TEXTURE:
            if (!model->normals) {
                sayError(job.in, "--sphere-texture: the model has no normals (put --smooth-normals ANGLE first)");
                return false;
            }
            kelSphereTexture(model);
            break;
        default: break;
        }
    }
    return true;
}

// The writer's mode: what --write asked for, or all the model has. Normals
// are the facet normals when --facet-normals was the last normals step.
static bool chooseMode(const ConvertJob& job, const KelModel* model, bool facetLast, uint32_t* mode)
{
    bool materials = model->materials != nullptr;
    uint32_t has = 0;
    if (model->normals || model->facetnorms)
        has |= KEL_SMOOTH;
    if (model->texcoords)
        has |= KEL_TEXTURE;
    if (materials)
        has |= KEL_MATERIAL | KEL_FACE_MATERIALS;
    if (model->colors)
        has |= KEL_VERTEX_COLORS;
    if (model->polygoncount > 0)
        has |= KEL_POLYGONS;
    uint32_t wanted = job.writeChosen ? job.write : has;
    for (const WriteWord* entry : job.words)
        if ((has & entry->mode) != entry->mode) {
            sayError(job.in, std::string("--write ") + entry->word + ": the model has none");
            return false;
        }
    *mode = wanted;
    if (wanted & KEL_SMOOTH) {
        bool flat = facetLast || !model->normals;
        *mode = (wanted & ~static_cast<uint32_t>(KEL_SMOOTH)) | (flat ? KEL_FLAT : KEL_SMOOTH);
    }
    return true;
}

// ---- names in the output ----

static char* copyString(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) {
        sayError("", "out of memory");
        std::exit(1);
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The model's strings are the malloc family's, owned by the model.
static void replaceString(char** slot, const std::string& text)
{
    char* copy = copyString(text);
    std::free(*slot);
    *slot = copy;
}

// The absolute, symbolic-link-free form of a folder that exists ("" for
// the current one); "" when it cannot be resolved.
static std::string realFolder(const std::string& folder)
{
    char buffer[PATH_MAX];
    if (!realpath(folder.empty() ? "." : folder.c_str(), buffer))
        return "";
    std::string out = buffer;
    return out.back() == '/' ? out : out + "/";
}

// file (absolute) as seen from folder (absolute, ending in '/').
static std::string relativeTo(const std::string& file, const std::string& folder)
{
    size_t common = 0;
    for (size_t i = 0; i < file.size() && i < folder.size() && file[i] == folder[i]; ++i)
        if (file[i] == '/')
            common = i + 1;
    std::string up;
    for (size_t i = common; i < folder.size(); ++i)
        if (folder[i] == '/')
            up += "../";
    return up + file.substr(common);
}

// Rewrites every relative texture name that finds its image from IN's
// folder so that it finds the same image from OUT's; names that find
// nothing, absolute names and outputs in IN's own folder stay as written.
static void rewriteTextures(const ConvertJob& job, KelModel* model)
{
    std::string from = realFolder(folderOf(isStream(job.in) ? "" : job.in));
    std::string to = realFolder(folderOf(isStream(job.out) ? "" : job.out));
    if (from.empty() || to.empty() || from == to)
        return;
    for (uint32_t i = 0; i < model->materialcount; ++i)
        for (char** name : textureNames(model->materials[i])) {
            if ((*name)[0] == '/')
                continue;
            std::string image = findTexture(from, *name);
            char buffer[PATH_MAX];
            if (image.empty() || !realpath(image.c_str(), buffer))
                continue;
            replaceString(name, relativeTo(buffer, to));
        }
}

// ---- writing ----

// Keeps the writer's warnings and its failure, each a whole line, to be
// printed once the progress line is gone.
static void keepMessage(void* user, KelSeverity, const char* text)
{
    static_cast<std::vector<std::string>*>(user)->push_back(text);
}

struct SaveState {
    Progress bar;
    std::vector<std::string> messages;
};

// Saves through the library with the bar of the lines written, and a
// signal cancelling the save (the process then ends, the old files intact).
static KelResult saveModel(const ConvertJob& job, const KelModel* model, const char* path, uint32_t mode,
                           std::vector<Message>* messages)
{
    SaveState state;
    state.bar.bytes = false;
    KelSaveOptions options{};
    options.message = [](void* user, KelSeverity severity, const char* text) {
        keepMessage(&static_cast<SaveState*>(user)->messages, severity, text);
    };
    options.progress = [](void* user, uint64_t done, uint64_t total) -> int {
        return progressCallback(&static_cast<SaveState*>(user)->bar, done, total) || caughtSignal() != 0;
    };
    options.user = &state;
    KelResult saved;
    {
        CancellableStretch stretch;
        progressBegin(state.bar, "writing", job.out, job.delay);
        saved = kelSaveOBJ(model, path, mode, &options);
        progressEnd(state.bar);
    }
    for (const std::string& message : state.messages)
        messages->push_back(fromLibrary(message, path, job.out));
    return saved;
}

// glTF, with the bar of the bytes written, and a signal cancelling the
// save as it cancels an OBJ save (the old files intact).
static KelResult saveGLTF(const ConvertJob& job, const KelModel* model, uint32_t mode, std::vector<Message>* messages)
{
    SaveState state;
    KelGLTFOptions options{};
    options.message = [](void* user, KelSeverity severity, const char* text) {
        keepMessage(&static_cast<SaveState*>(user)->messages, severity, text);
    };
    options.progress = [](void* user, uint64_t done, uint64_t total) -> int {
        return progressCallback(&static_cast<SaveState*>(user)->bar, done, total) || caughtSignal() != 0;
    };
    options.user = &state;
    options.flags = job.gltfFlags;
    options.simplifyratio = job.simplifyRatio;
    options.simplifyerror = job.simplifyError;
    KelResult saved;
    {
        CancellableStretch stretch;
        progressBegin(state.bar, "writing", job.out, job.delay);
        saved = kelSaveGLTF(model, job.out, mode, &options);
        progressEnd(state.bar);
    }
    for (const std::string& text : state.messages)
        messages->push_back(fromLibrary(text, job.out, job.out));
    return saved;
}

// Copies the file at path to standard output, every write checked.
static bool copyToStandardOutput(const std::string& path, std::string* error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    flushOutput();
    static char buffer[1 << 16];
    bool good = true;
    while (good && !caughtSignal()) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            good = got == 0;
            break;
        }
        for (ssize_t put = 0; put < got && good;) {
            ssize_t wrote = write(STDOUT_FILENO, buffer + put, static_cast<size_t>(got - put));
            if (wrote < 0 && errno == EINTR)
                continue;
            good = wrote > 0;
            put += good ? wrote : 0;
        }
    }
    if (!good)
        *error = std::strerror(errno);
    close(fd);
    return good;
}

// Standard output: the model is saved into a scratch folder (the library
// writes only whole files) and copied from there; no library is written.
static KelResult saveToStream(const ConvertJob& job, const KelModel* model, uint32_t mode,
                              std::vector<Message>* messages)
{
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/kel-convert-XXXXXX";
    if (!mkdtemp(&folder[0])) {
        sayError(folder, std::string("cannot make a scratch folder: ") + std::strerror(errno));
        return KEL_ERROR_WRITE;
    }
    std::string path = folder + "/model.obj";
    // A signal ends the process only once the scratch folder is gone.
    CancellableStretch stretch;
    KelResult saved = saveModel(job, model, path.c_str(), mode, messages);
    std::string error;
    if (saved == KEL_OK && !copyToStandardOutput(path, &error)) {
        sayError("", "write error: " + error);
        saved = KEL_ERROR_WRITE;
    }
    unlink(path.c_str());
    rmdir(folder.c_str());
    return saved;
}

static std::string counts(const KelModel* model)
{
    return std::to_string(model->vertexcount) + " vertices, " + std::to_string(model->normalcount) + " normals, " +
           std::to_string(model->texcoordcount) + " texture coordinates, " + std::to_string(model->trianglecount) +
           " triangles";
}

// The names the output carries: the library named after OUT, texture names
// that find their images from OUT's folder. A stream, or a target that is
// not a regular file, gets no library (its faces keep their usemtl lines).
static void nameForOutput(const ConvertJob& job, KelModel* model, uint32_t mode)
{
    if ((mode & KEL_MATERIAL) && model->mtllib) {
        if (isSpecial(job.out)) {
            sayWarning(job.out, "no material library written beside what is not a regular file");
            std::free(model->mtllib);
            model->mtllib = nullptr;
        } else {
            replaceString(&model->mtllib, libraryName(job.out));
        }
    }
    rewriteTextures(job, model);
}

int runConvert(int argc, char** argv)
{
    ConvertJob job = parseCommandLine(argc, argv);
    double start = nowSeconds();

    std::vector<std::string> outputs = plannedOutputs(job);
    if (!outputFolderExists(job.out) || refuseOverwrite(job, outputs, filesBeforeReading(job.in)))
        return 1;

    LoadReport report;
    KelModel* model = loadModel(job.in, true, job.delay, &report, job.access, job.strict);
    if (!model) {
        sayLoadFailure(job.in, report);
        return 1;
    }
    sayLoadWarnings(report);
    std::string before = counts(model);

    std::vector<InputFile> read = librariesOf(model, job.in);
    for (const InputFile& texture : texturesOf(model, isStream(job.in) ? "" : job.in))
        read.push_back(texture);
    for (const std::string& image : plannedImages(job, model))
        outputs.push_back(image);
    bool facetLast = false;
    uint32_t mode = 0;
    const std::vector<std::string> images = imagesBeside(job, model);
    if (refuseOverwrite(job, outputs, read) || refuseImagesBeside(job, images) || !applySteps(job, model, &facetLast) ||
        !chooseMode(job, model, facetLast, &mode)) {
        kelDestroy(model);
        return 1;
    }
    std::vector<Message> messages;
    KelResult saved;
    if (isGLTF(job.out)) {
        // glTF embeds the textures, found from the model's own folder.
        saved = saveGLTF(job, model, mode, &messages);
    } else {
        nameForOutput(job, model, mode);
        saved = isStream(job.out) ? saveToStream(job, model, mode, &messages)
                                  : saveModel(job, model, job.out, mode, &messages);
    }
    for (const Message& message : messages)
        say(message);
    if (saved != KEL_OK || (!isGLTF(job.out) && (mode & KEL_MATERIAL) && !writeImagesBeside(model, images))) {
        kelDestroy(model);
        return 1;
    }
    if (onTerminal())
        std::fprintf(stderr, "%s (%s) -> %s (%s) in %.2f s\n", escapeText(job.in).c_str(), before.c_str(),
                     escapeText(job.out).c_str(), counts(model).c_str(), nowSeconds() - start);
    kelDestroy(model);
    return 0;
}
