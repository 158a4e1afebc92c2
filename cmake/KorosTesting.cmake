# LeakSanitizer's own stop-the-world tracer sometimes crashes at a process's exit ("Tracer caught signal
# 11", a bad range inside its scan) before it has looked for a leak: the run then says nothing about the
# code, so it counts as skipped, not failed. A leak found is a different message and still fails.
set(KOROS_TEST_RUNTIME_PROPERTIES "")
if(KOROS_SANITIZE MATCHES "address")
  set(KOROS_TEST_RUNTIME_PROPERTIES SKIP_REGULAR_EXPRESSION "LeakSanitizer has encountered a fatal error")
endif()

# Test programs share one precompiled header (the standard library, GoogleTest, GoogleMock, JSON), made
# by a program of its own with their flags: GCC refuses a header made with other ones (-Winvalid-pch, an
# error here), so every test program gets -pthread, which the GStreamer ones have from GStreamer's flags.
# With UNITY a program's files are compiled in batches, each batch one translation unit, so that the test
# framework's templates are compiled once per batch rather than once per file; the files of such a program
# cannot then both define a name at namespace scope, an anonymous namespace's included.
set(KOROS_TEST_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch of a test program (0: all in one)")
function(koros_test_defaults target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNITY" "" "")
  if(NOT TARGET koros_test_headers)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/koros_test_headers.cpp CONTENT "int main() { return 0; }\n")
    add_executable(koros_test_headers ${PROJECT_BINARY_DIR}/koros_test_headers.cpp)
    koros_target_defaults(koros_test_headers)
    target_compile_options(koros_test_headers PRIVATE -pthread)
    target_link_libraries(koros_test_headers PRIVATE GTest::gtest GTest::gmock)
    koros_precompile_headers(koros_test_headers <filesystem> <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
  endif()
  koros_target_defaults(${target})
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM koros_test_headers)
  if(arg_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KOROS_TEST_UNITY_BATCH_SIZE})
  endif()
endfunction()
