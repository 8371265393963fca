# module_version_resource(<name>): a VERSIONINFO resource in the module's DLL (file and product
# version, product name, description, licence), shown on the Details tab of the file's
# properties. It is compiled by windres directly, without the compiler options the C and C++
# sources take.
set(MODULE_DESCRIPTION_wave_player "wave_player: plays 16-bit and 24-bit PCM WAVE files")
set(MODULE_DESCRIPTION_soft_distortion "soft_distortion: soft-clipping distortion")
set(MODULE_DESCRIPTION_band_equalizer "band_equalizer: five-band parametric equalizer")

function(module_version_resource name)
  set(description "${MODULE_DESCRIPTION_${name}}")
  if(NOT description)
    set(description "${name}: audio module")
  endif()
  set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${name}-version.rc)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}-version.o)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc_file} @ONLY)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff -i ${rc_file} -o ${object}
    DEPENDS ${rc_file}
    COMMENT "Version resource of ${name}")
  target_sources(${name} PRIVATE ${object})
endfunction()
