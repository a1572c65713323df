# zt_test_suites(TARGET [TIMEOUT SECONDS] [RESOURCE_LOCK NAME])
#
# Registers one ctest test per GoogleTest suite of TARGET, run as
#   TARGET --gtest_filter=Suite.*
# For executables of many short tests: starting a sanitized test process
# costs about half a CPU-second, so a test per suite rather than per test
# saves minutes of CI time.  The suites are listed after each build (as
# gtest_discover_tests does), so a new suite needs no edit here.
set(ZT_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZtTestSuitesList.cmake")

function(zt_test_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 0)
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${ctest_file}"
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "TEST_TIMEOUT=${ARG_TIMEOUT}"
            -D "TEST_RESOURCE_LOCK=${ARG_RESOURCE_LOCK}"
            -D "CTEST_FILE=${ctest_file}"
            -P "${ZT_TEST_SUITES_SCRIPT}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
