# Tests of the renderer, the OBJ/MTL writer and the PPM reader.
find_package(GLUT REQUIRED)
set(KEL_OUTPUT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/output)

# kel_output_display_test(name source...): kel_test for a program that
# needs a display. gtest_discover_tests of CMake before 3.29 ignores
# TEST_EXECUTOR but runs both the test listing and the tests through the
# target's CROSSCOMPILING_EMULATOR, which a target takes from this variable
# when it is created: that puts them under with-xvfb.
function(kel_output_display_test name)
  set(KEL_TEST_NEEDS_DISPLAY ON)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEL_WITH_XVFB})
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
