# Tests of the geometry, normals, texture coordinate and merge operations,
# on hand-built models.
kel_test(geometry_tests
  geometry/fixture.cpp
  geometry/transform_test.cpp
  geometry/normals_test.cpp
  geometry/texture_test.cpp
  geometry/merge_test.cpp)
