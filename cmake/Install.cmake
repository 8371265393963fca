# cmake --install: on Linux modhost in bin, the modules in lib/<project>/modules (where the
# installed modhost looks for them) and the documents in share/doc/<project>; on Windows the
# DLLs beside the user's guide, as a user copies them into the host's module folder.
include(GNUInstallDirs)

set(MODULE_TARGETS wave_player soft_distortion band_equalizer)
set(USER_DOCUMENTS
  ${PROJECT_SOURCE_DIR}/docs/user-guide.md
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

if(WIN32)
  install(TARGETS ${MODULE_TARGETS} LIBRARY DESTINATION .)
  install(FILES ${USER_DOCUMENTS} DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION .)
else()
  set(MODULES_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME}/modules)
  install(TARGETS ${MODULE_TARGETS} LIBRARY DESTINATION ${MODULES_INSTALL_DIR})
  install(FILES ${USER_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(TARGET modhost)
    # modhost links the system's libsndfile; the archive does not carry it.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/INSTALL.txt CONTENT [[
@PROJECT_NAME@ @PROJECT_VERSION@ for Linux x86-64

bin/modhost needs libsndfile and the codec libraries it loads, and librsvg for its PNG
plots, which this archive does not carry. On Debian 12 (bookworm) or later, install them with:

    apt-get install libsndfile1 librsvg2-2

libsndfile1 brings libflac12, libogg0, libvorbis0a, libvorbisenc2, libopus0, libmpg123-0 and
libmp3lame0 with it, librsvg2-2 brings libcairo2 and libglib2.0-0; it also needs libstdc++6
and libgcc-s1, which every Debian system has.
The modules in lib/@PROJECT_NAME@/modules use the C and C++ runtime only.

Unpack the archive anywhere and run bin/modhost: it finds its modules relative to its own
folder. bin/modhost --help lists its commands; user-guide.md, beside this file, is the
modules' guide.
]] @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/INSTALL.txt DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(TARGETS modhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  # The installed modhost finds the installed modules relative to its own folder.
  file(RELATIVE_PATH installed_modules ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${MODULES_INSTALL_DIR})
  target_compile_definitions(host_core PRIVATE MODULES_INSTALLED_FOLDER="${installed_modules}")
endif()
