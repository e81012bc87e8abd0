# SPDX-License-Identifier: GPL-3.0-or-later
# Lists the cases of one GoogleTest program for CTest, at test time (so cross
# builds run no emulator at build time), and writes them to CASES_FILE as
# add_test and set_tests_properties commands, then includes it. Run by the
# include file that varnel_add_gtest (VarnelTesting.cmake) generates, with
#   EXECUTABLE, EXECUTOR (emulator and launchers, may be empty), WORKING_DIR,
#   CASES_FILE, DISCOVERY_TIMEOUT, PROPERTIES (property name/value pairs).
# Cases are named as gtest_discover_tests names them ("Suite.Test", a typed
# case "Suite.Test<TypeParam>", a value-parameterised one with its
# "  # GetParam() = ..." text), but with no skip pattern: whether a case
# skipped is told by the program's exit code alone (see VarnelTesting.cmake).
# Names and values may hold any character but a closing "]==]".

function(varnel_gtest_quote _text _out)
  string(FIND "${_text}" "]==]" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "gtest_cases.cmake: cannot quote '${_text}'")
  endif()
  set(${_out} "[==[${_text}]==]" PARENT_SCOPE)
endfunction()

function(varnel_gtest_cases)
  execute_process(COMMAND ${EXECUTOR} ${EXECUTABLE} --gtest_list_tests
                  WORKING_DIRECTORY ${WORKING_DIR}
                  TIMEOUT ${DISCOVERY_TIMEOUT}
                  OUTPUT_VARIABLE _output ERROR_VARIABLE _error RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "listing the cases of ${EXECUTOR} ${EXECUTABLE} failed (${_result}):\n${_output}${_error}")
  endif()

  set(_properties "")
  foreach(_item IN LISTS PROPERTIES)
    varnel_gtest_quote("${_item}" _quoted)
    string(APPEND _properties " ${_quoted}")
  endforeach()
  set(_command "")
  foreach(_item IN LISTS EXECUTOR)
    varnel_gtest_quote("${_item}" _quoted)
    string(APPEND _command " ${_quoted}")
  endforeach()
  varnel_gtest_quote("${EXECUTABLE}" _quoted)
  string(APPEND _command " ${_quoted}")
  varnel_gtest_quote("${WORKING_DIR}" _working_dir)

  # Line by line; ";", "[" and "]" would split or join CMake list items.
  string(REPLACE ";" "<semicolon>" _output "${_output}")
  string(REPLACE "[" "<open>" _output "${_output}")
  string(REPLACE "]" "<close>" _output "${_output}")
  string(REPLACE "\n" ";" _lines "${_output}")
  set(_script "")
  set(_suite "")
  foreach(_line IN LISTS _lines)
    string(REPLACE "<semicolon>" ";" _line "${_line}")
    string(REPLACE "<open>" "[" _line "${_line}")
    string(REPLACE "<close>" "]" _line "${_line}")
    if(_line STREQUAL "")
      continue()
    elseif(NOT _line MATCHES "^  ")
      # "Suite." or "Prefix/Suite/0.  # TypeParam = int"
      string(REGEX REPLACE "\\.( *#.*)?$" "" _suite "${_line}")
      if(_line MATCHES "#")
        string(REGEX REPLACE "/.*" "" _shown_suite "${_line}")
        string(REGEX REPLACE ".*/[0-9]+[ .#]+TypeParam = (.*)" "\\1" _type "${_line}")
        set(_type "<${_type}>")
      else()
        set(_shown_suite "${_suite}")
        set(_type "")
      endif()
      string(REGEX REPLACE "^DISABLED_" "" _shown_suite "${_shown_suite}")
    else()
      # "  Test" or "  Test/0  # GetParam() = 3"
      string(STRIP "${_line}" _test)
      if(_test MATCHES "#")
        string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" _shown_test "${_test}")
      else()
        set(_shown_test "${_test}")
      endif()
      string(REGEX REPLACE "^DISABLED_" "" _shown_test "${_shown_test}")
      string(REGEX REPLACE " +#.*" "" _test "${_test}")
      varnel_gtest_quote("${_shown_suite}.${_shown_test}${_type}" _name)
      varnel_gtest_quote("--gtest_filter=${_suite}.${_test}" _filter)
      string(APPEND _script "add_test(${_name}${_command} ${_filter} --gtest_also_run_disabled_tests)\n")
      string(APPEND _script "set_tests_properties(${_name} PROPERTIES WORKING_DIRECTORY ${_working_dir}${_properties})\n")
      if("${_suite}.${_test}" MATCHES "(^|\\.)DISABLED_")
        string(APPEND _script "set_tests_properties(${_name} PROPERTIES DISABLED TRUE)\n")
      endif()
    endif()
  endforeach()
  file(WRITE ${CASES_FILE} "${_script}")
endfunction()
