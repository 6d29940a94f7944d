# Unit tests of the update framework, linking its logic. Its end-to-end tests
# (bridge/updater_*.test.mjs) are registered with the plug-in's other Node tests.
file(GLOB tamsel_unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/updater_*.cc)
add_executable(tamsel_unit_tests ${tamsel_unit_sources})
target_include_directories(tamsel_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tamsel_unit_tests PRIVATE tamsel_core tamsel_publish GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(tamsel_unit_tests
  PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8"
  DISCOVERY_TIMEOUT 60)
