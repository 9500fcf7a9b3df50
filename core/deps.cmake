# The installed compression libraries behind the dependency rows. Each is found
# by one public header and its library; a missing one stops the configuration
# with the Debian package that provides it (scripts/install-deps installs them).
function(quindle_dependency header library package)
  string(MAKE_C_IDENTIFIER "${library}" id)
  find_path(QUINDLE_DEP_${id}_INCLUDE ${header})
  find_library(QUINDLE_DEP_${id}_LIBRARY NAMES ${library})
  if(NOT QUINDLE_DEP_${id}_INCLUDE OR NOT QUINDLE_DEP_${id}_LIBRARY)
    message(FATAL_ERROR "${header} or lib${library} not found: install ${package} (bash scripts/install-deps)")
  endif()
  target_include_directories(quindle_core SYSTEM PUBLIC ${QUINDLE_DEP_${id}_INCLUDE})
  target_link_libraries(quindle_core PUBLIC ${QUINDLE_DEP_${id}_LIBRARY})
endfunction()

quindle_dependency(zstd.h zstd libzstd-dev)
quindle_dependency(brotli/encode.h brotlienc libbrotli-dev)
quindle_dependency(brotli/decode.h brotlidec libbrotli-dev)
quindle_dependency(lzo/lzoconf.h lzo2 liblzo2-dev)
quindle_dependency(lz4hc.h lz4 liblz4-dev)
quindle_dependency(zlib.h z zlib1g-dev)
quindle_dependency(bzlib.h bz2 libbz2-dev)
quindle_dependency(libdeflate.h deflate libdeflate-dev)
quindle_dependency(lzma.h lzma liblzma-dev)
quindle_dependency(lzlib.h lz liblz-dev)
quindle_dependency(ucl/ucl.h ucl libucl-dev)
quindle_dependency(snappy.h snappy libsnappy-dev)

# lzfse has no Debian package: its row gets entry points only when an
# installed copy is found; otherwise the row is listed by name and runs nothing.
find_path(QUINDLE_LZFSE_INCLUDE lzfse.h)
find_library(QUINDLE_LZFSE_LIBRARY NAMES lzfse)
if(QUINDLE_LZFSE_INCLUDE AND QUINDLE_LZFSE_LIBRARY)
  target_include_directories(quindle_core SYSTEM PUBLIC ${QUINDLE_LZFSE_INCLUDE})
  target_link_libraries(quindle_core PUBLIC ${QUINDLE_LZFSE_LIBRARY})
  target_compile_definitions(quindle_core PUBLIC QUINDLE_HAVE_LZFSE=1)
  message(STATUS "lzfse found: ${QUINDLE_LZFSE_LIBRARY}")
else()
  message(STATUS "lzfse not found: the lzfse row has no entry points")
endif()
