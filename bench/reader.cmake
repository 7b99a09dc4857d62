# Benchmark of the OBJ reader beside tinyobjloader. Run by hand at full size
# (a 1M-triangle v/vt/vn mesh as triangles and as quads, a 10M-triangle
# positions-only mesh, three rounds):
#   build/<dir>/bench/bench_reader 1000000 10000000 3
add_executable(bench_reader reader/bench_reader.cpp)
target_link_libraries(bench_reader PRIVATE kel)
if(KEL_BUILD_TESTS)
  add_test(NAME bench_reader_smoke COMMAND bench_reader 2000 20000 1)
endif()
