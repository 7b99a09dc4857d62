# Tests of the OBJ and MTL readers, the lookups and disposal, the C view of
# the header, the installed package, and the bounded fuzz run.
set(KEL_READER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/reader)

kel_test(reader_test
  reader/obj_test.cpp reader/mtl_test.cpp reader/scanner_test.cpp reader/robust_test.cpp
  reader/load_test.cpp reader/mend_test.cpp reader/parallel_test.cpp reader/elements_test.cpp
  reader/polygons_test.cpp reader/warnings_test.cpp)

# The same tests again on two threads, and on many threads and on one with
# chunks of a few bytes, so that every case meets a chunk border: the
# readers must give the same models and messages at every thread count and
# chunk size; on one thread and on many with files read in windows of a
# few bytes, so that every case meets a window's end, also in a part that
# a thread reads beside others; on many threads with files read whole,
# the route of texts in memory, in chunks of a few bytes; once with every regular file
# mapped (KEL_LOAD_MAP), which must give the same models and messages as
# reading; once with face lines read on the base x86-64 path, which
# must give what the wide path gives where the processor has one; and once
# with floats read number by number, as processors without AVX-512 do.
foreach(variant "threads2;KEL_TEST_THREADS=2"
                "threads15-tiny-chunks;KEL_TEST_THREADS=15\;KEL_TEST_CHUNK_BYTES=1"
                "threads1-tiny-chunks;KEL_TEST_THREADS=1\;KEL_TEST_CHUNK_BYTES=16"
                "threads1-tiny-windows;KEL_TEST_THREADS=1\;KEL_TEST_WINDOW_BYTES=16"
                "threads15-tiny-windows;KEL_TEST_THREADS=15\;KEL_TEST_CHUNK_BYTES=7\;KEL_TEST_WINDOW_BYTES=16"
                "whole-threads15-tiny-chunks;KEL_TEST_NO_WINDOWS=1\;KEL_TEST_THREADS=15\;KEL_TEST_CHUNK_BYTES=1"
                "mapped-threads2;KEL_TEST_MAP=1\;KEL_TEST_THREADS=2"
                "base-faces;KEL_TEST_BASE_FACES=1"
                "base-floats;KEL_TEST_BASE_FLOATS=1")
  list(GET variant 0 suffix)
  list(GET variant 1 environment)
  gtest_discover_tests(reader_test TEST_SUFFIX "/${suffix}" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES PROPERTIES ENVIRONMENT "${environment}")
endforeach()

# kelLoadGLTF: the writer's files read back, hand-made files, Debian's
# assimp test models against tinygltf, every failure's message. The reader
# runs on one thread: a ThreadSanitizer tree leaves it out.
if(KEL_GLTF AND NOT KEL_TSAN)
  find_package(nlohmann_json REQUIRED)
  kel_test(reader_gltf_test reader/gltf_test.cpp output/fixture.cpp)
  target_link_libraries(reader_gltf_test PRIVATE nlohmann_json::nlohmann_json)
  # obj2gltf, installed into tests/gltf by scripts/deps from its lock file.
  target_compile_definitions(reader_gltf_test PRIVATE
    KEL_OBJ2GLTF="${PROJECT_SOURCE_DIR}/tests/gltf/node_modules/.bin/obj2gltf")
  target_compile_options(reader_gltf_test PRIVATE -Wno-unused-parameter -Wno-missing-field-initializers)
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
# data/reader/gltf-fuzz (a JSON file and its GLB form, written by hand).
if(KEL_FUZZ AND KEL_GLTF)
  kel_fuzz_test(reader_gltf_fuzz SOURCE reader/fuzz_gltf.cpp SECONDS 30 MAX_LEN 16384
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/data/reader/gltf-fuzz)
endif()
if(KEL_FUZZ)
  kel_fuzz_test(reader_fuzz SOURCE reader/fuzz_obj.cpp SECONDS 60 MAX_LEN 65536
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/data/reader/fuzz)
endif()
