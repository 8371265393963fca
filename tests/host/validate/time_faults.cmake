# Module libraries of both frames with one deliberate fault each in what they do over time,
# kept out of the build's modules folder, and the test that validates each of them.
set(time_fault_dir ${CMAKE_BINARY_DIR}/tests/time_faults)
set(time_fault_targets)

# The frame's name, then its faults; "clean" is the module as it stands, which passes.
set(time_faults_event clean ignores_events late_events newest_first static_status carries_state
  subnormal stays_nan)
set(time_faults_module clean sleeps_while_streaming unannounced_switch static_status
  carries_state subnormal stays_nan)

foreach(frame IN ITEMS event module)
  foreach(fault IN LISTS time_faults_${frame})
    set(target time_fault_${frame}_${fault})
    if(frame STREQUAL "event")
      add_module_library(${target}
        ALIASES main=faultMain
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/time_faults/EventFaultModule.cpp
        LIBRARIES frame_event_module)
    else()
      add_module_library(${target}
        EXPORTS getModuleProperties makeModule
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/time_faults/ModuleFaultModule.cpp
        LIBRARIES frame_module)
    endif()
    if(NOT fault STREQUAL "clean")
      string(TOUPPER ${fault} macro)
      target_compile_definitions(${target} PRIVATE FAULT_${macro})
    endif()
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${time_fault_dir}
      RUNTIME_OUTPUT_DIRECTORY ${time_fault_dir})
    list(APPEND time_fault_targets ${target})
  endforeach()
endforeach()

if(NOT WIN32)
  add_project_test(time_faults_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/time_faults_test.cpp
    DEPENDS modhost ${time_fault_targets})
  target_compile_definitions(time_faults_test PRIVATE
    MODHOST_PATH="$<TARGET_FILE:modhost>"
    TIME_FAULTS_DIR="${time_fault_dir}")
  target_include_directories(time_faults_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/host/modhost)
endif()
