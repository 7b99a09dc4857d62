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
//   bench_gltf KEL [--dir DIR] [--obj FILE] [TRIANGLES [ROUNDS]]
//
// Without --obj it writes a torus of about TRIANGLES triangles (default
// 1000000) into DIR (default a scratch folder): positions and normals on
// an nu x 2nu grid that wraps, texture coordinates on an (nu+1) x (2nu+1)
// grid with its seams doubled, so that the three indices of a corner
// differ as in files from real exporters.
#include "kel.h"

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

// The anonymous resident bytes of process `pid` (RssAnon), 0 once it is gone.
uint64_t anonymousBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::strtoull(line.c_str() + 8, nullptr, 10) * 1024;
    return 0;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    uint64_t peak = 0;
};

// Runs the command in a fresh process with its output thrown away; with
// `sample`, polls its anonymous memory every millisecond.
Run runOnce(const std::vector<std::string>& command, bool sample)
{
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const std::string& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Run run;
    int status = 0;
    for (;;) {
        if (sample)
            run.peak = std::max(run.peak, anonymousBytes(pid));
        const pid_t done = waitpid(pid, &status, sample ? WNOHANG : 0);
        if (done == pid)
            break;
        if (sample)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
    if (scratch)
        std::filesystem::remove_all(dir);
    return kelSeconds > 0 ? 0 : 1;
}
