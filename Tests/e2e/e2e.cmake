# End-to-end takes: whole takes on the simulated backend, their files read back
# as an editor reads them. CTest label "e2e". Included from Tests/CMakeLists.txt.
file(GLOB e2e_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(e2e_srcs AND TARGET trovix_core)
  add_executable(e2e_tests ${e2e_srcs} ${CMAKE_CURRENT_LIST_DIR}/../support/test_main.cpp)
  target_include_directories(e2e_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(e2e_tests PRIVATE trovix_core GTest::gtest GTest::gmock Qt6::Test)
  # Takes with the cameras' preview windows open them (offscreen).
  target_compile_definitions(e2e_tests PRIVATE TROVIX_WIDGET_TESTS=1)
  gtest_discover_tests(e2e_tests
    TEST_LIST e2e_tests_TESTS
    PROPERTIES LABELS e2e
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
  trovix_test_environment(e2e_tests)
endif()
