# SPDX-License-Identifier: GPL-3.0-or-later
# CTest tells a skip by the exit code alone: a failing test counts as failed
# whatever its output, skip-looking lines and GoogleTest's "[  SKIPPED ]" for
# the cases of a suite whose set-up failed included. The fixture project
# (skip_fixture/) is configured, built and run with the project's own
# VarnelTesting.cmake; each of its cases is named after the result CTest must
# give. Native builds only: the fixture is built with the host's compiler.
#
# Included by tests/CMakeLists.txt, this file registers the check; run with
# cmake -P (SOURCE_DIR, WORK_DIR, CXX, CTEST set), it is the check.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME ctest_counts_failures_as_failures_whatever_they_print
             COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                     -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/skip_rule -DCXX=${CMAKE_CXX_COMPILER}
                     -DCTEST=${CMAKE_CTEST_COMMAND} -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(ctest_counts_failures_as_failures_whatever_they_print PROPERTIES TIMEOUT 300)
  endif()
  return()
endif()

function(run _what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${_what} failed:\n${_out}${_err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run("configuring the fixture" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/build/skip_fixture -B ${WORK_DIR}
    -DVARNEL_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CXX})
run("building the fixture" ${CMAKE_COMMAND} --build ${WORK_DIR})
# Failures are expected: the exit code says nothing here.
execute_process(COMMAND ${CTEST} WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE _report ERROR_VARIABLE _error)

# "1/5 Test #1: FailedSetUp.Failed ....***Failed    0.00 sec"
string(REGEX MATCHALL "Test +#[0-9]+: [^ ]+ [^\n]*" _lines "${_report}")
set(_faults "")
set(_count 0)
foreach(_line ${_lines})
  if(NOT _line MATCHES "Test +#[0-9]+: ([^ ]+)\\.(Passed|Failed|Skipped) [. ]*(\\*\\*\\*)?([A-Za-z]+)")
    list(APPEND _faults "unexpected line: ${_line}")
    continue()
  endif()
  math(EXPR _count "${_count} + 1")
  if(NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_4)
    list(APPEND _faults "${CMAKE_MATCH_1}.${CMAKE_MATCH_2} was reported ${CMAKE_MATCH_4}")
  endif()
endforeach()
if(NOT _count EQUAL 5)
  list(APPEND _faults "${_count} results, not the fixture's 5")
endif()
if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "${_text}\nCTest said:\n${_report}${_error}")
endif()
