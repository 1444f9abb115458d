# Registers one CTest entry per googletest suite of a test executable, at the
# time CTest runs (so the list follows the executable as last built).
#
# norvane_add_label_targets() writes, for every test executable, a small file
# that sets the variables below and includes this script; CTest includes that
# file when it reads the build tree's tests.
#
#   NORVANE_SUITES_EXE      the test executable
#   NORVANE_SUITES_LABEL    the CTest label of every entry ("unit", "threaded")
#   NORVANE_SUITES_TIMEOUT  seconds one test case of the executable may take
#   NORVANE_SUITES_RUN_SERIAL  ON: every entry runs alone
#   NORVANE_SUITES_REAL_TIME   suites (without a parameter prefix) that hold
#                              the "real_time" resource lock
#
# Each entry runs `<exe> --gtest_filter=<suite>.*`. A process a suite, rather
# than one a test case, because starting a sanitizer-instrumented process
# costs a good part of a second, more than most test cases take.

if(NOT EXISTS "${NORVANE_SUITES_EXE}")
  get_filename_component(_name "${NORVANE_SUITES_EXE}" NAME)
  add_test("${_name}_NOT_BUILT" "${_name}_NOT_BUILT")
  return()
endif()

execute_process(COMMAND "${NORVANE_SUITES_EXE}" --gtest_list_tests
  OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result
  TIMEOUT 120)
if(NOT _result EQUAL 0)
  get_filename_component(_name "${NORVANE_SUITES_EXE}" NAME)
  message(WARNING "${_name} --gtest_list_tests failed (${_result}): ${_errors}")
  # An entry that fails, so the broken executable is not silently skipped.
  add_test("${_name}_LISTING_FAILED" "${NORVANE_SUITES_EXE}" --gtest_list_tests)
  set_tests_properties("${_name}_LISTING_FAILED" PROPERTIES
    LABELS "${NORVANE_SUITES_LABEL}" WILL_FAIL ON)
  return()
endif()

# Semicolons and square brackets (in printed parameters) would split the
# listing into list items in the wrong places; no suite name holds them.
string(REPLACE ";" "," _listing "${_listing}")
string(REPLACE "[" "(" _listing "${_listing}")
string(REPLACE "]" ")" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_suite "")
set(_suites "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    list(APPEND _suites "${_suite}")
    set(_count_${_suite} 0)
  elseif(_line MATCHES "^  [^ ]" AND NOT _suite STREQUAL "")
    math(EXPR _count_${_suite} "${_count_${_suite}} + 1")
  endif()
endforeach()

foreach(_suite IN LISTS _suites)
  if(_suite MATCHES "^DISABLED_")
    continue()
  endif()
  if(NORVANE_SUITES_LABEL STREQUAL "unit")
    set(_test "${_suite}")
  else()
    set(_test "${_suite}@${NORVANE_SUITES_LABEL}")
  endif()
  # Every case keeps its own allowance; a hang is still cut off after at most
  # a quarter of an hour unless one case alone may take longer.
  math(EXPR _timeout "${NORVANE_SUITES_TIMEOUT} * ${_count_${_suite}}")
  if(_timeout GREATER 900)
    set(_timeout 900)
  endif()
  if(_timeout LESS NORVANE_SUITES_TIMEOUT)
    set(_timeout ${NORVANE_SUITES_TIMEOUT})
  endif()
  add_test("${_test}" "${NORVANE_SUITES_EXE}" "--gtest_filter=${_suite}.*")
  set_tests_properties("${_test}" PROPERTIES
    LABELS "${NORVANE_SUITES_LABEL}" TIMEOUT ${_timeout})
  if(NORVANE_SUITES_RUN_SERIAL)
    set_tests_properties("${_test}" PROPERTIES RUN_SERIAL ON)
  endif()
  string(REGEX REPLACE "^.*/" "" _unprefixed "${_suite}")
  list(FIND NORVANE_SUITES_REAL_TIME "${_unprefixed}" _real_time_index)
  if(_real_time_index GREATER -1)
    # Started first: these calls are among the longest suites and hold a
    # lock, so one left for the end would run with the other cores idle.
    set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK real_time COST 1000)
  endif()
endforeach()
