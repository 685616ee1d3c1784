# GoogleTest for both builds. Natively the installed package is used; for the
# Windows target its sources (installed by Debian's googletest package) are built.
enable_testing()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # Every Windows test binary runs under Wine, with a prefix kept in the build folder.
  set(DAMSUL_WINE_RUN "${CMAKE_SOURCE_DIR}/cmake/wine-run.sh")
  set(DAMSUL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${DAMSUL_WINE_RUN};${DAMSUL_WINEPREFIX}")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()

# damsul_add_test(name SOURCES ... LIBS ... [SYSTEM_TEST_CA] [PROPERTIES ...]): one test binary
# whose cases CTest lists one by one. Under Wine the cases are listed when the tests
# run, so that building never needs Wine. SYSTEM_TEST_CA: under Wine the binary runs
# with a CA of its run in the system's store (HttpTestServer's kTrustedHttps), in a
# Wine prefix of its own.
function(damsul_add_test name)
  cmake_parse_arguments(ARG "SYSTEM_TEST_CA" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  damsul_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} damsul_testing damsul_http_test_server GTest::gmock GTest::gtest_main GTest::gtest)
  if(ARG_SYSTEM_TEST_CA AND CMAKE_CROSSCOMPILING)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "${CMAKE_SOURCE_DIR}/cmake/wine-run-with-test-ca.sh;${DAMSUL_WINEPREFIX}-with-test-ca")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()
