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
    install(TARGETS modhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  # The installed modhost finds the installed modules relative to its own folder.
  file(RELATIVE_PATH installed_modules ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${MODULES_INSTALL_DIR})
  target_compile_definitions(host_core PRIVATE MODULES_INSTALLED_FOLDER="${installed_modules}")
endif()
