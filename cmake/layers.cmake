# The program's layers, one static library each, from the bottom up. A layer
# compiles against an include tree of its own in the build directory, which
# holds a link to its own folder and nothing else (layers/<layer>/<folder>),
# and it links privately to every layer below it, whose trees then come with
# them. So "app/run/run_log.h" is found from app/rules/ but not from
# app/packet/, and nothing under platform/ can name support/ or app/: the
# project's root is never an include directory of a layer.
set(PAKWASH_LAYERS platform support app/packet app/run app/rules app/handlers app/copy app/pass app/paktool)

foreach(layer ${PAKWASH_LAYERS})
  string(REPLACE "/" "_" tag "${layer}")
  set(tree ${PROJECT_BINARY_DIR}/layers/${tag})
  get_filename_component(parent ${tree}/${layer} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${tree}/${layer})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${tree}/${layer} SYMBOLIC)
  endif()
endforeach()

# pakwash_layers(PREFIX OPTIONS): one library per layer, named PREFIX_<layer>
# (pakwash_platform, pakwash_app_rules...), compiled with OPTIONS besides the
# project's own; PAKWASH_LAYER_TARGETS lists them, bottom first. The fuzz
# build makes a second set, compiled for coverage and the sanitizers.
function(pakwash_layers prefix options)
  set(below "")
  set(targets "")
  foreach(layer ${PAKWASH_LAYERS})
    string(REPLACE "/" "_" tag "${layer}")
    set(target ${prefix}_${tag})
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/layers/${tag})
    if(options)
      target_compile_options(${target} PRIVATE ${options})
    endif()
    target_link_libraries(${target} PRIVATE ${below})
    list(APPEND below ${target})
    list(APPEND targets ${target})
  endforeach()
  # The generated version header and the background flush's thread belong to
  # the bottom; nlohmann's JSON to support, which reads WWIV 5's JSON files;
  # xxHash to the duplicate filter's layer.
  target_include_directories(${prefix}_platform PUBLIC ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${prefix}_platform PUBLIC Threads::Threads)
  target_link_libraries(${prefix}_support PRIVATE nlohmann_json::nlohmann_json)
  target_include_directories(${prefix}_app_rules SYSTEM PUBLIC ${XXHASH_INCLUDE_DIR})
  target_link_libraries(${prefix}_app_rules PUBLIC ${XXHASH_LIBRARY})
  if(PAKWASH_XXH3_DISPATCH)
    target_compile_definitions(${prefix}_app_rules PUBLIC PAKWASH_XXH3_DISPATCH=1)
  endif()
  set(PAKWASH_LAYER_TARGETS ${targets} PARENT_SCOPE)
endfunction()

# What each layer compiles against, written out for the layering test
# (tests/layering/climbs.cmake): its include directories, those its links
# bring included, one a line.
function(pakwash_layer_include_files prefix)
  foreach(layer ${PAKWASH_LAYERS})
    string(REPLACE "/" "_" tag "${layer}")
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layers/${tag}.includes
         CONTENT "$<JOIN:$<TARGET_PROPERTY:${prefix}_${tag},INCLUDE_DIRECTORIES>,\n>\n")
  endforeach()
endfunction()
