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
