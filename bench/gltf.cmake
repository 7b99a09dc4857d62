# OBJ -> GLB as whole processes: kel convert beside gltfpack, assimp export
# and obj2gltf, then kel's shipping options beside gltfpack's. Run at full size with bench/gltf/run (a 1M-triangle v/vt/vn
# torus, three rounds), or by hand:
#   build/<dir>/bench/bench_gltf build/<dir>/tool/kel [--obj FILE] 1000000 3
find_package(nlohmann_json REQUIRED)
add_executable(bench_gltf gltf/bench_gltf.cpp)
target_link_libraries(bench_gltf PRIVATE kel_static meshoptimizer::meshoptimizer nlohmann_json::nlohmann_json)
target_compile_definitions(bench_gltf PRIVATE KEL_BENCH_GLTF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/gltf")
if(KEL_BUILD_TESTS AND TARGET kel_tool)
  add_test(NAME bench_gltf_smoke COMMAND bench_gltf $<TARGET_FILE:kel_tool> 2000 1)
endif()

# Reading glTF as whole processes: kelLoadGLTF beside tinygltf and assimp
# info, then kel convert x.glb x.obj beside assimp export. By hand, on
# the GLBs to measure:
#   build/<dir>/bench/bench_gltf_read build/<dir>/tool/kel [--rounds N] FILE.glb...
find_package(nlohmann_json QUIET)
if(KEL_GLTF AND nlohmann_json_FOUND)
  add_executable(bench_gltf_read gltf/bench_gltf_read.cpp)
  target_link_libraries(bench_gltf_read PRIVATE kel_static nlohmann_json::nlohmann_json)
  target_compile_options(bench_gltf_read PRIVATE -Wno-unused-parameter -Wno-missing-field-initializers)
  if(KEL_BUILD_TESTS AND TARGET kel_tool)
    add_test(NAME bench_gltf_read_smoke COMMAND bench_gltf_read $<TARGET_FILE:kel_tool> --rounds 1
      /usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb)
  endif()
endif()
