# SPDX-License-Identifier: GPL-3.0-or-later
# liboverlayhook.so runs no code of its own when it is loaded. What the loader
# runs is what the library's dynamic section names: DT_INIT and every entry of
# DT_INIT_ARRAY (the .init_array section), where dynamic initialisers
# (_GLOBAL__sub_I_<file>) and __attribute__((constructor)) functions land
# alike. Each entry is looked up in the symbol table; only the toolchain's own
# (_init, frame_dummy) and the sanitizers' module constructors (GCC names
# them _sub_I_<priority>_<n>) may be there.
# Fixture libraries show that the check finds a constructor and a dynamic
# initialiser. (What the library exports: tests/build/exports.cmake.)
#
# Included by tests/CMakeLists.txt, this file registers the checks; run with
# cmake -P (READELF, NM, LIB set; EXPECT set: pass only when the check fails
# with a message matching it), it is the check.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  if(CMAKE_READELF)
    set(_readelf ${CMAKE_READELF})
  else()
    find_program(_readelf NAMES readelf REQUIRED)
  endif()
  set(_tools -DREADELF=${_readelf} -DNM=${CMAKE_NM})
  if(TARGET overlayhook)
    add_test(NAME overlayhook_no_code_at_load
             COMMAND ${CMAKE_COMMAND} ${_tools} -DLIB=$<TARGET_FILE:overlayhook> -P ${CMAKE_CURRENT_LIST_FILE})
  endif()
  # fixture | what the check must say (absent: it passes)
  set(_cases
      "plain"
      "constructor|code run at load: [^\n]*at_load_constructor"
      "initialiser|code run at load: [^\n]*_GLOBAL__sub_I_")
  foreach(_case ${_cases})
    string(REPLACE "|" ";" _fields "${_case}")
    list(GET _fields 0 _fixture)
    add_library(load_fixture_${_fixture} SHARED ${VARNEL_TEST_DIR}/load_fixture.cpp)
    string(TOUPPER "LOAD_FIXTURE_${_fixture}" _define)
    target_compile_definitions(load_fixture_${_fixture} PRIVATE ${_define})
    set(_arguments ${_tools} -DLIB=$<TARGET_FILE:load_fixture_${_fixture}>)
    list(LENGTH _fields _count)
    if(_count GREATER 1)
      list(GET _fields 1 _message)
      list(APPEND _arguments "-DEXPECT=${_message}")
    endif()
    add_test(NAME load_check_on_${_fixture}_fixture COMMAND ${CMAKE_COMMAND} ${_arguments} -P ${CMAKE_CURRENT_LIST_FILE})
  endforeach()
  return()
endif()

function(run_tool _out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE _text RESULT_VARIABLE _result ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${_error}")
  endif()
  set(${_out} "${_text}" PARENT_SCOPE)
endfunction()

run_tool(_header ${READELF} -h ${LIB})
run_tool(_dynamic ${READELF} -d -W ${LIB})
run_tool(_symbols ${NM} ${LIB})
if(_header MATCHES "Class:[ \t]+ELF64")
  set(_word_bytes 8)
else()
  set(_word_bytes 4)
endif()

# The name of the function at a hex address, "" when none. Thumb functions
# are entered at their address plus one.
set(_even_digit 0 0 2 2 4 4 6 6 8 8 a a c c e e)
set(_hex_digits 0 1 2 3 4 5 6 7 8 9 a b c d e f)
function(symbol_at _address _out)
  string(TOLOWER "${_address}" _address)
  if(_address MATCHES "^(0x)?0*([0-9a-f]+)$")
    set(_address "${CMAKE_MATCH_2}")
  endif()
  string(LENGTH "${_address}" _length)
  math(EXPR _last "${_length} - 1")
  string(SUBSTRING "${_address}" ${_last} 1 _digit)
  list(FIND _hex_digits "${_digit}" _value)
  list(GET _even_digit ${_value} _even)
  string(SUBSTRING "${_address}" 0 ${_last} _head)
  foreach(_try "${_address}" "${_head}${_even}")
    if("\n${_symbols}" MATCHES "\n0*${_try} [tTwW] ([^\n]+)")
      set(${_out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${_out} "" PARENT_SCOPE)
endfunction()

set(_allowed "^(_init|frame_dummy|__do_global_ctors_aux|_sub_I_[0-9][0-9][0-9][0-9][0-9]_[0-9]+|[a-z]san\\.module_ctor|_GLOBAL__sub_I_[0-9][0-9][0-9][0-9][0-9]_.*)$")
set(_faults "")
set(_entries "")

if(_dynamic MATCHES "\\(INIT\\)[ \t]+(0x[0-9a-fA-F]+)")
  list(APPEND _entries "${CMAKE_MATCH_1}")
endif()
if(_dynamic MATCHES "\\(PREINIT_ARRAY\\)")
  list(APPEND _faults "code run at load: a DT_PREINIT_ARRAY")
endif()
if(_dynamic MATCHES "\\(INIT_ARRAY\\)")
  # The section's bytes, in file order, as hex digits.
  run_tool(_dump ${READELF} -x .init_array ${LIB})
  # binutils indents the dump's lines, LLVM's readelf does not.
  string(REGEX MATCHALL "\n *0x[0-9a-fA-F]+ [^\n]*" _lines "${_dump}")
  set(_bytes "")
  foreach(_line ${_lines})
    string(REGEX REPLACE "^\n *0x[0-9a-fA-F]+ " "" _line "${_line}")
    # Up to four groups of hex digits, then the printable text.
    string(SUBSTRING "${_line}" 0 35 _groups)
    string(REGEX REPLACE "[^0-9a-fA-F]" "" _groups "${_groups}")
    string(APPEND _bytes "${_groups}")
  endforeach()
  string(LENGTH "${_bytes}" _digits)
  math(EXPR _word_digits "${_word_bytes} * 2")
  if(_digits EQUAL 0 OR NOT _digits GREATER_EQUAL _word_digits)
    list(APPEND _faults "cannot read the .init_array of ${LIB}")
  else()
    math(EXPR _last_word "${_digits} / ${_word_digits} - 1")
    foreach(_index RANGE ${_last_word})
      # Little-endian: the word's bytes in reverse order.
      set(_word "")
      foreach(_byte RANGE 0 ${_word_bytes})
        if(_byte LESS _word_bytes)
          math(EXPR _at "${_index} * ${_word_digits} + ${_byte} * 2")
          string(SUBSTRING "${_bytes}" ${_at} 2 _pair)
          set(_word "${_pair}${_word}")
        endif()
      endforeach()
      list(APPEND _entries "${_word}")
    endforeach()
  endif()
endif()

foreach(_entry ${_entries})
  symbol_at("${_entry}" _name)
  if(_name STREQUAL "")
    list(APPEND _faults "code run at load: the function at 0x${_entry} (no symbol)")
  elseif(NOT _name MATCHES "${_allowed}")
    list(APPEND _faults "code run at load: ${_name}")
  endif()
endforeach()

list(JOIN _faults "\n  " _text)
if(DEFINED EXPECT)
  if(NOT _faults)
    message(FATAL_ERROR "the check passed on ${LIB}; expected it to fail with: ${EXPECT}")
  elseif(NOT _text MATCHES "${EXPECT}")
    message(FATAL_ERROR "the check failed on ${LIB} with another message than \"${EXPECT}\":\n  ${_text}")
  endif()
elseif(_faults)
  message(FATAL_ERROR "${LIB}:\n  ${_text}")
endif()
