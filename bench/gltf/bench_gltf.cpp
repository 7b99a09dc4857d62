// OBJ -> GLB as whole processes: `kel convert` (which maps the file) and
// `kel convert --no-map` (which reads it whole) beside gltfpack -noq,
// assimp export and obj2gltf (those that are installed), each run in a
// fresh process on the same v/vt/vn file, timed in rounds, with the
// process's peak anonymous memory sampled in one more, untimed round.
// Prints one table with each converter's median time, its ratio to
// kel's, its peak anonymous memory and the size of the GLB it wrote, the
// peak of `kel info` on the same file both ways (the read alone), and
// kel's memory bound both ways: 1.5 times its GLB plus the arrays of the
// model.
//
// Then, where gltfpack is installed, the shipping options beside it in the
// same run, on the file with a textured material (mtllib and usemtl
// naming a map_Kd, so that both keep the texture coordinates): kel
// --quantize and --optimize --quantize beside gltfpack's default,
// --optimize --compress beside gltfpack -cc, each pair's median time, the
// ratio, the GLB's size and, for the files that are not compressed, the
// average cache miss ratio of a 16-entry vertex cache
// (meshopt_analyzeVertexCache) over their triangles.
//
//   bench_gltf KEL [--dir DIR] [--obj FILE] [TRIANGLES [ROUNDS]]
//
// Without --obj it writes a torus of about TRIANGLES triangles (default
// 1000000) into DIR (default a scratch folder): positions and normals on
// an nu x 2nu grid that wraps, texture coordinates on an (nu+1) x (2nu+1)
// grid with its seams doubled, so that the three indices of a corner
// differ as in files from real exporters.
#include "kel.h"

#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

constexpr double PI = 3.14159265358979323846;
constexpr double MIB = 1024.0 * 1024.0;

struct Converter {
    std::string name;
    std::vector<std::string> command;  // with IN and OUT as placeholders
};

std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}

void writeTorus(const std::string& path, uint64_t triangles)
{
    const int nu = std::max(2, int(std::lround(std::sqrt(double(triangles) / 4.0))));
    const int nv = 2 * nu;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(out, "# torus %d x %d\ng torus\n", nu, nv);
    for (int j = 0; j < nv; j++)
        for (int i = 0; i < nu; i++) {
            const double u = 2 * PI * i / nu, v = 2 * PI * j / nv;
            std::fprintf(out, "v %.6f %.6f %.6f\n", (1 + 0.3 * std::cos(u)) * std::cos(v),
                         (1 + 0.3 * std::cos(u)) * std::sin(v), 0.3 * std::sin(u));
        }
    for (int j = 0; j <= nv; j++)
        for (int i = 0; i <= nu; i++)
            std::fprintf(out, "vt %.6f %.6f\n", double(i) / nu, double(j) / nv);
    for (int j = 0; j < nv; j++)
        for (int i = 0; i < nu; i++) {
            const double u = 2 * PI * i / nu, v = 2 * PI * j / nv;
            std::fprintf(out, "vn %.6f %.6f %.6f\n", std::cos(u) * std::cos(v), std::cos(u) * std::sin(v), std::sin(u));
        }
    auto p = [&](int i, int j) { return (j % nv) * nu + (i % nu) + 1; };
    auto t = [&](int i, int j) { return j * (nu + 1) + i + 1; };
    for (int j = 0; j < nv; j++)
        for (int i = 0; i < nu; i++) {
            const int a = p(i, j), b = p(i + 1, j), c = p(i + 1, j + 1), d = p(i, j + 1);
            const int ta = t(i, j), tb = t(i + 1, j), tc = t(i + 1, j + 1), td = t(i, j + 1);
            std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, ta, a, b, tb, b, c, tc, c);
            std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, ta, a, c, tc, c, d, td, d);
        }
    if (std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

bool onPath(const std::string& program)
{
    return std::system(("command -v " + quoted(program) + " >/dev/null 2>&1").c_str()) == 0;
}

uint64_t fileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// A PNG image of 2 x 2 pixels, the texture of the shipping table's material.
const unsigned char TEXTURE_PNG[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
                                     0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02,
                                     0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44,
                                     0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x44, 0x0c, 0x60, 0xf2,
                                     0x3f, 0x00, 0x1b, 0xf2, 0x03, 0xfd, 0xf3, 0xe7, 0x4b, 0xb1, 0x00, 0x00, 0x00,
                                     0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// `obj` with a textured material, as textured.obj in `dir`.
std::string writeTextured(const std::string& dir, const std::string& obj)
{
    const std::string path = dir + "/textured.obj";
    std::ofstream out(path, std::ios::binary);
    out << "mtllib textured.mtl\nusemtl textured\n";
    std::ifstream in(obj, std::ios::binary);
    out << in.rdbuf();
    std::ofstream(dir + "/textured.mtl") << "newmtl textured\nKd 1 1 1\nmap_Kd textured.png\n";
    std::ofstream(dir + "/textured.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(TEXTURE_PNG), sizeof TEXTURE_PNG);
    return out ? path : "";
}

// The average cache miss ratio (16 entries) over the TRIANGLES primitives
// of a GLB file whose indices are not compressed; -1 where it cannot tell.
double glbAcmr(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    if (bytes.size() < 28)
        return -1;
    const uint32_t jsonLength = u32(12);
    if (20 + size_t(jsonLength) + 8 > bytes.size())
        return -1;
    const nlohmann::json gltf = nlohmann::json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
    const size_t bin = 20 + size_t(jsonLength) + 8;
    double misses = 0, triangles = 0;
    for (const auto& mesh : gltf["meshes"])
        for (const auto& p : mesh["primitives"]) {
            if (p.value("mode", 4) != 4)
                continue;
            const auto& a = gltf["accessors"][p["indices"].get<size_t>()];
            const auto& view = gltf["bufferViews"][a["bufferView"].get<size_t>()];
            if (view.contains("extensions"))
                return -1;
            const size_t count = a["count"],
                         at = bin + view.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0));
            const bool wide = a["componentType"] == 5125;
            std::vector<unsigned int> indices(count);
            for (size_t i = 0; i < count; i++) {
                uint16_t s16 = 0;
                if (wide)
                    std::memcpy(&indices[i], &bytes[at + 4 * i], 4);
                else
                    std::memcpy(&s16, &bytes[at + 2 * i], 2), indices[i] = s16;
            }
            const size_t vertices = gltf["accessors"][p["attributes"]["POSITION"].get<size_t>()]["count"];
            const meshopt_VertexCacheStatistics stats = meshopt_analyzeVertexCache(indices.data(), count, vertices, 16,
                                                                                   0, 0);
            misses += stats.acmr * double(count / 3);
            triangles += double(count / 3);
        }
    return triangles > 0 ? misses / triangles : -1;
}

struct Timed {
    bool ok = false;
    double seconds = 0;
    uint64_t bytes = 0;
    double acmr = -1;
};

Timed timeConverter(const std::vector<std::string>& command, const std::string& in, const std::string& out, int rounds)
{
    std::vector<std::string> argv = command;
    for (std::string& a : argv)
        a = a == "IN" ? in : a == "OUT" ? out : a;
    std::vector<double> times;
    Timed timed;
    for (int r = 0; r < rounds; r++) {
        const Run run = runOnce(argv, false);
        if (!run.ok)
            return timed;
        times.push_back(run.seconds);
    }
    timed.ok = true;
    std::sort(times.begin(), times.end());
    timed.seconds = times.size() % 2 ? times[times.size() / 2]
                                     : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    timed.bytes = fileSize(out);
    timed.acmr = glbAcmr(out);
    return timed;
}

// The shipping options beside gltfpack, pair by pair.
void shippingTable(const std::string& kel, const std::string& dir, const std::string& obj, int rounds)
{
    const std::string textured = writeTextured(dir, obj);
    if (textured.empty()) {
        std::printf("shipping table left out: cannot write %s/textured.obj\n", dir.c_str());
        return;
    }
    struct Pair {
        const char* kelName;
        std::vector<std::string> kelCommand;
        const char* peerName;
        std::vector<std::string> peerCommand;
    };
    const std::vector<Pair> pairs = {
        {"kel --quantize",
         {kel, "convert", "--quantize", "IN", "OUT"},
         "gltfpack",
         {"gltfpack", "-i", "IN", "-o", "OUT"}},
        {"kel --optimize --quantize",
         {kel, "convert", "--optimize", "--quantize", "IN", "OUT"},
         "gltfpack",
         {"gltfpack", "-i", "IN", "-o", "OUT"}},
        {"kel --optimize",
         {kel, "convert", "--optimize", "IN", "OUT"},
         "gltfpack -noq",
         {"gltfpack", "-noq", "-i", "IN", "-o", "OUT"}},
        {"kel --optimize --compress",
         {kel, "convert", "--optimize", "--compress", "IN", "OUT"},
         "gltfpack -cc",
         {"gltfpack", "-cc", "-i", "IN", "-o", "OUT"}},
    };
    std::printf("\nshipping options, %s with a textured material, median of %d rounds, whole processes\n",
                textured.c_str(), rounds);
    std::printf("%-27s %8s %8s %7s   %-14s %8s %8s %7s   %8s %9s %8s\n", "kel", "seconds", "MB", "ACMR", "peer",
                "seconds", "MB", "ACMR", "speed", "size", "ACMR");
    for (size_t i = 0; i < pairs.size(); i++) {
        const Pair& pair = pairs[i];
        const Timed k = timeConverter(pair.kelCommand, textured, dir + "/ship-kel-" + std::to_string(i) + ".glb",
                                      rounds);
        const Timed g = timeConverter(pair.peerCommand, textured, dir + "/ship-peer-" + std::to_string(i) + ".glb",
                                      rounds);
        if (!k.ok || !g.ok) {
            std::printf("%-27s failed\n", k.ok ? pair.peerName : pair.kelName);
            continue;
        }
        char acmr[2][16] = {"-", "-"}, ratio[16] = "-";
        if (k.acmr > 0)
            std::snprintf(acmr[0], sizeof acmr[0], "%.3f", k.acmr);
        if (g.acmr > 0)
            std::snprintf(acmr[1], sizeof acmr[1], "%.3f", g.acmr);
        if (k.acmr > 0 && g.acmr > 0)
            std::snprintf(ratio, sizeof ratio, "%+.1f%%", 100 * (k.acmr / g.acmr - 1));
        std::printf("%-27s %8.3f %8.3f %7s   %-14s %8.3f %8.3f %7s   %7.2fx %+8.1f%% %8s\n", pair.kelName, k.seconds,
                    double(k.bytes) / 1e6, acmr[0], pair.peerName, g.seconds, double(g.bytes) / 1e6, acmr[1],
                    g.seconds / k.seconds, 100 * (double(k.bytes) / double(g.bytes) - 1), ratio);
    }
    std::printf("speed: the peer's time over kel's; size and ACMR: kel's over the peer's, less 1\n");
}

// The bytes of the arrays a model read from `path` holds.
uint64_t modelArrayBytes(const std::string& path)
{
    KelModel* model = nullptr;
    if (kelLoadOBJ(path.c_str(), nullptr, &model) != KEL_OK)
        return 0;
    uint64_t bytes = (uint64_t(model->vertexcount) + 1) * 12 + (uint64_t(model->texcoordcount) + 1) * 8 +
                     uint64_t(model->trianglecount) * sizeof(KelTriangle);
    if (model->normals)
        bytes += (uint64_t(model->normalcount) + 1) * 12;
    if (model->colors)
        bytes += (uint64_t(model->vertexcount) + 1) * 12;
    for (const KelGroup* g = model->groups; g; g = g->next)
        bytes += uint64_t(g->trianglecount) * 4;
    kelDestroy(model);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_gltf KEL [--dir DIR] [--obj FILE] [TRIANGLES [ROUNDS]]\n");
        return 2;
    }
    const std::string kel = argv[1];
    std::string dir, obj;
    std::vector<std::string> numbers;
    for (int i = 2; i < argc; i++) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--obj") && i + 1 < argc)
            obj = argv[++i];
        else
            numbers.push_back(argv[i]);
    }
    const uint64_t triangles = numbers.size() > 0 ? std::strtoull(numbers[0].c_str(), nullptr, 10) : 1000000;
    const int rounds = numbers.size() > 1 ? std::atoi(numbers[1].c_str()) : 3;
    const bool scratch = dir.empty();
    if (scratch) {
        char pattern[] = "/tmp/bench-gltf-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
    }
    if (obj.empty()) {
        obj = dir + "/torus.obj";
        writeTorus(obj, triangles);
    }

    // obj2gltf where bench/gltf/run installed it beside this source.
    const std::string obj2gltf = std::string(KEL_BENCH_GLTF_DIR) + "/node_modules/obj2gltf/bin/obj2gltf.js";
    std::vector<Converter> converters = {{"kel convert", {kel, "convert", "IN", "OUT"}},
                                         {"kel --no-map", {kel, "convert", "--no-map", "IN", "OUT"}}};
    constexpr size_t KEL_WAYS = 2;  // the first converters: kel mapped, kel reading
    if (onPath("gltfpack"))
        converters.push_back({"gltfpack -noq", {"gltfpack", "-noq", "-i", "IN", "-o", "OUT"}});
    if (onPath("assimp"))
        converters.push_back({"assimp export", {"assimp", "export", "IN", "OUT", "-fglb2"}});
    if (fileSize(obj2gltf) > 0 && onPath("node"))
        converters.push_back({"obj2gltf", {"node", obj2gltf, "-i", "IN", "-o", "OUT"}});

    std::printf("OBJ -> GLB, %s (%.1f MiB), median of %d rounds, whole processes\n", obj.c_str(),
                double(fileSize(obj)) / MIB, rounds);
    std::printf("%-15s %10s %12s %16s %10s\n", "converter", "seconds", "kel faster", "peak anon MiB", "GLB MiB");
    double kelSeconds = 0;
    uint64_t kelPeak[KEL_WAYS] = {}, kelGlb = 0;
    for (size_t c = 0; c < converters.size(); c++) {
        const std::string out = dir + "/out-" + std::to_string(c) + ".glb";
        std::vector<std::string> command = converters[c].command;
        for (std::string& a : command)
            a = a == "IN" ? obj : a == "OUT" ? out : a;
        std::vector<double> times;
        bool ok = true;
        for (int r = 0; r < rounds && ok; r++) {
            const Run run = runOnce(command, false);
            ok = run.ok;
            times.push_back(run.seconds);
        }
        const Run sampled = ok ? runOnce(command, true) : Run{};
        if (!ok || !sampled.ok) {
            std::printf("%-15s failed\n", converters[c].name.c_str());
            continue;
        }
        const double seconds = median(times);
        if (c == 0) {
            kelSeconds = seconds;
            kelGlb = fileSize(out);
        }
        if (c < KEL_WAYS)
            kelPeak[c] = sampled.peak;
        std::printf("%-15s %10.3f %11.2fx %16.1f %10.1f\n", converters[c].name.c_str(), seconds, seconds / kelSeconds,
                    double(sampled.peak) / MIB, double(fileSize(out)) / MIB);
    }
    // The read alone, for what of kel's peak the reader takes.
    const Run reading = runOnce({kel, "info", obj}, true);
    if (reading.ok)
        std::printf("%-15s %10s %12s %16.1f\n", "kel info", "", "", double(reading.peak) / MIB);
    const Run copying = runOnce({kel, "info", "--no-map", obj}, true);
    if (copying.ok)
        std::printf("%-15s %10s %12s %16.1f\n", "info --no-map", "", "", double(copying.peak) / MIB);
    const uint64_t arrays = modelArrayBytes(obj);
    const double bound = 1.5 * double(kelGlb) + double(arrays);
    for (size_t c = 0; c < KEL_WAYS; c++)
        std::printf("%s memory: peak %.1f MiB, bound 1.5 x GLB (%.1f MiB) + model arrays (%.1f MiB) = %.1f MiB: %s\n",
                    converters[c].name.c_str(), double(kelPeak[c]) / MIB, double(kelGlb) / MIB, double(arrays) / MIB,
                    bound / MIB, double(kelPeak[c]) <= bound ? "within" : "OVER");
    if (onPath("gltfpack"))
        shippingTable(kel, dir, obj, rounds);
    if (scratch)
        std::filesystem::remove_all(dir);
    return kelSeconds > 0 ? 0 : 1;
}
