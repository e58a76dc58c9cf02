# Helpers that every package's CMakeLists.txt uses.
#
#   kavenor_library(NAME errors SOURCES errors.cpp DEPS fmt::fmt)
#     -> static library target kavenor_errors, alias kavenor::errors
#   kavenor_test(NAME errors SOURCES errors_test.cpp DEPS kavenor::errors)
#     -> test program kavenor_errors_test, each GoogleTest case a CTest test
#   kavenor_fuzz_target(NAME diff_parser SOURCES fuzz.cpp DEPS kavenor::diff)
#     -> libFuzzer program <build>/fuzz/fuzz_diff_parser (KAVENOR_FUZZ only)
#
# Sources include each other by their path from the repository root,
# e.g. #include "pkg/errors/errors.hpp".

set(KAVENOR_WARNINGS -Wall -Wextra -Wpedantic)
# GCC 12 reports -Wrestrict on std::string code and -Wmaybe-uninitialized on
# std::variant moves once they are inlined at -O2 and above; both are known
# false positives of that release and only make release builds noisy.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KAVENOR_WARNINGS -Wno-restrict -Wno-maybe-uninitialized)
endif()
if(KAVENOR_WERROR)
  list(APPEND KAVENOR_WARNINGS -Werror)
endif()

option(KAVENOR_TSAN "Build with ThreadSanitizer (not together with KAVENOR_SANITIZE)" OFF)
if(KAVENOR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KAVENOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(kavenor_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  set(target kavenor_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(kavenor::${ARG_NAME} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${KAVENOR_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  kavenor_use_precompiled_headers(TARGET ${target} KIND library)
endfunction()

function(kavenor_test)
  if(NOT KAVENOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  set(target kavenor_${ARG_NAME}_test)
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${KAVENOR_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    KAVENOR_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
    KAVENOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KAVENOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kavenor_use_precompiled_headers(TARGET ${target} KIND test)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endfunction()

function(kavenor_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${ARG_NAME})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${KAVENOR_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()
