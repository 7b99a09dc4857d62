# Tests of the Velmaris animation.
#
# scene_logic: the state decisions (swing, keys, mouse, motion, idle), no
# window needed. scene_trace: the OpenGL call stream of a real run, recorded
# with apitrace under Xvfb. scene_window: the real window under Xvfb, driven
# with X input events and checked from screenshots. The last two each run
# as one program under tests/with-xvfb, on a private X server of its own.
add_executable(scene_logic scene/logic_test.cpp)
target_link_libraries(scene_logic PRIVATE velmaris_scene GTest::gtest_main)
gtest_discover_tests(scene_logic DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# Programs that drive the real program on a display (kel_display_run).
function(scene_display_test name)
  add_executable(${name} ${ARGN} scene/process.cpp scene/xwindow.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VELMARIS_PATH="$<TARGET_FILE:velmaris>")
  add_dependencies(${name} velmaris)
  kel_display_run(${name})
endfunction()

scene_display_test(scene_trace scene/trace_test.cpp)
scene_display_test(scene_window scene/window_test.cpp)

# The frame counter of tests/scene/measure-fps (a measurement, not a test).
add_library(velmaris_swapcount MODULE scene/swapcount.c)
target_link_libraries(velmaris_swapcount PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(velmaris_swapcount PROPERTIES PREFIX "lib")

# The README's first command without a display: build, run on a virtual
# display, screenshot. It builds into a folder of this build tree and
# installs no packages.
add_test(NAME scene_run COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scene/run_test.sh ${CMAKE_CURRENT_BINARY_DIR}/scene-run)
set_tests_properties(scene_run PROPERTIES TIMEOUT 600)
