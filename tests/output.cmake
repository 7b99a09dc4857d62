# Tests of the renderer, the OBJ/MTL writer and the PPM reader.
find_package(GLUT REQUIRED)
set(KEL_OUTPUT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/output)

# kel_output_display_test(name source...): kel_test for a program that
# draws, on a private X server.
function(kel_output_display_test name)
  set(KEL_TEST_NEEDS_DISPLAY ON)
  kel_test(${name} ${ARGN})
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
target_link_libraries(output_draw_trace PRIVATE kel GLUT::GLUT)
target_include_directories(output_draw_trace PRIVATE ${PROJECT_SOURCE_DIR}/model)
kel_output_display_test(output_trace_test output/trace_test.cpp output/fixture.cpp)
target_compile_definitions(output_trace_test PRIVATE KEL_DRAW_TRACE="$<TARGET_FILE:output_draw_trace>")
add_dependencies(output_trace_test output_draw_trace)

# The writer: golden files, the safe library name, process-ending failures,
# assimp and tinyobjloader as independent readers, and the round trip.
kel_test(output_write_test output/write_test.cpp output/fixture.cpp)

# The PPM reader against images made by netpbm and ImageMagick, and
# hand-made headers.
kel_test(output_ppm_test output/ppm_test.cpp output/fixture.cpp)

# The PPM fuzz target, against a twin of the library with libFuzzer's
# coverage; ctest runs it for about a minute from the seeds in
# data/output/ppm-fuzz (small headers of each form, written by hand).
if(KEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KEL_FUZZ needs clang")
  endif()
  kel_add_library(kel_ppm_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_executable(output_ppm_fuzz output/ppm_fuzz.cpp)
  target_include_directories(output_ppm_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/model)
  target_link_libraries(output_ppm_fuzz PRIVATE kel_ppm_fuzz)
  target_link_options(output_ppm_fuzz PRIVATE -fsanitize=fuzzer)
  set(KEL_PPM_FUZZ_WORK ${CMAKE_CURRENT_BINARY_DIR}/ppm-fuzz)
  file(MAKE_DIRECTORY ${KEL_PPM_FUZZ_WORK}/corpus ${KEL_PPM_FUZZ_WORK}/artifacts)
  add_test(NAME output_ppm_fuzz
    COMMAND output_ppm_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -max_len=4096
      -close_fd_mask=3 -artifact_prefix=${KEL_PPM_FUZZ_WORK}/artifacts/
      ${KEL_PPM_FUZZ_WORK}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/data/output/ppm-fuzz)
  set_tests_properties(output_ppm_fuzz PROPERTIES TIMEOUT 300)
endif()
