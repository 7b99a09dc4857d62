# Tests of the Python module (tests/python/), with Debian's Python: the
# module's models against the C library's own (c_model, through the C
# API), its views and their lifetimes, failures, warnings, threads, the
# writer, the type stub, and pip's build of the package. Each test class is
# one ctest entry, run once against the module built on the plain library
# and once against the one built on its sanitized twin, with the
# sanitizer runtime preloaded into Python (tests/python/with-sanitizers).
if(NOT TARGET kel_python)
  return()
endif()
set(KEL_PYTHON_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/python)

add_executable(python_c_model python/c_model.cpp)
target_link_libraries(python_c_model PRIVATE ${KEL_PLAIN_LIBRARY})

set(KEL_PYTHON_ENVIRONMENT
  "KEL_C_MODEL=$<TARGET_FILE:python_c_model>"
  "KEL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data"
  "KEL_STUBTEST_ALLOWLIST=${PROJECT_SOURCE_DIR}/python/stubtest-allowlist.txt")
if(TARGET kel_python_sanitized)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
    OUTPUT_VARIABLE KEL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# kel_python_test(name script CASES class... [PLAIN_ONLY]): one ctest entry
# python_name.class per test class, and python_sanitized_name.class beside
# it unless PLAIN_ONLY.
function(kel_python_test name script)
  cmake_parse_arguments(PY "PLAIN_ONLY" "" "CASES" ${ARGN})
  foreach(case ${PY_CASES})
    add_test(NAME python_${name}.${case} COMMAND ${KEL_PYTHON_EXECUTABLE} ${KEL_PYTHON_TESTS}/${script} ${case})
    set_tests_properties(python_${name}.${case} PROPERTIES TIMEOUT 300
      ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python;${KEL_PYTHON_ENVIRONMENT}")
    if(TARGET kel_python_sanitized AND NOT PY_PLAIN_ONLY)
      add_test(NAME python_sanitized_${name}.${case}
        COMMAND ${KEL_PYTHON_TESTS}/with-sanitizers ${KEL_ASAN_RUNTIME}
          ${KEL_PYTHON_EXECUTABLE} ${KEL_PYTHON_TESTS}/${script} ${case})
      set_tests_properties(python_sanitized_${name}.${case} PROPERTIES TIMEOUT 600
        ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python-sanitized;${KEL_PYTHON_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()

kel_python_test(values test_values.py CASES ReadTest OperationTest)
kel_python_test(views test_views.py CASES ShapeTest SharingTest LifetimeTest ReplacementTest)
kel_python_test(load test_load.py CASES FailureTest WarningTest ProgressTest ThreadTest)
kel_python_test(gltf test_gltf.py CASES GLTFLoadTest)
kel_python_test(save test_save.py CASES SaveTest GLTFTest ModeTest)
kel_python_test(records test_records.py CASES RecordTest)
kel_python_test(corners test_corners.py CASES SplitTest TrimeshTest ImportTest)
kel_python_test(build test_build.py CASES FromArraysTest CopyTest BigCopyTest CachedIndicesTest)
kel_python_test(convert test_convert.py CASES MissingTest)
# Open3D's own libraries are not built for the sanitizers' runtime.
kel_python_test(convert test_convert.py PLAIN_ONLY CASES Open3DTest)
kel_python_test(many test_many.py CASES PoolTest)
# Dask's workers are processes of Python's own, not run under the sanitizers.
kel_python_test(many test_many.py PLAIN_ONLY CASES DaskTest)
kel_python_test(polygons test_polygons.py CASES PolygonsTest)
kel_python_test(stub test_stub.py PLAIN_ONLY CASES StubTest)

# pip builds and installs the package offline from a copy of the tree.
add_test(NAME python_pip_install COMMAND ${KEL_PYTHON_TESTS}/pip_install_test.sh ${PROJECT_SOURCE_DIR}
  ${KEL_PYTHON_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/data/reader/cube.obj)
set_tests_properties(python_pip_install PROPERTIES TIMEOUT 600)
