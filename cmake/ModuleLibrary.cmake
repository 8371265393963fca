# add_module_library(<name> EXPORTS <symbol>... [ALIASES <exported>=<defined>...] SOURCES <file>...)
#
# Builds one module library as <name>.so / <name>.dll in MODULES_OUTPUT_DIR. It exports exactly
# the listed symbols (and aliases): a version script on ELF, a module-definition file on Windows.
function(add_module_library name)
  cmake_parse_arguments(ARG "" "" "EXPORTS;ALIASES;SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  module_code_options(${name})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${MODULES_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${MODULES_OUTPUT_DIR})

  set(exported ${ARG_EXPORTS})
  foreach(alias IN LISTS ARG_ALIASES)
    string(REPLACE "=" ";" parts ${alias})
    list(GET parts 0 alias_name)
    list(APPEND exported ${alias_name})
  endforeach()

  if(WIN32)
    module_runtime_options(${name})
    set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    set(lines "EXPORTS\n")
    foreach(symbol IN LISTS ARG_EXPORTS ARG_ALIASES)
      string(APPEND lines "  ${symbol}\n")
    endforeach()
    file(WRITE ${def_file} "${lines}")
    target_sources(${name} PRIVATE ${def_file})
    module_version_resource(${name})
  else()
    set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    list(JOIN exported "; " symbols)
    file(WRITE ${map_file} "{\n  global: ${symbols};\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map_file} -Wl,--no-undefined)
    foreach(alias IN LISTS ARG_ALIASES)
      target_link_options(${name} PRIVATE -Wl,--defsym=${alias})
    endforeach()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map_file})
  endif()
endfunction()

# Code that ends up inside a module library: no exception may cross the host boundary.
function(module_code_options target)
  target_compile_options(${target} PRIVATE -fno-exceptions)
endfunction()

# The posix thread model's runtime (winpthreads), linked statically into a DLL, takes a
# thread-local-storage slot that it never frees, so every load and unload of the DLL loses one
# of the process's ~1,090 slots. The win32 thread model's runtime of the same compiler takes
# none unless an exception is thrown; its libraries come first on the link path, and no
# winpthreads is linked at all (a reference to it fails the link). Module code throws nothing,
# and its non-throwing new is one that needs no exception inside (NothrowNewWin32.cpp).
function(module_runtime_options target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/NothrowNewWin32.cpp)
  if(NOT MINGW_WIN32_THREADS_RUNTIME_DIR)
    execute_process(
      COMMAND ${MINGW_WIN32_THREADS_CXX_COMPILER} -print-file-name=libstdc++.a
      OUTPUT_VARIABLE runtime_library OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(runtime_dir ${runtime_library} DIRECTORY)
    if(NOT EXISTS ${runtime_dir}/libstdc++.a)
      message(FATAL_ERROR "no win32-thread-model runtime: ${MINGW_WIN32_THREADS_CXX_COMPILER}")
    endif()
    set(MINGW_WIN32_THREADS_RUNTIME_DIR ${runtime_dir} CACHE INTERNAL "")
  endif()
  target_link_options(${target} PRIVATE -no-pthread -L${MINGW_WIN32_THREADS_RUNTIME_DIR})
endfunction()
