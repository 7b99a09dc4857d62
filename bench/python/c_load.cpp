// c_load FILE ROUNDS: the C side of the Python benchmark. Loads FILE with
// kelLoadOBJ ROUNDS times in this process (default options: every core)
// and prints the seconds of each load, one per line, and then the triangle
// count, as bench_load.py reads them.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kel.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: c_load FILE ROUNDS\n");
        return 2;
    }
    const int rounds = std::atoi(argv[2]);
    uint32_t triangles = 0;
    for (int i = 0; i < rounds; i++) {
        KelModel* model = nullptr;
        const auto start = std::chrono::steady_clock::now();
        if (kelLoadOBJ(argv[1], nullptr, &model) != KEL_OK)
            return 1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.6f\n", took.count());
        triangles = model->trianglecount;
        kelDestroy(model);
    }
    std::printf("%u\n", triangles);
    return 0;
}
