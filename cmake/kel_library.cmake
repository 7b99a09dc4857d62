# kel_add_library(name [flag...]): a static twin of the library target kel,
# built from the same sources with the extra flags added to its compile and
# link options (and to those of everything that links it). The tests use
# such twins: one with the sanitizers, one per fuzz target, and a plain
# static one when kel itself is shared, since the shared library exports
# only the public functions and the tests reach private ones too. Call it
# anywhere after model/ has defined kel.
function(kel_add_library name)
  get_target_property(sources kel SOURCES)
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/model ${PROJECT_BINARY_DIR}/model)
  target_link_libraries(${name} PUBLIC OpenGL::GL ZLIB::ZLIB meshoptimizer::meshoptimizer)
  target_include_directories(${name} PRIVATE ${KEL_STB_INCLUDE_DIR})
  if(KEL_GLTF)
    target_link_libraries(${name} PUBLIC simdjson::simdjson)
  endif()
  if(KEL_DRACO)
    target_link_libraries(${name} PUBLIC draco::draco)
  endif()
  if(ARGN)
    target_compile_options(${name} PUBLIC ${ARGN})
    target_link_options(${name} PUBLIC ${ARGN})
  endif()
endfunction()
