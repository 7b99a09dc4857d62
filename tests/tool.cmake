# Tests of the kel command, through the program itself: info against
# tinyobjloader and assimp, convert read back by the library and by
# independent readers, view's screenshots without a display, its window on
# a private Xvfb driven by xdotool, progress output on a pseudo-terminal,
# and the installed program.
if(NOT TARGET kel_tool)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KEL_TOOL_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tool)

# What tinyobjloader finds in a file, for the tests to compare against.
add_executable(tool_tinyobj_counts tool/tinyobj_counts.cpp)

# kel_tool_test(name script [DISPLAY] CASES class...): one ctest entry
# name.class per test class of a unittest script, run against the built
# program; DISPLAY runs each on a private X server.
function(kel_tool_test name script)
  cmake_parse_arguments(TOOL "DISPLAY" "" "CASES" ${ARGN})
  set(command ${Python3_EXECUTABLE} ${KEL_TOOL_TESTS}/${script})
  if(TOOL_DISPLAY)
    list(PREPEND command ${KEL_WITH_XVFB})
  endif()
  foreach(case ${TOOL_CASES})
    add_test(NAME ${name}.${case} COMMAND ${command} ${case})
    set_tests_properties(${name}.${case} PROPERTIES TIMEOUT 300 ENVIRONMENT
      "KEL=$<TARGET_FILE:kel_tool>;KEL_TINYOBJ_COUNTS=$<TARGET_FILE:tool_tinyobj_counts>;KEL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
  endforeach()
endfunction()

# The Lossless cases need the reader's vertex colours and material textures
# and the writer's per-face materials and colours.
kel_tool_test(tool_info test_info.py
  CASES CountsTest TextTest WarningsTest FailureTest LoadErrorTest LosslessTest EscapeTest LibraryCountTest
        StreamTest CommandLineTest ChangedFileTest)
kel_tool_test(tool_convert test_convert.py CASES PipelineTest WriteTest LosslessTest NamesTest RefusalTest
  InterruptTest LimitTest GltfInTest)
kel_tool_test(tool_polygons test_polygons.py CASES ConvertTest BlenderTest)
kel_tool_test(tool_view test_view.py CASES ScreenshotTest LosslessTest PictureTest FileTest)
kel_tool_test(tool_window test_window.py DISPLAY CASES WindowTest TraceTest)
kel_tool_test(tool_progress test_progress.py CASES ProgressTest)

# cmake --install puts kel beside the library, and the installed program runs.
add_test(NAME tool_install COMMAND ${KEL_TOOL_TESTS}/install_test.sh ${CMAKE_BINARY_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/data/tool/two-materials.obj)
set_tests_properties(tool_install PROPERTIES TIMEOUT 300)
