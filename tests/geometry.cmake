# Tests of the geometry, normals, texture coordinate and merge operations,
# on hand-built models and one read from an OBJ file.
kel_test(geometry_tests
  geometry/geometry_fixture.cpp
  geometry/transform_test.cpp
  geometry/normals_test.cpp
  geometry/smoothing_normals_test.cpp
  geometry/texture_test.cpp
  geometry/merge_test.cpp
  geometry/triangulate_test.cpp
  geometry/pipeline_test.cpp)

# The merge fuzz target: the indexed merge against the plain scan, on inputs
# built around the tolerance. ctest runs it for half a minute.
if(KEL_FUZZ)
  kel_fuzz_test(geometry_merge_fuzz SOURCE geometry/merge_fuzz.cpp SECONDS 30 MAX_LEN 24577)
endif()
