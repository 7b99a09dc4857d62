# Benchmark of the OBJ reader beside tinyobjloader and the machine's floors,
# each read a whole process pinned to one, two and all cores. Run at full
# size with bench/reader/run (a 1M-triangle v/vt/vn mesh, a 10M-triangle
# positions-only mesh, three rounds), or by hand:
#   build/<dir>/bench/bench_reader [--dir DIR] 1000000 10000000 3
# or on given files, one core only:
#   build/<dir>/bench/bench_reader --obj a.obj --obj b.obj --cores 1 5
add_executable(bench_reader reader/bench_reader.cpp)
target_link_libraries(bench_reader PRIVATE kel_static)
if(KEL_BUILD_TESTS)
  add_test(NAME bench_reader_smoke COMMAND bench_reader 2000 20000 1)
endif()
