# A release is byte-identical from one commit in any folder on any machine: the binaries hold
# no source or build folder (__FILE__, debug info) and the PE headers no link time.
# The build folder is listed last, so that it wins for build folders inside the source.
add_compile_options(
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
  -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
