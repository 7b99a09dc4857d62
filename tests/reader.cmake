# Tests of the OBJ, MTL and PPM readers, the lookups and disposal, the C
# view of the header, the installed package, and the bounded fuzz runs.
set(KEL_READER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/reader)

kel_test(reader_test
  reader/obj_test.cpp reader/mtl_test.cpp reader/scanner_test.cpp reader/robust_test.cpp
  reader/load_test.cpp reader/text_test.cpp reader/parallel_test.cpp reader/elements_test.cpp
  reader/polygons_test.cpp reader/warnings_test.cpp)

# The same tests again on two threads, and on many threads and on one with
# chunks of a few bytes, so that every case meets a chunk border: the
# readers must give the same models and messages at every thread count and
# chunk size; on one thread and on many with files read in windows of a
# few bytes, so that every case meets a window's end, also in a part that
# a thread reads beside others; on many threads with files read whole,
# the route of texts in memory, in chunks of a few bytes; once with every regular file
# mapped (KEL_LOAD_MAP), which must give the same models and messages as
# reading; and once with each kernel (KEL_KERNEL), which must give the same
# models and messages: where this processor cannot run the kernel, the
# program runs no test and exits with 77, and ctest reports the run skipped.
foreach(variant "threads2;KEL_TEST_THREADS=2"
                "threads15-tiny-chunks;KEL_TEST_THREADS=15\;KEL_TEST_CHUNK_BYTES=1"
                "threads1-tiny-chunks;KEL_TEST_THREADS=1\;KEL_TEST_CHUNK_BYTES=16"
                "threads1-tiny-windows;KEL_TEST_THREADS=1\;KEL_TEST_WINDOW_BYTES=16"
                "threads15-tiny-windows;KEL_TEST_THREADS=15\;KEL_TEST_CHUNK_BYTES=7\;KEL_TEST_WINDOW_BYTES=16"
                "whole-threads15-tiny-chunks;KEL_TEST_NO_WINDOWS=1\;KEL_TEST_THREADS=15\;KEL_TEST_CHUNK_BYTES=1"
                "mapped-threads2;KEL_TEST_MAP=1\;KEL_TEST_THREADS=2"
                "kernel-base;KEL_KERNEL=base"
                "kernel-avx2;KEL_KERNEL=avx2"
                "kernel-avx512;KEL_KERNEL=avx512")
  list(GET variant 0 suffix)
  list(GET variant 1 environment)
  gtest_discover_tests(reader_test TEST_SUFFIX "/${suffix}" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES PROPERTIES ENVIRONMENT "${environment}" SKIP_RETURN_CODE 77)
endforeach()

# kelLoadGLTF: the writer's files read back, hand-made files, Debian's
# assimp test models against tinygltf, every failure's message. A
# ThreadSanitizer tree leaves it out (its threads are tested below).
if(KEL_GLTF AND NOT KEL_TSAN)
  find_package(nlohmann_json REQUIRED)
  kel_test(reader_gltf_test reader/gltf_test.cpp output/fixture.cpp)
  target_link_libraries(reader_gltf_test PRIVATE nlohmann_json::nlohmann_json)
  # obj2gltf, installed into tests/gltf by scripts/deps from its lock file.
  target_compile_definitions(reader_gltf_test PRIVATE
    KEL_OBJ2GLTF="${PROJECT_SOURCE_DIR}/tests/gltf/node_modules/.bin/obj2gltf")
  target_compile_options(reader_gltf_test PRIVATE -Wno-unused-parameter -Wno-missing-field-initializers)
endif()

# kelLoadGLTF's model the same at every thread count; in the ThreadSanitizer
# tree too.
if(KEL_GLTF)
  kel_test(reader_gltf_threads_test reader/gltf_threads_test.cpp output/fixture.cpp)
endif()

# The PPM reader against images made by netpbm and ImageMagick,
# hand-made headers, and folders and devices (not in a ThreadSanitizer
# tree: it reads on one thread).
if(NOT KEL_TSAN)
  kel_test(reader_ppm_test reader/ppm_test.cpp reader/ppm_header_test.cpp output/fixture.cpp)
endif()

# The chunk starts, the parallel-for and the whole-text views under the reader.
kel_test(reader_chunks_test reader/chunks_test.cpp)

# The exit(1) and abort paths run as death tests. A child that exits on
# purpose leaves its model allocated, and LeakSanitizer would change that
# child's exit status at exit: leak detection is off for this program only.
kel_test(reader_failure_test reader/failure_test.cpp ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
gtest_discover_tests(reader_failure_test TEST_SUFFIX "/threads15-tiny-chunks" DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;KEL_TEST_THREADS=15;KEL_TEST_CHUNK_BYTES=1")

# kel.h compiles as C and the library serves a C program.
add_executable(reader_c_api reader/c_api.c)
set_target_properties(reader_c_api PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(reader_c_api PRIVATE -pedantic)
target_link_libraries(reader_c_api PRIVATE ${KEL_TEST_LIBRARY})
add_test(NAME reader_c_api COMMAND reader_c_api ${CMAKE_CURRENT_SOURCE_DIR}/data/reader/cube.obj)

# The static and the shared library installed into scratch prefixes, the
# shared one's exports against kel.h, and C and C++ consumers built against
# each with find_package(kel) and with pkg-config (not in a ThreadSanitizer
# tree, which installs nothing of its own).
if(NOT KEL_TSAN)
  add_test(NAME reader_install
    COMMAND ${KEL_READER_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/data/reader/cube.obj)
  set_tests_properties(reader_install PROPERTIES TIMEOUT 300)
endif()

# The fuzz target, built against a twin of the library with libFuzzer's
# coverage; ctest runs it for about a minute from the seeds in data/reader/fuzz.
# The glTF reader's fuzz target, GLB and JSON alike, from the seeds in
# data/reader/gltf-fuzz (a JSON file and its GLB form, written by hand,
# quantized and meshopt-compressed GLBs, a Draco-compressed cube with
# every attribute as GLB and JSON, and inputs the fuzzer found).
if(KEL_FUZZ AND KEL_GLTF)
  kel_fuzz_test(reader_gltf_fuzz SOURCE reader/fuzz_gltf.cpp SECONDS 30 MAX_LEN 16384
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/data/reader/gltf-fuzz)
endif()
if(KEL_FUZZ)
  kel_fuzz_test(reader_fuzz SOURCE reader/fuzz_obj.cpp SECONDS 60 MAX_LEN 65536
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/data/reader/fuzz)
endif()

# The PPM fuzz target, against a twin of the library with libFuzzer's
# coverage; ctest runs it for about a minute from the seeds in
# data/reader/ppm-fuzz (small headers of each form, written by hand).
if(KEL_FUZZ)
  kel_fuzz_test(reader_ppm_fuzz SOURCE reader/ppm_fuzz.cpp SECONDS 60 MAX_LEN 4096
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/data/reader/ppm-fuzz ARGS -close_fd_mask=3)
endif()
