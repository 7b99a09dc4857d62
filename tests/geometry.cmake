# Tests of the geometry, normals, texture coordinate and merge operations,
# on hand-built models and one read from an OBJ file.
kel_test(geometry_tests
  geometry/fixture.cpp
  geometry/transform_test.cpp
  geometry/normals_test.cpp
  geometry/texture_test.cpp
  geometry/merge_test.cpp
  geometry/pipeline_test.cpp)

# The merge fuzz target: the indexed merge against the plain scan, on inputs
# built around the tolerance. ctest runs it for half a minute.
if(KEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KEL_FUZZ needs clang")
  endif()
  kel_add_library(kel_merge_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_executable(geometry_merge_fuzz geometry/merge_fuzz.cpp)
  target_include_directories(geometry_merge_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/model)
  target_link_libraries(geometry_merge_fuzz PRIVATE kel_merge_fuzz)
  target_link_options(geometry_merge_fuzz PRIVATE -fsanitize=fuzzer)
  set(KEL_MERGE_FUZZ_WORK ${CMAKE_CURRENT_BINARY_DIR}/merge-fuzz)
  file(MAKE_DIRECTORY ${KEL_MERGE_FUZZ_WORK}/corpus ${KEL_MERGE_FUZZ_WORK}/artifacts)
  add_test(NAME geometry_merge_fuzz
    COMMAND geometry_merge_fuzz -max_total_time=30 -timeout=10 -rss_limit_mb=2048 -max_len=24577
      -artifact_prefix=${KEL_MERGE_FUZZ_WORK}/artifacts/ ${KEL_MERGE_FUZZ_WORK}/corpus)
  set_tests_properties(geometry_merge_fuzz PROPERTIES TIMEOUT 300)
endif()
