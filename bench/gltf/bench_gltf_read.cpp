// Reading glTF as whole processes: kelLoadGLTF (reading the file, and
// mapping it with KEL_LOAD_MAP as the command does, on every core and on
// one thread) beside tinygltf
// (LoadBinaryFromFile, then every attribute copied out into arrays of its
// own, as a program that keeps the mesh does) and `assimp info`, each run
// in a fresh process on the same GLB, timed in rounds (alternating, so
// that all meet the same machine), with the process's peak anonymous
// memory sampled in one more, untimed round; then `kel convert x.glb
// x.obj` beside `assimp export`. Prints one table per file with each
// reader's median time, its ratio to kel's and its peak anonymous memory,
// beside kel's bound: the GLB's size plus the model's arrays.
//
//   bench_gltf_read KEL [--rounds N] FILE.glb...
//
// The process runs itself (--load kel|kel-map|kel-map-1|tinygltf FILE) for the
// libraries' reads.
#include "kel.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "whole_process.h"

using kelbench::anonymousBytes;
using kelbench::median;
using kelbench::Run;
using kelbench::runOnce;

namespace {

constexpr double MIB = 1024.0 * 1024.0;

bool onPath(const std::string& program)
{
    return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

uint64_t fileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// The child's reads. Each prints what it read, so that nothing is left out.
int loadKel(const char* path, bool map, uint32_t threads)
{
    KelLoadOptions options{};
    options.flags = map ? KEL_LOAD_MAP : 0;
    options.threads = threads;
    KelModel* model = nullptr;
    if (kelLoadGLTF(path, &options, &model) != KEL_OK)
        return 1;
    std::printf("%u %u\n", model->vertexcount, model->trianglecount);
    kelDestroy(model);
    return 0;
}

int loadTinygltf(const char* path)
{
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*,
                             int, void*) { return true; },
                          nullptr);
    tinygltf::Model gltf;
    std::string error, warning;
    if (!loader.LoadBinaryFromFile(&gltf, &error, &warning, path))
        return 1;
    // Every attribute and index array of every primitive, copied out.
    std::vector<std::vector<unsigned char>> arrays;
    for (const tinygltf::Mesh& mesh : gltf.meshes)
        for (const tinygltf::Primitive& p : mesh.primitives) {
            std::vector<int> accessors;
            for (const auto& attribute : p.attributes)
                accessors.push_back(attribute.second);
            if (p.indices >= 0)
                accessors.push_back(p.indices);
            for (int a : accessors) {
                const tinygltf::Accessor& accessor = gltf.accessors[size_t(a)];
                if (accessor.bufferView < 0)
                    continue;
                const tinygltf::BufferView& view = gltf.bufferViews[size_t(accessor.bufferView)];
                const size_t element = size_t(tinygltf::GetComponentSizeInBytes(uint32_t(accessor.componentType)) *
                                              tinygltf::GetNumComponentsInType(uint32_t(accessor.type)));
                const size_t stride = view.byteStride ? view.byteStride : element;
                const unsigned char* from = gltf.buffers[size_t(view.buffer)].data.data() + view.byteOffset +
                                            accessor.byteOffset;
                std::vector<unsigned char> out(accessor.count * element);
                for (size_t i = 0; i < accessor.count; i++)
                    std::memcpy(out.data() + i * element, from + i * stride, element);
                arrays.push_back(std::move(out));
            }
        }
    size_t bytes = 0;
    for (const auto& a : arrays)
        bytes += a.size();
    std::printf("%zu\n", bytes);
    return 0;
}

// The bytes of the arrays a model read from `path` holds.
uint64_t modelArrayBytes(const std::string& path)
{
    KelModel* model = nullptr;
    if (kelLoadGLTF(path.c_str(), nullptr, &model) != KEL_OK)
        return 0;
    uint64_t bytes = (uint64_t(model->vertexcount) + 1) * 12 + uint64_t(model->trianglecount) * sizeof(KelTriangle);
    if (model->texcoords)
        bytes += (uint64_t(model->texcoordcount) + 1) * 8;
    if (model->normals)
        bytes += (uint64_t(model->normalcount) + 1) * 12;
    if (model->colors)
        bytes += (uint64_t(model->vertexcount) + 1) * 12;
    for (const KelGroup* g = model->groups; g; g = g->next)
        bytes += uint64_t(g->trianglecount) * 4;
    kelDestroy(model);
    return bytes;
}

struct Entry {
    std::string name;
    std::vector<std::string> command;
    std::vector<double> times;
    uint64_t peak = 0;
    bool ok = true;
};

void measure(std::vector<Entry>& entries, int rounds)
{
    for (int r = 0; r < rounds; r++)
        for (Entry& e : entries) {
            const Run run = runOnce(e.command, false);
            e.ok = e.ok && run.ok;
            e.times.push_back(run.seconds);
        }
    for (Entry& e : entries)
        e.peak = runOnce(e.command, true).peak;
}

void print(const std::vector<Entry>& entries, const char* title)
{
    const double kel = median(entries[0].times);
    std::printf("%-24s %10s %10s %12s\n", title, "median s", "vs kel", "peak MiB");
    for (const Entry& e : entries) {
        if (!e.ok) {
            std::printf("%-24s %10s\n", e.name.c_str(), "failed");
            continue;
        }
        const double t = median(e.times);
        std::printf("%-24s %10.4f %9.2fx %12.1f\n", e.name.c_str(), t, t / kel, double(e.peak) / MIB);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--load") == 0)
        return std::strcmp(argv[2], "kel") == 0         ? loadKel(argv[3], false, 0)
               : std::strcmp(argv[2], "kel-map") == 0   ? loadKel(argv[3], true, 0)
               : std::strcmp(argv[2], "kel-map-1") == 0 ? loadKel(argv[3], true, 1)
                                                        : loadTinygltf(argv[3]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_gltf_read KEL [--rounds N] FILE.glb...\n");
        return 2;
    }
    const std::string kelTool = argv[1];
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    int rounds = 5;
    std::vector<std::string> files;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(argv[i]);
    }
    const bool assimp = onPath("assimp");
    const std::string scratch = std::filesystem::temp_directory_path() /
                                ("bench-gltf-read-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    int status = 0;
    for (const std::string& file : files) {
        std::printf("\n%s: %.1f MiB; kel's bound (the GLB and the model's arrays) %.1f MiB\n", file.c_str(),
                    double(fileSize(file)) / MIB, double(fileSize(file) + modelArrayBytes(file)) / MIB);
        std::vector<Entry> reads = {{"kelLoadGLTF", {self, "--load", "kel", file}, {}, 0, true},
                                    {"kelLoadGLTF, mapped", {self, "--load", "kel-map", file}, {}, 0, true},
                                    {"  mapped, one thread", {self, "--load", "kel-map-1", file}, {}, 0, true},
                                    {"tinygltf", {self, "--load", "tinygltf", file}, {}, 0, true}};
        if (assimp)
            reads.push_back({"assimp info", {"assimp", "info", file}, {}, 0, true});
        measure(reads, rounds);
        print(reads, "read");
        const std::string obj = scratch + "/out.obj";
        std::vector<Entry> converts = {{"kel convert -> obj", {kelTool, "convert", file, obj, "--force"}, {}, 0, true}};
        if (assimp)
            converts.push_back(
                {"assimp export -> obj", {"assimp", "export", file, scratch + "/assimp.obj"}, {}, 0, true});
        measure(converts, rounds);
        print(converts, "convert");
        status |= !reads[0].ok || !converts[0].ok;
    }
    std::filesystem::remove_all(scratch);
    return status;
}
