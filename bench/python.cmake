# Benchmark of loading in Python: kel.load beside the C call it wraps
# (c_load) and beside Open3D, meshio and pywavefront, paired in one run. By
# hand, on the generator's files (see bench/python/bench_load.py):
#   PYTHONPATH=build/<dir>/python /usr/bin/python3 bench/python/bench_load.py \
#     --c-load build/<dir>/bench/bench_python_c_load tri1m.obj pos10m.obj
if(NOT TARGET kel_python)
  return()
endif()
add_executable(bench_python_c_load python/c_load.cpp)
target_link_libraries(bench_python_c_load PRIVATE kel_static)
if(KEL_BUILD_TESTS)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/python-smoke)
  add_test(NAME bench_python_smoke COMMAND sh -c "\"$0\" \"$1\" --make \"$3\" >/dev/null && \"$0\" \"$1\" --c-load \"$2\" --rounds 1 \"$3/tri-small.obj\" \"$3/pos-small.obj\""
    ${KEL_PYTHON_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/python/bench_load.py $<TARGET_FILE:bench_python_c_load> ${work})
  set_tests_properties(bench_python_smoke PROPERTIES TIMEOUT 300 ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python")
endif()
