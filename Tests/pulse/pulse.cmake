# Tests against a real sound server: the PulseAudio daemon scripts/test starts
# (PULSE_SERVER). CTest label "pulse"; without a server they skip. Included
# from Tests/CMakeLists.txt.
file(GLOB pulse_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*Tests.cpp)
# Whole takes on the real backends link the recorder: a program of their own.
file(GLOB pulse_take_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*TakeTests.cpp)
list(REMOVE_ITEM pulse_srcs ${pulse_take_srcs})
if(pulse_take_srcs AND TARGET trovix_core)
  add_executable(pulse_take_tests ${pulse_take_srcs} ${CMAKE_CURRENT_LIST_DIR}/../support/test_main.cpp)
  target_include_directories(pulse_take_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(pulse_take_tests PRIVATE trovix_core GTest::gtest GTest::gmock Qt6::Test)
  gtest_discover_tests(pulse_take_tests
    TEST_LIST pulse_take_tests_TESTS
    PROPERTIES RESOURCE_LOCK pulse_server
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
  trovix_test_environment(pulse_take_tests pulse e2e)
endif()
if(pulse_srcs)
  add_executable(pulse_tests ${pulse_srcs} ${CMAKE_CURRENT_LIST_DIR}/../support/test_main.cpp)
  target_include_directories(pulse_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(pulse_tests PRIVATE trovix_platform GTest::gtest GTest::gmock Qt6::Test)
  gtest_discover_tests(pulse_tests
    TEST_LIST pulse_tests_TESTS
    PROPERTIES RESOURCE_LOCK pulse_server
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
  trovix_test_environment(pulse_tests pulse)
  # The relay's tests listen to what it plays, frame by frame.
  trovix_tests_run_alone(pulse_tests "^ComputerAudioPulseTest[.]")
endif()
