# Module libraries of both frames with one deliberate fault each in their loading or in their
# side of the frame's contract, kept out of the build's modules folder, and a library file cut
# short; contract_faults_test runs modhost validate on each.
if(MODULES_BUILD_HOST_TOOLS)
  set(contract_faults_dir ${CMAKE_BINARY_DIR}/tests/contract_faults)
  set(module_frame_faults load_crash load_abort load_hang load_exit foreign_thread bad_opcode
    long_identifier escapes_in_pin_name high_bytes duplicate_pins growing_pins extra_export
    event_allocates slow_calls prints)
  set(event_frame_faults load_crash load_exit foreign_thread bad_opcode long_identifier
    escapes_in_pin_name high_bytes duplicate_pins growing_pins extra_export valid_datatypes)
  set(contract_fault_targets)

  foreach(frame module event)
    foreach(fault IN LISTS ${frame}_frame_faults)
      set(target ${frame}_${fault})
      set(extra)
      if(fault STREQUAL "extra_export")
        set(extra faultHelperVersion faultHelperReset)
      endif()
      if(frame STREQUAL "module")
        add_module_library(${target}
          EXPORTS getModuleProperties makeModule ${extra}
          SOURCES contract_faults/FaultModule.cpp
          LIBRARIES frame_module)
      else()
        add_module_library(${target}
          EXPORTS ${extra}
          ALIASES main=eventFaultMain
          SOURCES contract_faults/EventFaultModule.cpp
          LIBRARIES frame_event_module)
      endif()
      string(TOUPPER ${fault} macro)
      if(fault STREQUAL "valid_datatypes")
        target_compile_definitions(${target} PRIVATE VALID_DATATYPES)
      else()
        target_compile_definitions(${target} PRIVATE FAULT_${macro})
      endif()
      set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${contract_faults_dir}
        RUNTIME_OUTPUT_DIRECTORY ${contract_faults_dir})
      list(APPEND contract_fault_targets ${target})
    endforeach()
  endforeach()
endif()

if(MODULES_BUILD_HOST_TOOLS AND NOT WIN32)
  # A library whose file ends after its headers, as a copy cut short leaves it.
  add_custom_command(OUTPUT ${contract_faults_dir}/truncated.so
    COMMAND sh -c "head -c 4096 \"$0\" > \"$1\"" $<TARGET_FILE:module_bad_opcode>
      ${contract_faults_dir}/truncated.so
    DEPENDS module_bad_opcode VERBATIM)
  add_custom_target(contract_fault_truncated DEPENDS ${contract_faults_dir}/truncated.so)

  add_project_test(contract_faults_test
    SOURCES contract_faults_test.cpp
    DEPENDS modhost soft_distortion wave_player band_equalizer broken_hangs
      ${contract_fault_targets} contract_fault_truncated)
  target_include_directories(contract_faults_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/host/modhost)
  target_compile_definitions(contract_faults_test PRIVATE
    MODHOST_PATH="$<TARGET_FILE:modhost>"
    CONTRACT_FAULTS_DIR="${contract_faults_dir}"
    BROKEN_MODULES_DIR="${CMAKE_BINARY_DIR}/tests/broken_modules")
endif()

if(MODULES_BUILD_HOST_TOOLS AND WIN32)
  add_project_test(contract_faults_exe_test
    SOURCES contract_faults_exe_test.cpp
    DEPENDS modhost ${contract_fault_targets})
  target_include_directories(contract_faults_exe_test PRIVATE ${PROJECT_SOURCE_DIR}/host/system)
  target_compile_definitions(contract_faults_exe_test PRIVATE
    MODHOST_PATH="$<TARGET_FILE:modhost>"
    CONTRACT_FAULTS_DIR="${contract_faults_dir}")
endif()
