# Shared precompiled headers.
#
# Nearly every source includes the standard containers, fmt and
# nlohmann/json, and every test GoogleTest; parsing them once per build
# rather than once per source saves a large part of a build's time.
# One target compiles each set and the others reuse it, which needs the
# same compiler flags everywhere: sanitizer and warning flags are set for
# the whole tree, so they match. GCC only; other compilers (the fuzz build
# uses clang) parse the headers as usual.
#
#   kavenor_use_precompiled_headers(TARGET kavenor_errors KIND library)
#   kavenor_use_precompiled_headers(TARGET kavenor_errors_test KIND test)

set(KAVENOR_PCH_ENABLED OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KAVENOR_PCH_ENABLED ON)
endif()

set(kavenor_pch_headers
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <thread> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

if(KAVENOR_PCH_ENABLED)
  # Invalid means unused: make that an error rather than a silently slow build.
  list(APPEND KAVENOR_WARNINGS -Winvalid-pch)
  # RE2's package flags add -pthread, which defines _REENTRANT; sources
  # with and without it could not share the headers, so all get it.
  set(kavenor_pch_options ${KAVENOR_WARNINGS} -pthread)

  set(kavenor_pch_source ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  add_library(kavenor_pch_library OBJECT ${kavenor_pch_source})
  target_compile_options(kavenor_pch_library PRIVATE ${kavenor_pch_options})
  target_link_libraries(kavenor_pch_library PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(kavenor_pch_library PRIVATE ${kavenor_pch_headers})

  if(KAVENOR_TESTS)
    add_library(kavenor_pch_test OBJECT ${kavenor_pch_source})
    target_compile_options(kavenor_pch_test PRIVATE ${kavenor_pch_options})
    target_link_libraries(kavenor_pch_test PRIVATE fmt::fmt nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
    target_precompile_headers(kavenor_pch_test PRIVATE ${kavenor_pch_headers} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endif()

function(kavenor_use_precompiled_headers)
  cmake_parse_arguments(ARG "" "TARGET;KIND" "" ${ARGN})
  if(NOT KAVENOR_PCH_ENABLED)
    return()
  endif()
  target_precompile_headers(${ARG_TARGET} REUSE_FROM kavenor_pch_${ARG_KIND})
  # The headers were compiled with fmt's definitions and -pthread.
  target_link_libraries(${ARG_TARGET} PRIVATE fmt::fmt)
  target_compile_options(${ARG_TARGET} PRIVATE -pthread)
endfunction()
