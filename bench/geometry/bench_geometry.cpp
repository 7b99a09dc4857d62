// Times kelMergeVertices against meshoptimizer's exact vertex remap on the
// same data, and kelFacetNormals + kelVertexNormals, on generated meshes of
// the given corner counts, and prints how each grows from the first size to
// the last.
//
//     bench_geometry [--cold] [corners...]      default: 1000000 4000000
//     bench_geometry --soup [quads per side...] default: 408 816
//
// --soup times a vertex soup instead: independent quads of two triangles,
// every corner its own vertex, so that each position appears 1.5 times
// (408 and 816 quads per side make 998,784 and 3,995,136 corners). Each size
// runs SOUP_PROCESSES times, each time in a fresh process that merges once
// with the allocator's defaults, as a program that loads a model and merges
// it would; meshoptimizer runs in the same process on the same corners. The
// best and the median of the processes are printed.
//
// Each mesh is a wavy height field of n x n quads, two triangles per quad,
// every triangle carrying its own three corners, so each interior vertex
// appears six times. A second variant moves every copy by less than a
// quarter of epsilon, so that nothing is an exact duplicate and the merge
// has to work through its grid; meshoptimizer merges exact duplicates only
// and is not run on it. Every time is the best of several runs.
//
// Freed memory is kept in the heap (mallopt), so that every size runs on
// memory that is already mapped: glibc otherwise maps blocks above 32 MB
// afresh on every allocation, and first-touch page faults, which are slow on
// some virtual machines, would weigh on the larger sizes only. --cold keeps
// the allocator's defaults.
#include "kel.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr float EPSILON = 1e-5f;
constexpr float ANGLE = 90.0f;
constexpr int RUNS = 5;
constexpr int SOUP_PROCESSES = 5;
// Each quad of the soup covers this much of its grid square, so that no two
// quads share a corner.
constexpr float SOUP_QUAD_SIZE = 0.8f;

struct Mesh {
    std::vector<float> corners;  // 3 floats per corner, corner 1 first
    uint32_t quads;              // per side
};

float height(float x, float z)
{
    return 0.1f * std::sin(7.0f * x) * std::cos(5.0f * z);
}

// About `corners` corners: n x n quads of six corners each.
Mesh makeMesh(size_t corners, bool jitter)
{
    Mesh m;
    m.quads = std::max<uint32_t>(1, (uint32_t)std::lround(std::sqrt((double)corners / 6.0)));
    const uint32_t n = m.quads;
    std::mt19937 random(1);
    std::uniform_real_distribution<float> shake(-EPSILON / 4, EPSILON / 4);
    auto point = [&](uint32_t i, uint32_t j) {
        const float x = 2.0f * (float)i / (float)n - 1.0f;
        const float z = 2.0f * (float)j / (float)n - 1.0f;
        float p[3] = {x, height(x, z), z};
        if (jitter)
            for (float& c : p)
                c += shake(random);
        m.corners.insert(m.corners.end(), p, p + 3);
    };
    m.corners.reserve(18 * (size_t)n * n);
    for (uint32_t i = 0; i < n; i++) {
        for (uint32_t j = 0; j < n; j++) {
            // Counter-clockwise seen from +y.
            point(i, j), point(i, j + 1), point(i + 1, j + 1);
            point(i, j), point(i + 1, j + 1), point(i + 1, j);
        }
    }
    return m;
}

// n x n independent quads on the height field, two triangles each, every
// corner its own vertex: 6 corners and 4 positions per quad.
Mesh makeSoup(uint32_t n)
{
    Mesh m;
    m.quads = n;
    m.corners.reserve(18 * (size_t)n * n);
    const float side = SOUP_QUAD_SIZE * 2.0f / (float)n;
    for (uint32_t i = 0; i < n; i++) {
        for (uint32_t j = 0; j < n; j++) {
            const float x = 2.0f * (float)i / (float)n - 1.0f;
            const float z = 2.0f * (float)j / (float)n - 1.0f;
            const float xs[4] = {x, x, x + side, x + side};
            const float zs[4] = {z, z + side, z + side, z};
            for (int corner : {0, 1, 2, 0, 2, 3}) {
                const float p[3] = {xs[corner], height(xs[corner], zs[corner]), zs[corner]};
                m.corners.insert(m.corners.end(), p, p + 3);
            }
        }
    }
    return m;
}

// A model with these corners as its vertices, one triangle per three, in one
// group; allocated with malloc so that kelDestroy releases it.
KelModel* makeModel(const Mesh& mesh)
{
    const uint32_t vertices = (uint32_t)(mesh.corners.size() / 3);
    KelModel* model = static_cast<KelModel*>(std::calloc(1, sizeof(KelModel)));
    model->vertexcount = vertices;
    model->vertices = static_cast<float*>(std::malloc(3 * ((size_t)vertices + 1) * sizeof(float)));
    std::memcpy(model->vertices + 3, mesh.corners.data(), mesh.corners.size() * sizeof(float));
    model->trianglecount = vertices / 3;
    model->triangles = static_cast<KelTriangle*>(std::calloc(model->trianglecount, sizeof(KelTriangle)));
    for (uint32_t t = 0; t < model->trianglecount; t++)
        for (uint32_t k = 0; k < 3; k++)
            model->triangles[t].vertexidx[k] = 3 * t + k + 1;
    KelGroup* group = static_cast<KelGroup*>(std::calloc(1, sizeof(KelGroup)));
    group->name = static_cast<char*>(std::calloc(8, 1));
    std::strcpy(group->name, "default");
    model->groups = group;
    model->groupcount = 1;
    return model;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Figures {
    size_t corners;
    uint32_t keptKel, keptMeshopt, keptJitter;
    double kelMerge, meshoptRemap, kelJitterMerge, kelNormals;
};

// Best time of kelMergeVertices on fresh copies of the mesh; the last merged
// model is handed back through `merged`.
double timeMerge(const Mesh& mesh, int runs, uint32_t& kept, KelModel** merged)
{
    double best = INFINITY;
    for (int run = 0; run < runs; run++) {
        KelModel* model = makeModel(mesh);
        const auto start = std::chrono::steady_clock::now();
        kelMergeVertices(model, EPSILON);
        best = std::min(best, seconds(start));
        kept = model->vertexcount;
        if (merged && run == runs - 1)
            *merged = model;
        else
            kelDestroy(model);
    }
    return best;
}

Figures measure(size_t corners, int runs)
{
    Figures f{};
    const Mesh mesh = makeMesh(corners, false);
    f.corners = mesh.corners.size() / 3;

    KelModel* merged = nullptr;
    f.kelMerge = timeMerge(mesh, runs, f.keptKel, &merged);

    std::vector<unsigned int> remap(f.corners);
    f.meshoptRemap = INFINITY;
    for (int run = 0; run < runs; run++) {
        const auto start = std::chrono::steady_clock::now();
        f.keptMeshopt = (uint32_t)meshopt_generateVertexRemap(remap.data(), nullptr, f.corners, mesh.corners.data(),
                                                              f.corners, 3 * sizeof(float));
        f.meshoptRemap = std::min(f.meshoptRemap, seconds(start));
    }

    // Normals of the merged (shared-vertex) mesh.
    f.kelNormals = INFINITY;
    for (int run = 0; run < runs; run++) {
        const auto start = std::chrono::steady_clock::now();
        kelFacetNormals(merged);
        kelVertexNormals(merged, ANGLE);
        f.kelNormals = std::min(f.kelNormals, seconds(start));
    }
    kelDestroy(merged);

    const Mesh jittered = makeMesh(corners, true);
    f.kelJitterMerge = timeMerge(jittered, runs, f.keptJitter, nullptr);
    return f;
}

struct SoupFigures {
    size_t corners = 0;
    uint32_t keptKel = 0, keptMeshopt = 0;
    double kelMerge = INFINITY, meshoptRemap = INFINITY;
};

// One soup measurement, in this process: meshoptimizer, then kel, once each.
SoupFigures measureSoup(uint32_t n)
{
    SoupFigures f;
    const Mesh soup = makeSoup(n);
    f.corners = soup.corners.size() / 3;
    std::vector<unsigned int> remap(f.corners);
    auto start = std::chrono::steady_clock::now();
    f.keptMeshopt = (uint32_t)meshopt_generateVertexRemap(remap.data(), nullptr, f.corners, soup.corners.data(),
                                                          f.corners, 3 * sizeof(float));
    f.meshoptRemap = seconds(start);

    KelModel* model = makeModel(soup);
    start = std::chrono::steady_clock::now();
    kelMergeVertices(model, EPSILON);
    f.kelMerge = seconds(start);
    f.keptKel = model->vertexcount;
    kelDestroy(model);
    return f;
}

// Runs `bench_geometry --soup-one n` in a fresh process and reads its one
// line of figures.
bool soupInFreshProcess(const std::string& self, uint32_t n, SoupFigures& f)
{
    const std::string command = "'" + self + "' --soup-one " + std::to_string(n);
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return false;
    const int read = std::fscanf(child, "%zu %u %u %lf %lf", &f.corners, &f.keptKel, &f.keptMeshopt, &f.kelMerge,
                                 &f.meshoptRemap);
    return pclose(child) == 0 && read == 5;
}

int runSoup(const std::vector<size_t>& sides)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::printf("cannot find this program to run it again\n");
        return 1;
    }
    self[length] = '\0';
    std::printf("vertex soup, epsilon %g, %d fresh processes each, allocator defaults, times in ms\n", (double)EPSILON,
                SOUP_PROCESSES);
    std::printf("%10s %9s | %10s %10s %6s | %10s %10s %6s\n", "corners", "vertices", "kel best", "meshopt", "ratio",
                "kel median", "meshopt", "ratio");
    std::vector<SoupFigures> all;
    bool agree = true;
    for (size_t side : sides) {
        std::vector<double> kel, meshopt;
        SoupFigures best;
        for (int run = 0; run < SOUP_PROCESSES; run++) {
            SoupFigures f;
            if (!soupInFreshProcess(self, (uint32_t)side, f)) {
                std::printf("the measuring process failed\n");
                return 1;
            }
            agree = agree && f.keptKel == f.keptMeshopt;
            best.corners = f.corners;
            best.keptKel = f.keptKel;
            best.keptMeshopt = f.keptMeshopt;
            kel.push_back(f.kelMerge);
            meshopt.push_back(f.meshoptRemap);
        }
        std::sort(kel.begin(), kel.end());
        std::sort(meshopt.begin(), meshopt.end());
        best.kelMerge = kel.front();
        best.meshoptRemap = meshopt.front();
        const double kelMedian = kel[kel.size() / 2], meshoptMedian = meshopt[meshopt.size() / 2];
        all.push_back(best);
        std::printf("%10zu %9u | %10.2f %10.2f %6.2f | %10.2f %10.2f %6.2f\n", best.corners, best.keptKel,
                    1e3 * best.kelMerge, 1e3 * best.meshoptRemap, best.kelMerge / best.meshoptRemap, 1e3 * kelMedian,
                    1e3 * meshoptMedian, kelMedian / meshoptMedian);
    }
    if (all.size() >= 2) {
        const SoupFigures& a = all.front();
        const SoupFigures& b = all.back();
        std::printf("growth from %zu to %zu corners (x%.2f), best: kel merge x%.2f, meshopt x%.2f\n", a.corners,
                    b.corners, (double)b.corners / (double)a.corners, b.kelMerge / a.kelMerge,
                    b.meshoptRemap / a.meshoptRemap);
    }
    if (!agree) {
        std::printf("kept vertex counts disagree\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--soup-one") == 0) {
        const SoupFigures f = measureSoup((uint32_t)std::strtoul(argv[2], nullptr, 10));
        std::printf("%zu %u %u %.9f %.9f\n", f.corners, f.keptKel, f.keptMeshopt, f.kelMerge, f.meshoptRemap);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--soup") == 0) {
        std::vector<size_t> sides;
        for (int i = 2; i < argc; i++)
            sides.push_back(std::strtoull(argv[i], nullptr, 10));
        if (sides.empty())
            sides = {408, 816};
        return runSoup(sides);
    }

    std::vector<size_t> sizes;
    bool cold = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--cold") == 0)
            cold = true;
        else
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (!cold) {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    if (sizes.empty())
        sizes = {1000000, 4000000};
    const int runs = sizes.back() < 100000 ? 1 : RUNS;

    std::printf("epsilon %g, angle %g, best of %d runs, times in ms, %s\n", (double)EPSILON, (double)ANGLE, runs,
                cold ? "cold (allocator defaults)" : "warm (freed memory kept mapped)");
    std::printf("%10s %9s | %10s %10s %6s | %10s %9s | %10s\n", "corners", "vertices", "kel merge", "meshopt", "ratio",
                "jittered", "kept", "normals");
    std::vector<Figures> all;
    bool agree = true;
    for (size_t size : sizes) {
        const Figures f = measure(size, runs);
        all.push_back(f);
        agree = agree && f.keptKel == f.keptMeshopt && f.keptJitter == f.keptKel;
        std::printf("%10zu %9u | %10.2f %10.2f %6.2f | %10.2f %9u | %10.2f\n", f.corners, f.keptKel, 1e3 * f.kelMerge,
                    1e3 * f.meshoptRemap, f.kelMerge / f.meshoptRemap, 1e3 * f.kelJitterMerge, f.keptJitter,
                    1e3 * f.kelNormals);
    }
    if (all.size() >= 2) {
        const Figures& a = all.front();
        const Figures& b = all.back();
        std::printf("growth from %zu to %zu corners (x%.2f): kel merge x%.2f, meshopt x%.2f, "
                    "jittered merge x%.2f, normals x%.2f\n",
                    a.corners, b.corners, (double)b.corners / (double)a.corners, b.kelMerge / a.kelMerge,
                    b.meshoptRemap / a.meshoptRemap, b.kelJitterMerge / a.kelJitterMerge, b.kelNormals / a.kelNormals);
    }
    if (!agree) {
        std::printf("kept vertex counts disagree\n");
        return 1;
    }
    return 0;
}
