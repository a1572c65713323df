# Run after a test executable is built (see ZtTestSuites.cmake): asks it for
# its tests and writes CTEST_FILE with one test per suite.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

set(script "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with a dot (a comment such
  # as "  # TypeParam = int" may follow); test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
      continue()
    endif()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]")
    if(NOT TEST_TIMEOUT EQUAL 0)
      string(APPEND script " TIMEOUT ${TEST_TIMEOUT}")
    endif()
    # Suites that share something (a Slurm node) never run at once; they
    # start first (a high cost), so that their chain runs beside the other
    # suites rather than after them, with the other cores idle.
    if(TEST_RESOURCE_LOCK)
      string(APPEND script " RESOURCE_LOCK ${TEST_RESOURCE_LOCK} COST 10000")
    endif()
    # No skip expression: one skipped test must not hide a failing one
    # of the same suite.
    string(APPEND script ")\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
