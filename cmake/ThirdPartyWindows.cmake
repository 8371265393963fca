# The Windows build's libsndfile and CLI11, which Debian ships for Linux only.
#
# modules_windows_third_party() gives the Windows build two imported targets:
#   SndFile::sndfile  libsndfile, static, i686, made from Debian's source package of the
#                     version the Linux build uses, with its own CMake and its own flags,
#                     built-in formats only (WAV, AIFF, RF64, W64, ...: no external codecs)
#   CLI11::CLI11      the headers of Debian's libcli11-dev (header-only, so they serve MinGW)
# Both live in <build>/third_party/. libsndfile is built once per build folder: again only
# when the Debian version, the toolchain file or the options below change, or when its
# prefix is removed.
# Debian's source packages must be enabled (scripts/setup.sh all does so).
# MODULES_WINDOWS_SNDFILE_SHARED builds it as a DLL instead (libsndfile.dll in
# <build>/third_party/sndfile/bin), which the release's tools zip carries beside modhost.exe.

option(MODULES_WINDOWS_SNDFILE_SHARED "Windows: libsndfile as a DLL, not a static library" OFF)
if(MODULES_WINDOWS_SNDFILE_SHARED)
  # The runtime linked in and no link time in the DLL, as in the project's own PE files.
  set(sndfile_linking -DBUILD_SHARED_LIBS=ON
    "-DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc -Wl,--no-insert-timestamp")
  set(sndfile_library lib/libsndfile.dll.a)
else()
  set(sndfile_linking -DBUILD_SHARED_LIBS=OFF)
  set(sndfile_library lib/libsndfile.a)
endif()
set(sndfile_options
  ${sndfile_linking}
  -DBUILD_PROGRAMS=OFF
  -DBUILD_EXAMPLES=OFF
  -DBUILD_TESTING=OFF
  -DBUILD_REGTEST=OFF
  -DENABLE_EXTERNAL_LIBS=OFF
  -DENABLE_MPEG=OFF
  -DENABLE_EXPERIMENTAL=OFF
  -DENABLE_CPACK=OFF
  -DENABLE_PACKAGE_CONFIG=ON
  -DINSTALL_PKGCONFIG_MODULE=OFF
  -DINSTALL_MANPAGES=OFF)

# Runs a step of the libsndfile build with its output in <log>; fails showing the log.
function(sndfile_step log)
  execute_process(COMMAND ${ARGN} OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(READ ${log} output)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "libsndfile for Windows: `${command}` failed:\n${output}")
  endif()
endfunction()

function(modules_windows_sndfile)
  set(root ${CMAKE_BINARY_DIR}/third_party)
  set(prefix ${root}/sndfile)
  set(stamp_file ${prefix}/debian-source.txt)

  # The version of the Linux build's libsndfile, so that both platforms use the same code.
  execute_process(
    COMMAND dpkg-query -W -f=\${source:Version} libsndfile1-dev
    OUTPUT_VARIABLE version RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR version STREQUAL "")
    message(FATAL_ERROR "libsndfile for Windows: libsndfile1-dev is not installed "
                        "(scripts/setup.sh all installs it)")
  endif()
  file(SHA256 ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake toolchain)
  string(JOIN " " stamp "libsndfile=${version}" "toolchain=${toolchain}" ${sndfile_options})

  set(cached "")
  if(EXISTS ${stamp_file} AND EXISTS ${prefix}/${sndfile_library})
    file(READ ${stamp_file} cached)
  endif()
  if(NOT cached STREQUAL stamp)
    message(STATUS "libsndfile for Windows: building Debian's libsndfile ${version}")
    string(TIMESTAMP started %s)
    file(REMOVE_RECURSE ${root}/sndfile-source ${root}/sndfile-build ${prefix})
    file(MAKE_DIRECTORY ${root}/sndfile-source)
    execute_process(
      COMMAND apt-get source -q --only-source libsndfile=${version}
      WORKING_DIRECTORY ${root}/sndfile-source
      OUTPUT_FILE ${root}/sndfile-source.log ERROR_FILE ${root}/sndfile-source.log
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      file(READ ${root}/sndfile-source.log output)
      message(FATAL_ERROR "libsndfile for Windows: `apt-get source libsndfile=${version}` failed "
                          "(are Debian's source packages enabled? scripts/setup.sh all, as "
                          "root, enables them):\n${output}")
    endif()
    file(GLOB source LIST_DIRECTORIES true ${root}/sndfile-source/libsndfile-*)
    if(NOT IS_DIRECTORY "${source}")
      message(FATAL_ERROR "libsndfile for Windows: no source folder in ${root}/sndfile-source")
    endif()

    # Its own flags: not the project's warnings-as-errors. The prefix map keeps the build
    # folder out of the objects, as the project's own reproducible builds do.
    sndfile_step(${root}/sndfile-configure.log
      ${CMAKE_COMMAND} -S ${source} -B ${root}/sndfile-build -G "${CMAKE_GENERATOR}"
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_C_FLAGS=-ffile-prefix-map=${source}/=libsndfile/
      -DCMAKE_INSTALL_PREFIX=${prefix}
      ${sndfile_options})
    sndfile_step(${root}/sndfile-build.log ${CMAKE_COMMAND} --build ${root}/sndfile-build)
    sndfile_step(${root}/sndfile-install.log ${CMAKE_COMMAND} --install ${root}/sndfile-build)
    file(WRITE ${stamp_file} "${stamp}")
    string(TIMESTAMP finished %s)
    math(EXPR seconds "${finished} - ${started}")
    message(STATUS "libsndfile for Windows: built and installed in ${prefix} (${seconds} s)")
  endif()

  find_package(SndFile CONFIG REQUIRED PATHS ${prefix} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set_target_properties(SndFile::sndfile PROPERTIES IMPORTED_GLOBAL TRUE)
  # Its upstream version, which the library's own version string must name.
  string(REGEX REPLACE "^[0-9]+:|-[^-]*$" "" upstream "${version}")
  set(MODULES_WINDOWS_SNDFILE_VERSION ${upstream} CACHE INTERNAL "libsndfile of the Windows build")
endfunction()

function(modules_windows_cli11)
  # Only CLI11's own folder: the whole of /usr/include would hide MinGW's C headers.
  find_path(cli11_include CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT cli11_include)
    message(FATAL_ERROR "CLI11 for Windows: no CLI/CLI.hpp (scripts/setup.sh installs libcli11-dev)")
  endif()
  set(include ${CMAKE_BINARY_DIR}/third_party/cli11/include)
  file(COPY ${cli11_include}/CLI DESTINATION ${include})
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include})
endfunction()

function(modules_windows_third_party)
  if(NOT TARGET SndFile::sndfile)
    modules_windows_sndfile()
    modules_windows_cli11()
  endif()
endfunction()
