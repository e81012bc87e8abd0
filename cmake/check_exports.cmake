# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DNM=<nm> -DLIB=<library or executable> -DEXPORTS=<version script>
#       -P check_exports.cmake
# Fails unless the dynamic symbols that LIB defines are exactly the global
# names of the version script: none missing, none extra. Names listed after
# the script's "data objects" heading must be data objects, the others code.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/ExportList.cmake)
varnel_export_names(${EXPORTS} _functions _data)
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE _table RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIB}")
endif()

# "<address> <type> <name>[@version]" per line.
set(_exported "")
string(REGEX MATCHALL "[^\n]+" _lines "${_table}")
foreach(_line ${_lines})
  if(_line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)")
    list(APPEND _exported ${CMAKE_MATCH_2})
    set(_type_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  endif()
endforeach()

set(_faults "")
foreach(_name ${_functions} ${_data})
  if(NOT DEFINED _type_${_name})
    list(APPEND _faults "not exported: ${_name}")
  elseif(_name IN_LIST _functions AND NOT _type_${_name} MATCHES "^[Ti]$")
    list(APPEND _faults "exported as data (${_type_${_name}}), listed as code: ${_name}")
  elseif(_name IN_LIST _data AND NOT _type_${_name} MATCHES "^[BDGRSVu]$")
    list(APPEND _faults "exported as code (${_type_${_name}}), listed as data: ${_name}")
  endif()
endforeach()
foreach(_name ${_exported})
  if(NOT _name IN_LIST _functions AND NOT _name IN_LIST _data)
    list(APPEND _faults "exported but not listed: ${_name}")
  endif()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "${LIB} does not match ${EXPORTS}:\n  ${_text}")
endif()
