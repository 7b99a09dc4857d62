// kel convert: reads a model, applies the steps in the order given, and
// writes it, refusing to write over what it read unless told to.
#include "args.h"
#include "commands.h"
#include "load.h"
#include "progress.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const char* const HELP =
    "Usage: kel convert [OPTION]... IN OUT [STEP]...\n"
    "Read the OBJ model IN, apply the steps in the order given, and write it to OUT\n"
    "(with its materials in an MTL file beside OUT).\n"
    "\n"
    "Steps:\n"
    "      --fit                   centre the model and scale it to a size of 2\n"
    "      --scale F               multiply every vertex by F\n"
    "      --translate X,Y,Z       move every vertex by X,Y,Z\n"
    "      --flip                  reverse the winding of every triangle\n"
    "      --facet-normals         one normal per triangle\n"
    "      --smooth-normals ANGLE  smooth normals, shared between faces within ANGLE degrees\n"
    "      --merge EPSILON         join vertices closer than EPSILON on every axis\n"
    "      --planar-texture        texture coordinates projected onto the x-z plane\n"
    "      --sphere-texture        sphere-map texture coordinates from the normals\n"
    "\n"
    "Output:\n"
    "      --write LIST   what to write, comma-separated: normals, texture, materials,\n"
    "                     colors, face-materials (default: all the model has)\n"
    "      --force        write even over the input file or its material library\n"
    "      --progress-delay SECONDS\n"
    "                     the seconds a read or write runs before its progress\n"
    "                     shows (default 1)\n"
    "  -h, --help         display this help and exit\n"
    "\n"
    "On a terminal, standard error shows a progress bar for a long read, the time\n"
    "taken so far for a long write, and a summary line at the end.\n"
    "Exit status: 0, 1 when a file cannot be read or written, 2 for a bad command line.\n";

enum StepKind { FIT, SCALE, TRANSLATE, FLIP, FACET_NORMALS, SMOOTH_NORMALS, MERGE, PLANAR_TEXTURE, SPHERE_TEXTURE };

struct Step {
    StepKind kind;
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
};

struct ConvertJob {
    const char* in = nullptr;
    const char* out = nullptr;
    std::vector<Step> steps;
    bool writeChosen = false;
    uint32_t write = 0; // from WRITE_WORDS; KEL_SMOOTH stands for "normals"
    bool force = false;
    double delay = PROGRESS_DELAY_SECONDS;
};

static uint32_t parseWrite(const char* text)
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
                known = true;
            }
        if (!known)
            usageError("convert", "invalid value '" + word +
                                      "' in '--write': expected normals, texture, materials, colors or face-materials");
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return mode;
}

static ConvertJob parseCommandLine(int argc, char** argv)
{
    struct Simple {
        const char* option;
        StepKind kind;
        int values; // 0, 1 or 3
    };
    static const Simple STEPS[] = {
        {"--fit", FIT, 0},
        {"--scale", SCALE, 1},
        {"--translate", TRANSLATE, 3},
        {"--flip", FLIP, 0},
        {"--facet-normals", FACET_NORMALS, 0},
        {"--smooth-normals", SMOOTH_NORMALS, 1},
        {"--merge", MERGE, 1},
        {"--planar-texture", PLANAR_TEXTURE, 0},
        {"--sphere-texture", SPHERE_TEXTURE, 0},
    };
    ConvertJob job;
    Args args{"convert", argc, argv};
    std::vector<const char*> files;
    bool optionsDone = false;
    while (!args.done()) {
        const char* arg = args.take();
        if (optionsDone || !isOption(arg)) {
            files.push_back(arg);
            continue;
        }
        if (!std::strcmp(arg, "--")) {
            optionsDone = true;
            continue;
        }
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(HELP, stdout);
            std::exit(0);
        }
        if (!std::strcmp(arg, "--force")) {
            job.force = true;
            continue;
        }
        if (!std::strcmp(arg, PROGRESS_DELAY_OPTION)) {
            job.delay = parseSeconds("convert", arg, args.value(arg));
            continue;
        }
        if (!std::strcmp(arg, "--write")) {
            job.write = parseWrite(args.value(arg));
            job.writeChosen = true;
            continue;
        }
        const Simple* known = nullptr;
        for (const Simple& step : STEPS)
            if (!std::strcmp(arg, step.option))
                known = &step;
        if (!known)
            usageError("convert", std::string("unrecognized option '") + arg + "'");
        Step step{known->kind, {0, 0, 0}};
        if (known->values == 1)
            step.values[0] = parseFloat("convert", arg, args.value(arg));
        else if (known->values == 3)
            parseFloats("convert", arg, args.value(arg), step.values, 3);
        job.steps.push_back(step);
    }
    if (files.size() < 2)
        usageError("convert", files.empty() ? "missing IN and OUT" : "missing OUT");
    if (files.size() > 2)
        usageError("convert", std::string("unexpected argument '") + files[2] + "'");
    job.in = files[0];
    job.out = files[1];
    return job;
}

static std::string lastComponent(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Fails (exit status 1) with a message when a step cannot run on the model.
static bool applySteps(const ConvertJob& job, KelModel* model, bool* facetLast)
{
    for (const Step& step : job.steps) {
        switch (step.kind) {
        case FIT:
            kelCenterAndFit(model);
            break;
        case SCALE:
            kelScale(model, step.values[0]);
            break;
        case TRANSLATE:
            kelTranslate(model, step.values);
            break;
        case FLIP:
            kelFlipWinding(model);
            break;
        case FACET_NORMALS:
            kelFacetNormals(model);
            *facetLast = true;
            break;
        case SMOOTH_NORMALS:
            kelFacetNormals(model);
            kelVertexNormals(model, step.values[0]);
            *facetLast = false;
            break;
        case MERGE:
            kelMergeVertices(model, step.values[0]);
            break;
        case PLANAR_TEXTURE:
            if (model->vertexcount == 0) {
                std::fprintf(stderr, "kel convert: --planar-texture: %s has no vertices\n", job.in);
                return false;
            }
            kelPlanarTexture(model);
            break;
        case SPHERE_TEXTURE:
            if (!model->normals) {
                std::fprintf(stderr,
                             "kel convert: --sphere-texture: %s has no normals (put --smooth-normals ANGLE first)\n",
                             job.in);
                return false;
            }
            kelSphereTexture(model);
            break;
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
    uint32_t wanted = job.writeChosen ? job.write : has;
    for (const WriteWord& entry : WRITE_WORDS)
        if ((wanted & entry.mode) == entry.mode && (has & entry.mode) != entry.mode) {
            std::fprintf(stderr, "kel convert: --write %s: %s has none\n", entry.word, job.in);
            return false;
        }
    *mode = wanted;
    if (wanted & KEL_SMOOTH) {
        bool flat = facetLast || !model->normals;
        *mode = (wanted & ~static_cast<uint32_t>(KEL_SMOOTH)) | (flat ? KEL_FLAT : KEL_SMOOTH);
    }
    return true;
}

// Refuses, unless forced, a write over the input or its material library.
// Whether the files can be written at all is for kelSaveOBJ to say.
static bool checkTargets(const ConvertJob& job, const KelModel* model, uint32_t mode)
{
    std::vector<std::string> read = {job.in};
    if (model->mtllib)
        read.push_back(folderOf(job.in) + model->mtllib);
    std::vector<std::string> written = {job.out};
    if ((mode & KEL_MATERIAL) && model->mtllib)
        written.push_back(folderOf(job.out) + lastComponent(model->mtllib));
    if (!job.force)
        for (const std::string& target : written)
            for (const std::string& source : read)
                if (sameFile(target, source)) {
                    std::fprintf(stderr, "kel convert: %s would be written over, which %s reads; use --force to do so\n",
                                 target.c_str(), job.in);
                    return false;
                }
    return true;
}

static std::string counts(const KelModel* model)
{
    return std::to_string(model->vertexcount) + " vertices, " + std::to_string(model->normalcount) + " normals, " +
           std::to_string(model->texcoordcount) + " texture coordinates, " + std::to_string(model->trianglecount) +
           " triangles";
}

// Keeps the writer's warnings and its failure, each a whole line, to be
// printed once the progress line is gone.
static void keepMessage(void* user, KelSeverity, const char* text)
{
    static_cast<std::vector<std::string>*>(user)->push_back(text);
}

int runConvert(int argc, char** argv)
{
    ConvertJob job = parseCommandLine(argc, argv);
    double start = nowSeconds();

    LoadReport report;
    KelModel* model = loadModel(job.in, true, job.delay, &report);
    if (!model) {
        std::fprintf(stderr, "kel convert: %s\n", report.error.c_str());
        return 1;
    }
    for (const std::string& warning : report.warnings)
        std::fprintf(stderr, "kel convert: %s\n", warning.c_str());
    std::string before = counts(model);

    bool facetLast = false;
    uint32_t mode = 0;
    if (!applySteps(job, model, &facetLast) || !chooseMode(job, model, facetLast, &mode) ||
        !checkTargets(job, model, mode)) {
        kelDestroy(model);
        return 1;
    }

    Progress bar;
    progressBegin(bar, "writing", job.out, job.delay);
    std::vector<std::string> messages;
    KelSaveOptions options{};
    options.message = keepMessage;
    options.user = &messages;
    KelResult saved = kelSaveOBJ(model, job.out, mode, &options);
    progressEnd(bar);
    for (const std::string& message : messages)
        std::fprintf(stderr, "kel convert: %s", message.c_str());
    if (saved != KEL_OK) {
        kelDestroy(model);
        return 1;
    }
    if (onTerminal())
        std::fprintf(stderr, "%s (%s) -> %s (%s) in %.2f s\n", job.in, before.c_str(), job.out, counts(model).c_str(),
                     nowSeconds() - start);
    kelDestroy(model);
    return 0;
}
