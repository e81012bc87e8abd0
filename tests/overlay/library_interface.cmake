# SPDX-License-Identifier: GPL-3.0-or-later
# liboverlayhook.so runs no code of its own when it is loaded. (What it
# exports is checked against its version script in tests/build/exports.cmake.)
#
# Included by tests/CMakeLists.txt, this file registers the check; run with
# cmake -P (NM, LIB set), it is the check.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  if(TARGET overlayhook)
    add_test(NAME overlayhook_no_code_at_load
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:overlayhook>
                     -P ${CMAKE_CURRENT_LIST_FILE})
  endif()
  return()
endif()

set(_faults "")

# A dynamic initialiser (a global with a constructor or a run-time value) is
# compiled into a _GLOBAL__sub_I_<file> function that the loader runs. The
# sanitizers' own module constructors carry a priority (_GLOBAL__sub_I_00099_...)
# and are no part of the library.
execute_process(COMMAND ${NM} ${LIB} OUTPUT_VARIABLE _all RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read the symbol table of ${LIB}")
endif()
string(REGEX MATCHALL "_GLOBAL__sub_I_[^\n]*" _initialisers "${_all}")
foreach(_initialiser ${_initialisers})
  if(NOT _initialiser MATCHES "^_GLOBAL__sub_I_[0-9][0-9][0-9][0-9][0-9]_")
    list(APPEND _faults "code run at load: ${_initialiser}")
  endif()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "${LIB}:\n  ${_text}")
endif()
