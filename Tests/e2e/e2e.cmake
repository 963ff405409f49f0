# End-to-end takes: whole takes on the simulated backend, their files read back
# as an editor reads them. CTest label "e2e". Included from Tests/CMakeLists.txt.
set(TROVIX_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})

function(trovix_e2e_tests)
  if(TARGET e2e_tests OR NOT TARGET trovix_core)
    return()
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB e2e_srcs CONFIGURE_DEPENDS ${TROVIX_E2E_DIR}/*.cpp)
  add_executable(e2e_tests ${e2e_srcs} ${TROVIX_E2E_DIR}/../support/test_main.cpp)
  target_include_directories(e2e_tests PRIVATE ${TROVIX_E2E_DIR}/..)
  target_link_libraries(e2e_tests PRIVATE trovix_core GTest::gtest GTest::gmock Qt6::Test)
  set(env "QT_QPA_PLATFORM=offscreen")
  if(TROVIX_SANITIZE STREQUAL "thread")
    list(APPEND env "TSAN_OPTIONS=die_after_fork=0 suppressions=${TROVIX_E2E_DIR}/../support/tsan.supp")
  endif()
  gtest_discover_tests(e2e_tests
    PROPERTIES ENVIRONMENT "${env}" LABELS e2e
    DISCOVERY_TIMEOUT 60)
endfunction()

if(TARGET trovix_core)
  trovix_e2e_tests()
else()
  # Included before the libraries exist: add the tests once they do.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL trovix_e2e_tests)
endif()
