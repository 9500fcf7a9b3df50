# quindle_codec(<name> [EXPORTED] SOURCES <files...> [COMPILE_OPTIONS <opts...>])
#
# Declares one codec library `codec_<name>` (its public header lives beside
# its sources) and records it so that the benchmark core links it. Each codec
# directory under codecs/ calls this once.
#
# EXPORTED: the codec's public functions are part of the `quindle` program's
# interface: the library is linked whole (so that functions nothing in the
# program calls are kept) and the program exports its symbols by name.
function(quindle_codec name)
  cmake_parse_arguments(QC "EXPORTED" "" "SOURCES;COMPILE_OPTIONS" ${ARGN})
  add_library(codec_${name} STATIC ${QC_SOURCES})
  target_include_directories(codec_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(codec_${name} PUBLIC codec_common)
  if(QC_COMPILE_OPTIONS)
    target_compile_options(codec_${name} PRIVATE ${QC_COMPILE_OPTIONS})
  endif()
  if(QC_EXPORTED)
    set_property(GLOBAL APPEND PROPERTY QUINDLE_EXPORTED_CODEC_TARGETS codec_${name})
  else()
    set_property(GLOBAL APPEND PROPERTY QUINDLE_CODEC_TARGETS codec_${name})
  endif()
endfunction()

# Adds every immediate subdirectory of `dir` that has a CMakeLists.txt.
function(quindle_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()
