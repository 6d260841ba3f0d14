# Run after a test executable is linked: lists its tests and writes a CTest
# file with one test per suite (`Suite.*`), so each suite runs in one process.
# Starting a sanitized test process costs about a second (loading, registering
# the sanitizer's globals, the leak check at exit), which one process per test
# paid a thousand times.
#
# Inputs (-D): TEST_TARGET, TEST_EXECUTABLE, CTEST_FILE. The file adds the
# tests and lists their names in `zevrat_suites`; the target's include file
# gives them their label and environment.

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}${listing_errors}")
endif()

# A suite line starts in the first column and ends with a dot, possibly
# followed by a comment (typed tests: "Suite/0.  # TypeParam = int").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

set(out "set(zevrat_suites \"\")\n")
foreach(suite IN LISTS suites)
  # Suites of one name in two executables of one folder stay two tests.
  set(name "${TEST_TARGET}:${suite}")
  string(APPEND out "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND out "list(APPEND zevrat_suites [==[${name}]==])\n")
endforeach()
if(NOT suites)
  string(APPEND out "add_test([==[${TEST_TARGET}_NO_TESTS]==] ${TEST_TARGET}_NO_TESTS)\n")
  string(APPEND out "list(APPEND zevrat_suites [==[${TEST_TARGET}_NO_TESTS]==])\n")
endif()
file(WRITE "${CTEST_FILE}.tmp" "${out}")
file(RENAME "${CTEST_FILE}.tmp" "${CTEST_FILE}")
