# quindle_codec(<name> SOURCES <files...> [COMPILE_OPTIONS <opts...>])
#
# Declares one codec library `codec_<name>` (its public header lives beside
# its sources) and records it so that the benchmark core links it. Each codec
# directory under codecs/ calls this once.
function(quindle_codec name)
  cmake_parse_arguments(QC "" "" "SOURCES;COMPILE_OPTIONS" ${ARGN})
  add_library(codec_${name} STATIC ${QC_SOURCES})
  target_include_directories(codec_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(codec_${name} PUBLIC codec_common)
  if(QC_COMPILE_OPTIONS)
    target_compile_options(codec_${name} PRIVATE ${QC_COMPILE_OPTIONS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUINDLE_CODEC_TARGETS codec_${name})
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
