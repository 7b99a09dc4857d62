// Reading speed of kelLoadOBJ, reading the file (the default) and mapping
// it (KEL_LOAD_MAP, as the kel command reads), beside tinyobjloader's
// ObjReader (with triangulation) and beside two floors of the machine, on
// meshes generated at run time or on OBJ files given by name:
//   vtn-tri   a grid of triangles with v, vt and vn lines and "f a/b/c"
//             corners whose three indices differ
//   pos-tri   a larger grid of triangles with positions only
// Every read is a whole process of its own (this program again, in child
// mode), pinned to one core, two cores or every core the program may use,
// so that its time includes start, reading, freeing and exit, and its peak
// memory is its own. Within a round the readers run back to back at each
// core set, in alternating order; each figure is the median over the rounds,
// and each reader's ratio against tinyobjloader is the median of the ratios
// of the same round. The last lines give kel's one-core ratios against
// tinyobjloader for every input, read and mapped, and the anonymous
// memory kel's reads take, beside the model's arrays, on every core and on
// one core, its time per face
// corner on one core, and the bytes of its record of the faces of more than
// three corners beside its arrays. The floors:
//   read+memchr   read() through a 1 MiB buffer, memchr for every line end,
//                 on one thread
//   mmap+memchr   the file mapped, cut into chunks at line starts, line ends
//                 counted by as many threads as the core set has
//
// Each row also gives the reader's time over the read+memchr floor's in the
// same round at the same core set: the distance to the machine's limit.
//
//   bench_reader [--dir DIR] [--obj FILE]... [--cores SETS]
//                [VTN_TRIANGLES [POSITION_TRIANGLES [ROUNDS]]]
//   defaults:     1000000        10000000             3
// With --obj (once per file) the named files are read as they are, in
// place of the generated grids, and the triangle counts are not used.
// --cores names the core sets to measure, a comma-separated list of "1",
// "2" and "all" (default: all three). Generated inputs go to a fresh folder
// under DIR (default: the system's temporary folder), removed at the end.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include "kel.h"
#include "read/chunks.h"
#include "read/file_text.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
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

using namespace kelcore;

using namespace kelread;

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
        used = size_t(
            std::to_chars(buffer.data() + used, buffer.data() + buffer.size(), value, std::chars_format::fixed, 6).ptr -
            buffer.data());
    }
};

// An n by n grid of quads (2 n^2 triangles) on a gently curved sheet.
// Texture and normal indices of a corner differ from its vertex index.
void writeGrid(const std::string& path, uint64_t triangles, bool vtn)
{
    const uint64_t n = std::max<uint64_t>(1, uint64_t(std::ceil(std::sqrt(double(triangles) / 2.0))));
    const uint64_t side = n + 1;
    const uint64_t vertices = side * side;
    const uint64_t texcoords = vertices;
    const uint64_t normals = vertices / 2 + 1;

    Writer out;
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) {
        std::perror(path.c_str());
        std::exit(1);
    }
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
            out.text("f");
            corner(a), corner(b), corner(c);
            out.text("\nf");
            corner(a), corner(c), corner(d);
            out.text("\n");
        }
    out.flush();
    if (std::fclose(out.file) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// ---- the child: one read in a process of its own ---------------------------------

// What a child reports to the parent on descriptor 3.
struct Report {
    uint64_t count = 0;     // triangles, or line ends for the floors
    uint64_t arrays = 0;    // bytes of the model's own arrays (kel only)
    uint64_t anonPeak = 0;  // anonymous bytes at the sampled peak, over those before the read
    uint64_t corners = 0;   // corners of the faces as the file wrote them (kel only)
    uint64_t polygons = 0;  // faces of more than three corners (kel only)
    uint64_t record = 0;    // bytes of the model's record of them, beside its arrays (kel only)
};
constexpr int REPORT_FD = 3;

// Anonymous (not file-backed) resident bytes of this process: mapped file
// pages count in the resident size but are the page cache's, not the read's.
uint64_t anonymousBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0, shared = 0;
    statm >> size >> resident >> shared;
    return (resident - std::min(resident, shared)) * uint64_t(sysconf(_SC_PAGESIZE));
}

// Samples anonymousBytes every millisecond while it lives (only in the
// untimed memory runs: it would take a core of its own from a timed one).
class MemorySampler {
public:
    explicit MemorySampler(bool on) : base_(anonymousBytes())
    {
        if (on)
            thread_ = std::thread([this] {
                while (!stop_.load()) {
                    note();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
    }
    uint64_t finish()
    {
        note();
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        return peak_.load() - std::min(peak_.load(), base_);
    }

private:
    void note()
    {
        const uint64_t now = anonymousBytes();
        uint64_t seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
    }
    uint64_t base_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> peak_{0};
    std::thread thread_;
};

Report readKel(const char* path, uint32_t flags, MemorySampler& sampler)
{
    Report report;
    KelLoadOptions options{};
    options.flags = flags;
    KelModel* model = nullptr;
    if (kelLoadOBJ(path, &options, &model) != KEL_OK)
        std::exit(1);
    report.anonPeak = sampler.finish();
    report.count = model->trianglecount;
    uint64_t bytes = sizeof(float) * (3ull * (model->vertexcount + 1));
    if (model->normals)
        bytes += sizeof(float) * 3ull * (model->normalcount + 1);
    if (model->texcoords)
        bytes += sizeof(float) * 2ull * (model->texcoordcount + 1);
    bytes += sizeof(KelTriangle) * uint64_t(model->trianglecount);
    for (KelGroup* group = model->groups; group; group = group->next)
        bytes += sizeof(uint32_t) * uint64_t(group->trianglecount);
    report.arrays = bytes;
    uint64_t inPolygons = 0, polygonCorners = 0;
    for (uint32_t p = 0; p < model->polygoncount; p++) {
        inPolygons += model->polygons[p].cornercount - 2;
        polygonCorners += model->polygons[p].cornercount;
    }
    report.polygons = model->polygoncount;
    report.corners = 3 * (model->trianglecount - inPolygons) + polygonCorners;
    report.record = sizeof(KelPolygon) * uint64_t(model->polygoncount) +
                    (model->polygoncorners ? sizeof(uint32_t) * polygonCorners : 0);
    kelDestroy(model);
    return report;
}

Report readTinyobj(const char* path, MemorySampler& sampler)
{
    Report report;
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path, config)) {
        std::fprintf(stderr, "tinyobjloader failed on %s\n", path);
        std::exit(1);
    }
    report.anonPeak = sampler.finish();
    for (const auto& shape : reader.GetShapes())
        report.count += shape.mesh.num_face_vertices.size();
    return report;
}

Report readAndMemchr(const char* path, MemorySampler& sampler)
{
    Report report;
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        std::perror(path);
        std::exit(1);
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        const char* at = buffer.data();
        const char* end = at + got;
        while ((at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at))))) {
            report.count++;
            at++;
        }
    }
    close(fd);
    report.anonPeak = sampler.finish();
    return report;
}

struct LineCount {
    const KelText* text;
    const KelChunks* chunks;
    std::vector<uint64_t> counts;
};

void countLines(void* context, size_t task, uint32_t)
{
    LineCount* job = static_cast<LineCount*>(context);
    const char* at = job->text->data + job->chunks->starts[task];
    const char* end = job->text->data + job->chunks->starts[task + 1];
    uint64_t count = 0;
    while ((at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at))))) {
        count++;
        at++;
    }
    job->counts[task] = count;
}

Report mmapAndMemchr(const char* path, MemorySampler& sampler)
{
    Report report;
    const int fd = open(path, O_RDONLY);
    struct stat status;
    void* mapped = MAP_FAILED;
    if (fd >= 0 && fstat(fd, &status) == 0 && status.st_size > 0)
        mapped = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror(path);
        std::exit(1);
    }
    close(fd);
    const KelText text{static_cast<const char*>(mapped), size_t(status.st_size), nullptr, 0};
    const uint32_t threads = kelDefaultThreadCount();
    KelChunks chunks = kelChunkStarts(text.data, text.size, std::max<size_t>(1 << 20, text.size / (8 * threads)));
    LineCount job{&text, &chunks, std::vector<uint64_t>(chunks.count)};
    kelParallelFor(chunks.count, threads, countLines, &job);
    for (uint64_t count : job.counts)
        report.count += count;
    report.anonPeak = sampler.finish();
    kelFreeChunks(&chunks);
    munmap(mapped, text.size);
    return report;
}

enum ReaderId { KEL, KEL_MAPPED, TINYOBJ, READ_MEMCHR, MMAP_MEMCHR, READER_COUNT };
const char* const READER_NAMES[READER_COUNT] = {"kel", "kel mapped", "tinyobjloader", "read+memchr", "mmap+memchr"};
// The two ways kel reads a file, with their flags.
constexpr ReaderId KEL_WAYS[] = {KEL, KEL_MAPPED};

int childMain(const char* reader, const char* path, bool sampleMemory)
{
    MemorySampler sampler(sampleMemory);
    Report report;
    if (!std::strcmp(reader, READER_NAMES[KEL]))
        report = readKel(path, 0, sampler);
    else if (!std::strcmp(reader, READER_NAMES[KEL_MAPPED]))
        report = readKel(path, KEL_LOAD_MAP, sampler);
    else if (!std::strcmp(reader, READER_NAMES[TINYOBJ]))
        report = readTinyobj(path, sampler);
    else if (!std::strcmp(reader, READER_NAMES[READ_MEMCHR]))
        report = readAndMemchr(path, sampler);
    else
        report = mmapAndMemchr(path, sampler);
    if (write(REPORT_FD, &report, sizeof report) != ssize_t(sizeof report))
        return 1;
    return 0;
}

// ---- the parent: pinned whole-process runs -----------------------------------------

struct Run {
    double seconds = 0;
    long peakKiB = 0;  // the child's peak resident memory, mapped file pages included
    Report report;
};

// Runs this program in child mode on the processors of `cpus` and waits.
Run runChild(const std::vector<int>& cpus, ReaderId reader, const std::string& path, bool sampleMemory)
{
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus)
            CPU_SET(cpu, &set);
        close(fds[0]);
        if (sched_setaffinity(0, sizeof set, &set) != 0 || dup2(fds[1], REPORT_FD) < 0)
            std::_Exit(1);
        execl("/proc/self/exe", "bench_reader", "--child", READER_NAMES[reader], path.c_str(),
              sampleMemory ? "memory" : "time", (char*)nullptr);
        std::_Exit(127);
    }
    close(fds[1]);
    Run run;
    const bool got = read(fds[0], &run.report, sizeof run.report) == ssize_t(sizeof run.report);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the %s read of %s failed\n", READER_NAMES[reader], path.c_str());
        std::exit(1);
    }
    run.peakKiB = usage.ru_maxrss;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct CoreSet {
    std::string name;
    std::vector<int> cpus;
};

struct Input {
    std::string name;
    bool vtn;
    uint64_t triangles;
    std::string path;
    bool generated;
    double megabytes = 0;
};

std::string cpuList(const std::vector<int>& cpus)
{
    std::string list;
    for (size_t i = 0; i < cpus.size(); i++) {
        // Runs of neighbours as a range, as taskset writes them.
        size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1)
            j++;
        list += (list.empty() ? "" : ",") + std::to_string(cpus[i]);
        if (j > i)
            list += "-" + std::to_string(cpus[j]);
        i = j;
    }
    return list;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && !std::strcmp(argv[1], "--child"))
        return childMain(argv[2], argv[3], !std::strcmp(argv[4], "memory"));

    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
    std::string base = std::filesystem::temp_directory_path().string();
    std::vector<const char*> numbers;
    std::vector<std::string> files;
    std::string sets = "1,2,all";
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            base = argv[++i];
        else if (!std::strcmp(argv[i], "--obj") && i + 1 < argc)
            files.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--cores") && i + 1 < argc)
            sets = argv[++i];
        else
            numbers.push_back(argv[i]);
    }
    auto wanted = [&](const char* set) {
        return ("," + sets + ",").find(std::string(",") + set + ",") != std::string::npos;
    };
    const uint64_t vtnTriangles = numbers.size() > 0 ? std::strtoull(numbers[0], nullptr, 10) : 1000000;
    const uint64_t positionTriangles = numbers.size() > 1 ? std::strtoull(numbers[1], nullptr, 10) : 10000000;
    const int rounds = numbers.size() > 2 ? std::max(1, std::atoi(numbers[2])) : 3;

    // The core sets: the first allowed processor, the first two, all of them.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    std::vector<CoreSet> coreSets;
    if (wanted("1"))
        coreSets.push_back({"1", {cpus[0]}});
    if (cpus.size() > 2 && wanted("2"))
        coreSets.push_back({"2", {cpus[0], cpus[1]}});
    if (cpus.size() > 1 && wanted("all"))
        coreSets.push_back({std::to_string(cpus.size()), cpus});
    if (coreSets.empty()) {
        std::fprintf(stderr, "--cores %s: none of the sets 1, 2 and all\n", sets.c_str());
        return 2;
    }

    std::string scratch = base + "/kel-bench-XXXXXX";
    std::vector<Input> inputs;
    if (files.empty()) {
        if (!mkdtemp(scratch.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        inputs = {
            {"vtn-tri", true, vtnTriangles, scratch + "/vtn-tri.obj", true},
            {"pos-tri", false, positionTriangles, scratch + "/pos-tri.obj", true},
        };
        for (Input& input : inputs)
            writeGrid(input.path, input.triangles, input.vtn);
    }
    for (const std::string& file : files) {
        std::string name = std::filesystem::path(file).stem().string();
        name.resize(std::min<size_t>(name.size(), 8));  // the table's column
        inputs.push_back({name, false, 0, file, false});
    }
    for (Input& input : inputs)
        input.megabytes = double(std::filesystem::file_size(input.path)) / 1e6;

    int status = 0;
    // kel's one-core ratios per input, read and mapped, -1 when not measured.
    std::vector<double> oneCore, oneCoreMapped;
    std::printf("%-8s %7s %-6s %-14s %9s %9s %10s %9s %8s\n", "input", "MB", "cores", "reader", "seconds", "MB/s",
                "x tinyobj", "peak MiB", "x floor");
    for (Input& input : inputs) {
        // A first read of every kind brings the file into the page cache,
        // and measures memory with the sampler (untimed).
        Run memory[READER_COUNT];
        for (int reader = 0; reader < READER_COUNT; reader++)
            memory[reader] = runChild(cpus, ReaderId(reader), input.path, true);
        // kel once more on one core, where it reads in one pass.
        Run oneCoreMemory[2];
        for (int mapped = 0; mapped < 2; mapped++)
            oneCoreMemory[mapped] = runChild({cpus[0]}, KEL_WAYS[mapped], input.path, true);
        for (ReaderId way : KEL_WAYS)
            if (memory[way].report.count != memory[TINYOBJ].report.count) {
                std::printf("%s: triangle counts differ: %s %llu, tinyobjloader %llu\n", input.name.c_str(),
                            READER_NAMES[way], (unsigned long long)memory[way].report.count,
                            (unsigned long long)memory[TINYOBJ].report.count);
                status = 1;
            }

        std::vector<double> kelMedian[2] = {std::vector<double>(coreSets.size()), std::vector<double>(coreSets.size())};
        double floorMedian = 0;
        oneCore.push_back(-1);
        oneCoreMapped.push_back(-1);
        for (size_t c = 0; c < coreSets.size(); c++) {
            std::vector<double> seconds[READER_COUNT], ratio[READER_COUNT], overFloor[READER_COUNT];
            std::vector<long> peaks[READER_COUNT];
            for (int round = 0; round < rounds; round++) {
                Run runs[READER_COUNT];
                for (int i = 0; i < READER_COUNT; i++) {
                    // Alternate the order from round to round.
                    const int reader = round % 2 ? READER_COUNT - 1 - i : i;
                    runs[reader] = runChild(coreSets[c].cpus, ReaderId(reader), input.path, false);
                }
                for (int reader = 0; reader < READER_COUNT; reader++) {
                    seconds[reader].push_back(runs[reader].seconds);
                    ratio[reader].push_back(runs[TINYOBJ].seconds / runs[reader].seconds);
                    overFloor[reader].push_back(runs[reader].seconds / runs[READ_MEMCHR].seconds);
                    peaks[reader].push_back(runs[reader].peakKiB);
                }
            }
            for (int reader = 0; reader < READER_COUNT; reader++) {
                const double s = median(seconds[reader]);
                if (reader == KEL || reader == KEL_MAPPED)
                    kelMedian[reader == KEL_MAPPED][c] = s;
                if (reader == KEL && coreSets[c].cpus.size() == 1)
                    oneCore.back() = median(ratio[reader]);
                if (reader == KEL_MAPPED && coreSets[c].cpus.size() == 1)
                    oneCoreMapped.back() = median(ratio[reader]);
                if (reader == READ_MEMCHR && c == 0)
                    floorMedian = s;
                std::printf("%-8s %7.1f %-6s %-14s %9.3f %9.1f %10.2f %9.1f %8.2f\n", input.name.c_str(),
                            input.megabytes, coreSets[c].name.c_str(), READER_NAMES[reader], s, input.megabytes / s,
                            median(ratio[reader]),
                            double(*std::max_element(peaks[reader].begin(), peaks[reader].end())) / 1024.0,
                            median(overFloor[reader]));
            }
        }
        for (int mapped = 0; mapped < 2 && coreSets[0].cpus.size() == 1; mapped++) {
            const std::vector<double>& times = kelMedian[mapped];
            std::printf("%-8s %s beside its one-core time:", input.name.c_str(), READER_NAMES[KEL_WAYS[mapped]]);
            for (size_t c = 1; c < coreSets.size(); c++)
                std::printf(" %s cores %.2fx (%.2fx per core);", coreSets[c].name.c_str(), times[0] / times[c],
                            times[0] / times[c] / double(coreSets[c].cpus.size()));
            std::printf(" at one core read+memchr is %.1fx faster\n", times[0] / floorMedian);
        }
        const Report& kelRead = memory[KEL].report;
        std::printf("%-8s faces: %llu corners, %llu of more than three corners; their record %.1f MiB = %.2f%% of"
                    " the arrays%s\n",
                    input.name.c_str(), (unsigned long long)kelRead.corners, (unsigned long long)kelRead.polygons,
                    double(kelRead.record) / 1048576.0, 100.0 * double(kelRead.record) / double(kelRead.arrays),
                    coreSets[0].cpus.size() == 1 ? "" : " (no one-core time)");
        if (coreSets[0].cpus.size() == 1)
            std::printf("%-8s kel on one core: %.2f ns per corner, mapped %.2f\n", input.name.c_str(),
                        1e9 * kelMedian[0][0] / double(kelRead.corners),
                        1e9 * kelMedian[1][0] / double(kelRead.corners));
        for (int mapped = 0; mapped < 2; mapped++)
            for (const Run* run : {&memory[KEL_WAYS[mapped]], &oneCoreMemory[mapped]})
                std::printf("%-8s %s memory on %s: anonymous peak %.1f MiB = %.2fx its arrays of %.1f MiB"
                            " (tinyobjloader %.1f MiB)\n",
                            input.name.c_str(), READER_NAMES[KEL_WAYS[mapped]],
                            run == &memory[KEL_WAYS[mapped]] ? "every core" : "one core",
                            double(run->report.anonPeak) / 1048576.0,
                            double(run->report.anonPeak) / double(run->report.arrays),
                            double(run->report.arrays) / 1048576.0,
                            double(memory[TINYOBJ].report.anonPeak) / 1048576.0);
        if (input.generated)
            std::filesystem::remove(input.path);
    }
    if (files.empty())
        std::filesystem::remove_all(scratch);
    for (size_t i = 0; i < inputs.size(); i++)
        if (oneCore[i] >= 0)
            std::printf("%-8s one core: kel %.2fx tinyobjloader, kel mapped %.2fx\n", inputs[i].name.c_str(),
                        oneCore[i], oneCoreMapped[i]);
    std::printf("seconds: median whole-process time; x tinyobj: median of tinyobjloader's time over the reader's"
                " in the same round; peak MiB: peak resident size, mapped file pages included; x floor: median of"
                " the reader's time over read+memchr's (one thread) in the same round and core set\n");
    std::printf("cores: 1 = cpu %d, 2 = cpus %s, %zu = cpus %s (taskset -c lists)\n", cpus[0],
                cpus.size() > 2 ? cpuList({cpus[0], cpus[1]}).c_str() : "-", cpus.size(), cpuList(cpus).c_str());
    return status;
}
