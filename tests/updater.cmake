# Tests of the update framework: its unit tests link the framework's logic, and its end-to-end
# tests drive the real plug-in and library from Node's test runner.
file(GLOB tamsel_unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/updater_*.cc)
add_executable(tamsel_unit_tests ${tamsel_unit_sources})
target_include_directories(tamsel_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tamsel_unit_tests PRIVATE tamsel_core GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(tamsel_unit_tests
  PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8"
  DISCOVERY_TIMEOUT 60)

if(TARGET TamselBridge)
  file(GLOB tamsel_bridge_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bridge/updater_*.test.mjs)
  foreach(test ${tamsel_bridge_tests})
    get_filename_component(name ${test} NAME_WE)
    add_test(NAME tamsel.${name} COMMAND ${NODE_EXECUTABLE} --test ${test})
    # The plug-in loads libtamsel.so from Frameworks/ next to its own folder in the build tree.
    set_tests_properties(tamsel.${name} PROPERTIES
      LABELS node-addon
      ENVIRONMENT "TAMSEL_BRIDGE=$<TARGET_FILE:TamselBridge>")
  endforeach()
endif()
