// Hand-built models and scratch directories for the output tests.
#include "fixture.h"

#include "internal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Read by LeakSanitizer when it is about to check for leaks.
volatile int leakCheckOff = 0;

// Builds an array whose element 0 is zeroed padding, since indices count from 1; the count leaves
// it out. Fifteen values of width 3 give a count of 5 in 18 floats, with element 1 at array[3].
// The caller owns the array.
float* vectorArray(std::initializer_list<float> values, size_t width, uint32_t* count)
{
    *count = uint32_t(values.size() / width);
    float* array = static_cast<float*>(std::calloc(values.size() + width, sizeof(float)));
    std::memcpy(array + width, values.begin(), values.size() * sizeof(float));
    return array;
}

// Reads exactly three floats, so the list must have at least three, and writes four.
void setColor(float* into, std::initializer_list<float> rgb)
{
    std::memcpy(into, rgb.begin(), 3 * sizeof(float));
    into[3] = 1.0f;
}

}  // namespace

KelModel* fixtureEmptyModel()
{
    // Zeroed memory makes each pointer null and each count 0, which the free and realloc calls of
    // the functions below rely on at first use.
    KelModel* model = static_cast<KelModel*>(std::calloc(1, sizeof(KelModel)));
    model->path = strdup("fixture.obj");
    model->vertices = static_cast<float*>(std::calloc(3, sizeof(float)));
    return model;
}

void fixtureSetVertices(KelModel* model, std::initializer_list<float> xyz)
{
    // Freeing null does nothing, so this serves the first call as well as a replacement. The same
    // holds for the other three setters.
    std::free(model->vertices);
    model->vertices = vectorArray(xyz, 3, &model->vertexcount);
}

void fixtureSetNormals(KelModel* model, std::initializer_list<float> xyz)
{
    std::free(model->normals);
    model->normals = vectorArray(xyz, 3, &model->normalcount);
}

void fixtureSetTexcoords(KelModel* model, std::initializer_list<float> uv)
{
    // Two floats per element here, three in the other arrays.
    std::free(model->texcoords);
    model->texcoords = vectorArray(uv, 2, &model->texcoordcount);
}

void fixtureSetFacetNormals(KelModel* model, std::initializer_list<float> xyz)
{
    std::free(model->facetnorms);
    model->facetnorms = vectorArray(xyz, 3, &model->facetnormcount);
}

uint32_t fixtureAddTriangle(KelModel* model, KelTriangle triangle)
{
    // The old count is the new triangle's index. Groups list triangles by this 0-based index,
    // unlike the 1-based vertex data.
    const uint32_t index = model->trianglecount++;
    model->triangles = static_cast<KelTriangle*>(
        std::realloc(model->triangles, model->trianglecount * sizeof(KelTriangle)));
    model->triangles[index] = triangle;
    return index;
}

void fixtureAddMaterial(KelModel* model, const char* name, std::initializer_list<float> ambient,
                        std::initializer_list<float> diffuse, std::initializer_list<float> specular, float shininess)
{
    const uint32_t index = model->materialcount++;
    // The array may move here, so pointers to materials taken before this call no longer hold.
    model->materials = static_cast<KelMaterial*>(
        std::realloc(model->materials, model->materialcount * sizeof(KelMaterial)));
    KelMaterial& material = model->materials[index];
    // realloc leaves the new element's bytes undefined, so it must be initialised before its
    // fields are set; those not set below keep what this gives them.
    kelcore::kelInitMaterial(&material);
    material.name = strdup(name);
    setColor(material.ambient, ambient);
    setColor(material.diffuse, diffuse);
    setColor(material.specular, specular);
    material.shininess = shininess;
}

KelGroup* fixtureAddGroup(KelModel* model, const char* name, std::initializer_list<uint32_t> triangles,
                          uint32_t material)
{
    KelGroup* group = kelAddGroup(model, name);
    // Releases the array the group came with before it is replaced.
    std::free(group->triangles);
    group->trianglecount = uint32_t(triangles.size());
    // The extra byte keeps the size above zero, so that an empty group also gets a real
    // allocation.
    group->triangles = static_cast<uint32_t*>(std::malloc(triangles.size() * sizeof(uint32_t) + 1));
    // An empty list may have a null begin(), which memcpy must not be given.
    if (triangles.size())
        std::memcpy(group->triangles, triangles.begin(), triangles.size() * sizeof(uint32_t));
    group->material = material;
    return group;
}

KelModel* fixtureSampleModel()
{
    KelModel* model = fixtureEmptyModel();
    model->mtllib = strdup("sample.mtl");
    fixtureSetVertices(model,
                       {-0.5f, -0.5f, 0.0f, 0.5f, -0.5f, 0.0f, 0.5f, 0.5f, 0.0f, -0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.75f});
    fixtureSetNormals(model, {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, -0.6f, 0.0f, 0.8f});
    fixtureSetTexcoords(model, {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f, 0.25f});
    fixtureSetFacetNormals(model, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -1.0f, 0.6f, 0.8f, 0.0f});
    // The braces hold the vertex, normal and texture coordinate indices, then the facet normal and
    // the material.
    fixtureAddTriangle(model, {{1, 2, 3}, {4, 1, 2}, {5, 3, 1}, 1, 1});
    fixtureAddTriangle(model, {{1, 3, 4}, {3, 4, 2}, {2, 5, 3}, 2, 1});
    fixtureAddTriangle(model, {{2, 5, 3}, {1, 2, 4}, {4, 1, 2}, 3, 2});

    // The order sets the indices: "default" is 0, "red" 1 and "blue" 2, as the triangles and
    // groups refer to them.
    fixtureAddMaterial(model, "default", {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, {0.0f, 0.0f, 0.0f}, 65.0f);
    fixtureAddMaterial(model, "red", {0.25f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, 128.0f);
    fixtureAddMaterial(model, "blue", {0.0f, 0.0f, 0.125f}, {0.0f, 0.25f, 0.75f}, {0.0f, 0.0f, 0.0f}, 0.0f);

    // Each group goes to the head of the list, so adding them in this order leaves "top" first and
    // "default" last.
    fixtureAddGroup(model, "default", {}, 0);
    fixtureAddGroup(model, "side", {2}, 2);
    fixtureAddGroup(model, "top", {0, 1}, 1);
    return model;
}

ScratchDir::ScratchDir()
{
    // mkdtemp writes the chosen name over the X's, so it needs a writable string, which then holds
    // the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-output-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    // The overload with an error code does not throw for a file system error, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string fixtureReadFile(const std::string& path)
{
    // When the file cannot be opened nothing is copied, and the result is empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void fixtureWriteFile(const std::string& path, const std::string& content)
{
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

bool fixtureFileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

void fixtureRemoveGroups(KelModel* model)
{
    while (KelGroup* group = model->groups) {
        // The next pointer must be read before its group is freed.
        model->groups = group->next;
        std::free(group->name);
        std::free(group->triangles);
        std::free(group);
    }
    model->groupcount = 0;
}

std::set<std::string> fixtureListDir(const std::string& path)
{
    // A set makes comparisons independent of the order in which the folder lists its entries. A
    // folder that cannot be opened throws.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.insert(entry.path().filename().string());
    return names;
}

// LeakSanitizer finds this hook by its C name and skips its check when it returns non-zero.
extern "C" int __lsan_is_turned_off()
{
    return leakCheckOff;
}

ChildRun fixtureRunInChild(const std::function<void()>& body)
{
    ScratchDir io;
    const std::string out = io.file("out"), err = io.file("err");
    // Text still buffered at the fork would be copied into the child and written a second time
    // from there.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        // Changes only the child's copy, so the parent is still checked for leaks.
        leakCheckOff = 1;
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        // The body may end the process itself, by exit or a signal; the lines after it run only
        // when it returns.
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        // Skips the exit handlers and static destructors inherited from the parent, which are the
        // parent's to run.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by SIGKILL, signal 9, reports 137. The files are read before the scratch
    // directory goes.
    return ChildRun{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), fixtureReadFile(out),
                    fixtureReadFile(err)};
}

void fixtureRemoveMaterials(KelModel* model)
{
    kelcore::kelReleaseMaterials(model);
}

std::string fixtureRunCommand(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        // Appends by length, so zero bytes in the output are kept. If the pipe cannot be opened
        // the result is empty.
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        // Waits for the command to end, so the next one can use the files it wrote.
        pclose(pipe);
    }
    return output;
}
