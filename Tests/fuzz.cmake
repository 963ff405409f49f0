# The WAV header fuzz target (fuzz/wav_header_fuzz.cpp), built with clang's
# libFuzzer and run for a bounded time by scripts/fuzz-wav. Not registered
# when clang++ is missing; reported as skipped when clang++ cannot build
# libFuzzer targets.
find_program(TROVIX_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(TROVIX_CLANGXX)
  add_test(NAME wav_header_fuzz
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-wav 20)
  set_tests_properties(wav_header_fuzz PROPERTIES
    LABELS fuzz
    TIMEOUT 900
    SKIP_RETURN_CODE 77
    ENVIRONMENT "CLANGXX=${TROVIX_CLANGXX};TROVIX_FUZZ_DIR=${CMAKE_BINARY_DIR}/fuzz")
else()
  message(STATUS "clang++ not found: the WAV header fuzz test is not registered")
endif()
