// Reading speed and peak memory of kelReadOBJ beside tinyobjloader's
// ObjReader (with triangulation), on meshes generated at run time:
//   vtn-tri   a grid of triangles with v, vt and vn lines and "f a/b/c"
//             corners whose three indices differ
//   vtn-quad  the same grid written as quads
//   pos-tri   a larger grid of triangles with positions only
// Each read runs in a child process of its own, so that its peak resident
// memory (ru_maxrss) is its own; the readers alternate within each round
// and the fastest round of each counts.
//
//   bench_reader [VTN_TRIANGLES [POSITION_TRIANGLES [ROUNDS]]]
//   defaults:     1000000        10000000             3
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include "kel.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// ---- input generation ------------------------------------------------------

struct Writer {
    std::FILE* file = nullptr;
    std::vector<char> buffer = std::vector<char>(1 << 20);
    size_t used = 0;

    void flush()
    {
        std::fwrite(buffer.data(), 1, used, file);
        used = 0;
    }
    void reserve(size_t n)
    {
        if (used + n > buffer.size())
            flush();
    }
    void text(const char* s)
    {
        const size_t n = std::strlen(s);
        reserve(n);
        std::memcpy(buffer.data() + used, s, n);
        used += n;
    }
    void number(uint64_t value)
    {
        reserve(24);
        used = size_t(std::to_chars(buffer.data() + used, buffer.data() + buffer.size(), value).ptr - buffer.data());
    }
    void number(float value)
    {
        reserve(32);
        used = size_t(std::to_chars(buffer.data() + used, buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 6).ptr - buffer.data());
    }
};

enum class Kind { VtnTriangles, VtnQuads, PositionTriangles };

// An n by n grid of quads (2 n^2 triangles) on a gently curved sheet.
// Texture and normal indices of a corner differ from its vertex index.
void writeGrid(const std::string& path, uint64_t triangles, Kind kind)
{
    const uint64_t n = std::max<uint64_t>(1, uint64_t(std::ceil(std::sqrt(double(triangles) / 2.0))));
    const uint64_t side = n + 1;
    const uint64_t vertices = side * side;
    const bool vtn = kind != Kind::PositionTriangles;
    const uint64_t texcoords = vertices;
    const uint64_t normals = vertices / 2 + 1;

    Writer out;
    out.file = std::fopen(path.c_str(), "wb");
    out.text("# generated grid\n");
    for (uint64_t y = 0; y < side; y++)
        for (uint64_t x = 0; x < side; x++) {
            const float fx = float(x) / float(n), fy = float(y) / float(n);
            out.text("v ");
            out.number(fx);
            out.text(" ");
            out.number(fy);
            out.text(" ");
            out.number(0.1f * std::sin(6.0f * fx) * std::cos(5.0f * fy));
            out.text("\n");
        }
    if (vtn) {
        for (uint64_t i = 0; i < texcoords; i++) {
            out.text("vt ");
            out.number(float(i % side) / float(n));
            out.text(" ");
            out.number(float(i / side) / float(n));
            out.text("\n");
        }
        for (uint64_t i = 0; i < normals; i++) {
            const float a = float(i) * 0.001f;
            out.text("vn ");
            out.number(0.1f * std::sin(a));
            out.text(" ");
            out.number(0.1f * std::cos(a));
            out.text(" 0.990000\n");
        }
    }
    auto corner = [&](uint64_t v) {
        out.text(" ");
        out.number(v + 1);
        if (vtn) {
            out.text("/");
            out.number((v * 7 + 3) % texcoords + 1);
            out.text("/");
            out.number((v * 13 + 5) % normals + 1);
        }
    };
    out.text("g grid\n");
    for (uint64_t y = 0; y < n; y++)
        for (uint64_t x = 0; x < n; x++) {
            const uint64_t a = y * side + x, b = a + 1, c = a + side + 1, d = a + side;
            if (kind == Kind::VtnQuads) {
                out.text("f");
                corner(a), corner(b), corner(c), corner(d);
                out.text("\n");
            } else {
                out.text("f");
                corner(a), corner(b), corner(c);
                out.text("\nf");
                corner(a), corner(c), corner(d);
                out.text("\n");
            }
        }
    out.flush();
    std::fclose(out.file);
}

// ---- measured reads ----------------------------------------------------------

struct Result {
    double seconds = 0;
    uint64_t triangles = 0;
    uint64_t arrays = 0;       // bytes of the model's own arrays (kel only)
    long peakKiB = 0;          // the child's peak resident memory
    long baseKiB = 0;          // its resident memory before reading
};

void readKel(const std::string& path, Result* result)
{
    KelModel* model = kelReadOBJ(path.c_str());
    result->triangles = model->trianglecount;
    uint64_t bytes = sizeof(float) * (3ull * (model->vertexcount + 1));
    if (model->normals)
        bytes += sizeof(float) * 3ull * (model->normalcount + 1);
    if (model->texcoords)
        bytes += sizeof(float) * 2ull * (model->texcoordcount + 1);
    bytes += sizeof(KelTriangle) * uint64_t(model->trianglecount);
    for (KelGroup* group = model->groups; group; group = group->next)
        bytes += sizeof(uint32_t) * uint64_t(group->trianglecount);
    result->arrays = bytes;
    kelDestroy(model);
}

void readTinyobj(const std::string& path, Result* result)
{
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path, config)) {
        std::fprintf(stderr, "tinyobjloader failed on %s\n", path.c_str());
        std::_Exit(1);
    }
    uint64_t triangles = 0;
    for (const auto& shape : reader.GetShapes())
        triangles += shape.mesh.num_face_vertices.size();
    result->triangles = triangles;
}

long residentKiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs one read in a child process and collects its time and peak memory.
Result measure(bool kel, const std::string& path)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        std::exit(1);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        Result result;
        result.baseKiB = residentKiB();
        const auto start = std::chrono::steady_clock::now();
        if (kel)
            readKel(path, &result);
        else
            readTinyobj(path, &result);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (write(pipeFds[1], &result, sizeof result) != ssize_t(sizeof result))
            std::_Exit(1);
        std::_Exit(0);
    }
    close(pipeFds[1]);
    Result result;
    const bool got = read(pipeFds[0], &result, sizeof result) == ssize_t(sizeof result);
    close(pipeFds[0]);
    int status = 0;
    rusage usage;
    wait4(child, &status, 0, &usage);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the %s read of %s failed\n", kel ? "kel" : "tinyobjloader", path.c_str());
        std::exit(1);
    }
    result.peakKiB = usage.ru_maxrss;
    return result;
}

struct Input {
    const char* name;
    Kind kind;
    uint64_t triangles;
    std::string path;
    double megabytes = 0;
    Result best[2];  // kel, tinyobjloader
};

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t vtnTriangles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const uint64_t positionTriangles = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    std::string scratch = (std::filesystem::temp_directory_path() / "kel-bench-XXXXXX").string();
    if (!mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<Input> inputs = {
        {"vtn-tri", Kind::VtnTriangles, vtnTriangles, "", 0, {}},
        {"vtn-quad", Kind::VtnQuads, vtnTriangles, "", 0, {}},
        {"pos-tri", Kind::PositionTriangles, positionTriangles, "", 0, {}},
    };
    for (Input& input : inputs) {
        input.path = scratch + "/" + input.name + ".obj";
        writeGrid(input.path, input.triangles, input.kind);
        input.megabytes = double(std::filesystem::file_size(input.path)) / 1e6;
    }

    int status = 0;
    for (Input& input : inputs) {
        for (int round = 0; round < rounds; round++)
            for (int reader = 0; reader < 2; reader++) {
                // Alternate which reader goes first from round to round.
                const int which = (round % 2) ? 1 - reader : reader;
                const Result r = measure(which == 0, input.path);
                Result& best = input.best[which];
                if (best.seconds == 0 || r.seconds < best.seconds)
                    best = r;
            }
        std::filesystem::remove(input.path);
    }
    std::filesystem::remove_all(scratch);

    std::printf("%-9s %9s  %-13s %9s %11s %10s %10s\n", "input", "MB", "reader", "MB/s", "Mtri/s", "peak MiB",
                "/arrays");
    for (const Input& input : inputs) {
        for (int which = 0; which < 2; which++) {
            const Result& r = input.best[which];
            const double peak = double(r.peakKiB) / 1024.0;
            std::printf("%-9s %9.1f  %-13s %9.1f %11.2f %10.1f", input.name, input.megabytes,
                        which == 0 ? "kel" : "tinyobjloader", input.megabytes / r.seconds,
                        double(r.triangles) / r.seconds / 1e6, peak);
            if (which == 0)
                std::printf(" %10.2f", double(r.peakKiB) * 1024.0 / double(input.best[0].arrays));
            std::printf("\n");
        }
        const Result& k = input.best[0];
        const Result& t = input.best[1];
        std::printf("%-9s kel/tinyobjloader: speed %.2fx, peak memory %.2fx; kel peak %.1f MiB over a %.1f MiB base, "
                    "arrays %.1f MiB\n",
                    input.name, t.seconds / k.seconds, double(k.peakKiB) / double(t.peakKiB),
                    double(k.peakKiB - k.baseKiB) / 1024.0, double(k.baseKiB) / 1024.0,
                    double(k.arrays) / 1048576.0);
        if (k.triangles != t.triangles) {
            std::printf("%-9s triangle counts differ: kel %llu, tinyobjloader %llu\n", input.name,
                        (unsigned long long)k.triangles, (unsigned long long)t.triangles);
            status = 1;
        }
    }
    return status;
}
