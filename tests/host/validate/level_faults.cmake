# Module libraries of both frames with one fault each in cost, resources, levels or the
# floating-point environment (level_faults/LevelFault.h), and the test that validates them.
# The event-list frame guards every process call itself, so the faults of an unguarded module
# are built in the module frame only.
if(MODULES_BUILD_HOST_TOOLS AND NOT WIN32)
  set(level_faults slow near_budget subnormal_slow first_call_slow leaks nan_at_zero nan_at_top
    runaway)
  set(level_fault_targets)
  foreach(fault IN LISTS level_faults ITEMS no_guard divides_by_zero)
    string(TOUPPER ${fault} macro)
    set(module_target level_fault_${fault})
    add_module_library(${module_target}
      EXPORTS getModuleProperties makeModule
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_faults/LevelFaultModule.cpp
      LIBRARIES frame_module)
    list(APPEND level_fault_targets ${module_target})
    if(fault IN_LIST level_faults)
      set(event_target level_fault_events_${fault})
      add_module_library(${event_target}
        ALIASES main=levelFaultMain
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_faults/LevelFaultEventModule.cpp
        LIBRARIES frame_event_module)
      list(APPEND level_fault_targets ${event_target})
    endif()
  endforeach()
  foreach(target IN LISTS level_fault_targets)
    string(REGEX REPLACE "^level_fault_(events_)?" "" fault ${target})
    string(TOUPPER ${fault} macro)
    target_compile_definitions(${target} PRIVATE FAULT_${macro})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/level_faults)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/level_faults)
  endforeach()

  add_project_test(level_faults_test
    SOURCES level_faults_test.cpp
    DEPENDS modhost ${level_fault_targets})
  target_include_directories(level_faults_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/host/modhost)
  target_compile_definitions(level_faults_test PRIVATE
    MODHOST_PATH="$<TARGET_FILE:modhost>"
    LEVEL_FAULTS_DIR="${CMAKE_BINARY_DIR}/tests/level_faults")
endif()
