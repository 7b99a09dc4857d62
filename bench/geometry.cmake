# Benchmarks of the vertex merge (beside meshoptimizer's exact remap) and of
# the normals. Run by hand at full size:
#   build/<dir>/bench/bench_geometry 1000000 4000000
#   build/<dir>/bench/bench_geometry --soup        (a vertex soup at 998,784
#                                                  and 3,995,136 corners)
find_package(meshoptimizer REQUIRED)
add_executable(bench_geometry geometry/bench_geometry.cpp)
target_link_libraries(bench_geometry PRIVATE kel_static meshoptimizer::meshoptimizer)
if(KEL_BUILD_TESTS)
  add_test(NAME bench_geometry_smoke COMMAND bench_geometry 3000 12000)
  add_test(NAME bench_geometry_soup_smoke COMMAND bench_geometry --soup 20 40)
endif()
