# Run after a test executable is linked: lists its tests and writes a CTest
# file with one test per group of suites (every suite of the executable, or of
# one of its GROUPS folders), run in one process with a filter naming those
# suites. Starting a sanitized test process costs about half a second
# (loading, relocating, registering the sanitizer's globals, the leak check at
# exit), which one process per suite paid some three hundred times. The
# suites of a group share their process as the tests of a suite always did: a
# suite leaves no process-wide state behind that the next one would meet.
#
# The tests of a suite named in TEST_APART are each a CTest test of their own
# instead, `<group's test name>/<suite>.<test>`, with the group's label: a
# table of cases too long for one test's timeout runs in pieces, which CTest
# may run beside each other and beside the other tests.
#
# Inputs (-D): TEST_TARGET, TEST_EXECUTABLE, CTEST_FILE, either TEST_LABEL
# or TEST_GROUPS (`<folder>|<test name>|<label>|...`, the folder relative to
# the checkout, see zevrat_tests), and TEST_APART (`<suite>|...`, may be
# empty). The file adds the tests with their labels and lists their names in
# `zevrat_suites`; the target's include file gives them their environment.

cmake_policy(VERSION 3.25)

set(json_file "${CTEST_FILE}.json")
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${json_file}"
  WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}${listing_errors}")
endif()
file(READ "${json_file}" listing)
file(REMOVE "${json_file}")

string(REPLACE "|" ";" groups "${TEST_GROUPS}")
list(LENGTH groups group_fields)
string(REPLACE "|" ";" apart "${TEST_APART}")
set(apart_found "")
set(apart_tests "")

# The test name and label of a suite whose tests are written in `file`: the
# group whose folder holds the file.
function(suite_group suite file out_name out_label)
  get_filename_component(folder "${file}" DIRECTORY)
  set(index 0)
  while(index LESS group_fields)
    math(EXPR name_index "${index} + 1")
    math(EXPR label_index "${index} + 2")
    list(GET groups ${index} group_folder)
    if(folder STREQUAL group_folder OR folder MATCHES "/${group_folder}$")
      list(GET groups ${name_index} name)
      list(GET groups ${label_index} label)
      set(${out_name} "${name}" PARENT_SCOPE)
      set(${out_label} "${label}" PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 3")
  endwhile()
  message(FATAL_ERROR "${TEST_TARGET}: the suite ${suite} is written in ${file}, outside the folders of its groups")
endfunction()

# The groups in the order of their first suite, each with its label and suites.
set(names "")
string(JSON suite_count LENGTH "${listing}" testsuites)
set(suite_index 0)
while(suite_index LESS suite_count)
  string(JSON suite_json GET "${listing}" testsuites ${suite_index})
  string(JSON suite GET "${suite_json}" name)
  # Typed and parameterized suites list as `Prefix/Suite/0`; the filter
  # `Prefix/Suite/0.*` runs them as before.
  if(group_fields)
    string(JSON test_count LENGTH "${suite_json}" testsuite)
    set(test_index 0)
    set(suite_name "")
    while(test_index LESS test_count)
      string(JSON file GET "${suite_json}" testsuite ${test_index} file)
      suite_group("${suite}" "${file}" name label)
      if(suite_name AND NOT suite_name STREQUAL name)
        message(FATAL_ERROR "${TEST_TARGET}: the suite ${suite} has tests in the folders of ${suite_name} and ${name}")
      endif()
      set(suite_name "${name}")
      math(EXPR test_index "${test_index} + 1")
    endwhile()
  else()
    # Two executables of one folder are two tests, even with suites of one name.
    set(name "${TEST_TARGET}")
    set(label "${TEST_LABEL}")
  endif()
  if(suite IN_LIST apart)
    list(APPEND apart_found "${suite}")
    string(JSON test_count LENGTH "${suite_json}" testsuite)
    set(test_index 0)
    while(test_index LESS test_count)
      string(JSON test GET "${suite_json}" testsuite ${test_index} name)
      list(APPEND apart_tests "${name}|${label}|${suite}.${test}")
      math(EXPR test_index "${test_index} + 1")
    endwhile()
    math(EXPR suite_index "${suite_index} + 1")
    continue()
  endif()
  if(NOT name IN_LIST names)
    list(APPEND names "${name}")
    set(label_of_${name} "${label}")
    set(suites_of_${name} "")
  endif()
  list(APPEND suites_of_${name} "${suite}")
  math(EXPR suite_index "${suite_index} + 1")
endwhile()
# A suite renamed away from the list would otherwise run whole in one test
# again, past the timeout it was split for.
foreach(suite IN LISTS apart)
  if(NOT suite IN_LIST apart_found)
    message(FATAL_ERROR "${TEST_TARGET}: the suite ${suite}, to run test by test, has no tests")
  endif()
endforeach()
set(out "set(zevrat_suites \"\")\n")
foreach(name IN LISTS names)
  set(patterns ${suites_of_${name}})
  list(TRANSFORM patterns APPEND ".*")
  list(JOIN patterns ":" filter)
  string(APPEND out "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND out "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${label_of_${name}}]==])\n")
  string(APPEND out "list(APPEND zevrat_suites [==[${name}]==])\n")
endforeach()
foreach(entry IN LISTS apart_tests)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 label)
  list(GET entry 2 test)
  string(APPEND out "add_test([==[${name}/${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${test}]==])\n")
  string(APPEND out "set_tests_properties([==[${name}/${test}]==] PROPERTIES LABELS [==[${label}]==])\n")
  string(APPEND out "list(APPEND zevrat_suites [==[${name}/${test}]==])\n")
endforeach()
if(suite_count EQUAL 0)
  string(APPEND out "add_test([==[${TEST_TARGET}_NO_TESTS]==] ${TEST_TARGET}_NO_TESTS)\n")
  string(APPEND out "list(APPEND zevrat_suites [==[${TEST_TARGET}_NO_TESTS]==])\n")
endif()
file(WRITE "${CTEST_FILE}.tmp" "${out}")
file(RENAME "${CTEST_FILE}.tmp" "${CTEST_FILE}")
