# Tests of the renderer, the OBJ/MTL writer and the PPM reader.
set(KEL_OUTPUT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/output)

# kel_output_display_test(name source...): kel_test for a program that
# draws, on a private X server.
function(kel_output_display_test name)
  kel_test(${name} DISPLAY ${ARGN})
  target_link_libraries(${name} PRIVATE GLUT::GLUT)
endfunction()

# The renderer in a real OpenGL context under Xvfb, observed through
# feedback mode and glGet.
kel_output_display_test(output_draw_test
  output/draw_test.cpp output/gl_context.cpp output/fixture.cpp output/lsan_mesa.cpp)

# The exact call sequence, recorded by apitrace from a small program. That
# program links the plain library: apitrace's preloaded wrapper and the
# AddressSanitizer runtime do not mix.
add_executable(output_draw_trace output/draw_trace.cpp output/fixture.cpp)
target_link_libraries(output_draw_trace PRIVATE ${KEL_PLAIN_LIBRARY} GLUT::GLUT)
target_include_directories(output_draw_trace PRIVATE ${PROJECT_SOURCE_DIR}/model)
kel_output_display_test(output_trace_test output/trace_test.cpp output/fixture.cpp)
target_compile_definitions(output_trace_test PRIVATE KEL_DRAW_TRACE="$<TARGET_FILE:output_draw_trace>")
add_dependencies(output_trace_test output_draw_trace)

# The writer: golden files, the safe library name, process-ending failures,
# assimp and tinyobjloader as independent readers, and the round trip.
kel_test(output_write_test output/write_test.cpp output/fixture.cpp)

# Writing on real faults (a full tmpfs, the full device, folders) and
# replacing files through links, in place and with their permissions.
kel_test(output_atomic_test output/atomic_test.cpp output/fixture.cpp)

# How a save puts its files in place: renames, links, unnamed files and
# folder syncs failed by the test's own definitions of those calls (disks
# without hard links or unnamed files among them), a file size limit, kills
# while writing, and targets that are no regular file.
kel_test(output_commit_test output/commit_test.cpp output/fixture.cpp)

# kelSaveOBJ's numbers, decimals and messages, and numbers in a German
# locale built with localedef.
kel_test(output_save_test output/save_test.cpp output/fixture.cpp)

# Element 0 of every array under MALLOC_PERTURB_, against the plain library
# with glibc's per-thread cache off, so that every allocation is perturbed.
add_executable(output_slot_zero_test output/slot_zero_test.cpp output/fixture.cpp)
target_link_libraries(output_slot_zero_test PRIVATE ${KEL_PLAIN_LIBRARY} GTest::gtest_main)
target_include_directories(output_slot_zero_test PRIVATE ${PROJECT_SOURCE_DIR}/model)
gtest_discover_tests(output_slot_zero_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "MALLOC_PERTURB_=165;GLIBC_TUNABLES=glibc.malloc.tcache_count=0")

# Read -> write -> read over assimp's test models, the fixtures and
# generated models, in every mode their data allows, with tinyobjloader and
# assimp as independent readers.
kel_test(output_roundtrip_test output/roundtrip_test.cpp output/fixture.cpp)
target_compile_definitions(output_roundtrip_test PRIVATE TINYOBJLOADER_IMPLEMENTATION)

# KEL_POLYGONS: faces written whole, read back by tinyobjloader and assimp.
kel_test(output_polygons_test output/polygons_test.cpp output/fixture.cpp)
target_compile_definitions(output_polygons_test PRIVATE TINYOBJLOADER_IMPLEMENTATION)

# kelSaveGLTF: every file through the Khronos glTF validator (installed into
# tests/gltf by scripts/deps), read back by tinygltf and by assimp, and the
# quantized and compressed ones by three.js (tests/gltf/three.mjs).
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KEL_GLTF_STB REQUIRED IMPORTED_TARGET stb)
kel_test(output_gltf_test output/gltf_test.cpp output/texture_names_test.cpp output/fixture.cpp)
target_compile_definitions(output_gltf_test PRIVATE
  KEL_GLTF_VALIDATOR="${PROJECT_SOURCE_DIR}/tests/gltf/validate.js"
  KEL_GLTF_THREE="${PROJECT_SOURCE_DIR}/tests/gltf/three.mjs")
target_link_libraries(output_gltf_test PRIVATE nlohmann_json::nlohmann_json PkgConfig::KEL_GLTF_STB)
target_compile_options(output_gltf_test PRIVATE -Wno-unused-parameter -Wno-missing-field-initializers)

# The PPM reader against images made by netpbm and ImageMagick, and
# hand-made headers.
kel_test(output_ppm_test output/ppm_test.cpp output/ppm_header_test.cpp output/fixture.cpp)

# The PPM fuzz target, against a twin of the library with libFuzzer's
# coverage; ctest runs it for about a minute from the seeds in
# data/output/ppm-fuzz (small headers of each form, written by hand).
if(KEL_FUZZ)
  kel_fuzz_test(output_ppm_fuzz SOURCE output/ppm_fuzz.cpp SECONDS 60 MAX_LEN 4096
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/data/output/ppm-fuzz ARGS -close_fd_mask=3)
endif()
