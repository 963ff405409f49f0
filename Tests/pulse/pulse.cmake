# Tests against a real sound server: the PulseAudio daemon scripts/test starts
# (PULSE_SERVER). CTest label "pulse"; without a server they skip. Included
# from Tests/CMakeLists.txt.
file(GLOB pulse_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*Tests.cpp)
if(pulse_srcs)
  add_executable(pulse_tests ${pulse_srcs} ${CMAKE_CURRENT_LIST_DIR}/../support/test_main.cpp)
  target_include_directories(pulse_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(pulse_tests PRIVATE trovix_platform GTest::gtest GTest::gmock Qt6::Test)
  gtest_discover_tests(pulse_tests
    PROPERTIES ENVIRONMENT "${TROVIX_TEST_ENV}" LABELS pulse
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endif()
