# System libraries, all from Debian packages installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)
find_package(yaml-cpp CONFIG REQUIRED)
find_package(valijson CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
if(KAVENOR_TESTS)
  find_package(GTest REQUIRED)
endif()
# Loopback stand-ins for the code hosts, in tests and benchmarks only.
if(KAVENOR_TESTS OR KAVENOR_BENCH)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

# A bad schema must surface as an error value, never as abort().
add_library(kavenor_valijson INTERFACE)
target_link_libraries(kavenor_valijson INTERFACE valijson)
target_compile_definitions(kavenor_valijson INTERFACE VALIJSON_USE_EXCEPTIONS=1)
