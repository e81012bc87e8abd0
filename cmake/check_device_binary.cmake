# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DREADELF=<readelf> -DFILE=<program or library> -DKIND=<program|library>
#       -DSTUBS=<folder of the stubs' *.symbols> -DVENDOR_HEADER=<common/vendor_hal.h>
#       [-DEXPECT=<regex>] -P check_device_binary.cmake
# Fails unless FILE is built for the devices, Android's 32-bit ARM (bionic)
# rather than a Linux ARM board's glibc:
#   - ELF flags "Version5 EABI, soft-float ABI", and no Tag_ABI_VFP_args
#     attribute (floating-point arguments in core registers, Android's softfp);
#   - a program's interpreter is /system/bin/linker; a library has none;
#   - NEEDED names bionic's libc.so, libm.so, libdl.so, liblog.so only (the C++
#     runtime is linked in);
#   - no GLIBC symbol version anywhere;
#   - every undefined dynamic symbol is one of the API level's stub libraries,
#     bound as usual (not weak), or, for the library, a vendor function of
#     VENDOR_HEADER that the GUI process it is preloaded into may provide. A
#     vendor function must be a weak reference: bionic binds every plain one
#     when it loads the library and refuses the library, and so the GUI,
#     when the process lacks it.
# With EXPECT set, it passes only when the check fails with a message
# matching EXPECT (the tests that show each check catches a desk build).
cmake_minimum_required(VERSION 3.20)
foreach(_input READELF FILE KIND STUBS VENDOR_HEADER)
  if(NOT DEFINED ${_input})
    message(FATAL_ERROR "check_device_binary.cmake: -D${_input}=... missing")
  endif()
endforeach()

function(run_readelf _out)
  execute_process(COMMAND ${READELF} ${ARGN} ${FILE} OUTPUT_VARIABLE _text ERROR_VARIABLE _error RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} ${FILE} failed: ${_error}")
  endif()
  set(${_out} "${_text}" PARENT_SCOPE)
endfunction()

run_readelf(_header -h)
run_readelf(_attributes -A)
run_readelf(_segments -l -W)
run_readelf(_dynamic -d -W)
run_readelf(_versions -V -W)
run_readelf(_symbols --dyn-syms -W)

set(_faults "")
if(NOT _header MATCHES "Machine:[ \t]+ARM\n")
  list(APPEND _faults "not a 32-bit ARM file")
endif()
if(NOT _header MATCHES "Flags:[^\n]*Version5 EABI, soft-float ABI")
  string(REGEX MATCH "Flags:[^\n]*" _flags "${_header}")
  list(APPEND _faults "not the soft-float ABI of Android (${_flags})")
endif()
if(_attributes MATCHES "Tag_ABI_VFP_args")
  list(APPEND _faults "Tag_ABI_VFP_args: floating-point arguments in VFP registers (hard-float)")
endif()

if(_segments MATCHES "Requesting program interpreter: ([^]\n]*)\\]")
  set(_interpreter "${CMAKE_MATCH_1}")
else()
  set(_interpreter "")
endif()
if(KIND STREQUAL "program" AND NOT _interpreter STREQUAL "/system/bin/linker")
  list(APPEND _faults "interpreter '${_interpreter}', not /system/bin/linker")
elseif(KIND STREQUAL "library" AND NOT _interpreter STREQUAL "")
  list(APPEND _faults "a library with an interpreter (${_interpreter})")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" _needed_lines "${_dynamic}")
foreach(_line ${_needed_lines})
  string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" _library "${_line}")
  if(NOT _library MATCHES "^(libc|libm|libdl|liblog)\\.so$")
    list(APPEND _faults "needs ${_library}, not one of bionic's libc.so, libm.so, libdl.so, liblog.so")
  endif()
endforeach()

string(REGEX MATCHALL "GLIBC[A-Z_]*[0-9.]*" _glibc "${_versions}\n${_symbols}")
if(_glibc)
  list(REMOVE_DUPLICATES _glibc)
  list(JOIN _glibc ", " _glibc)
  list(APPEND _faults "glibc symbol versions: ${_glibc}")
endif()

# The names the API level offers, and the vendor's for the library (those of
# VENDOR_HEADER that no stub library has: the system property calls there
# are bionic's).
file(GLOB _stub_lists ${STUBS}/*.symbols)
if(NOT _stub_lists)
  message(FATAL_ERROR "no stub symbol lists in ${STUBS}")
endif()
foreach(_list ${_stub_lists})
  file(STRINGS ${_list} _names)
  foreach(_name ${_names})
    set(_offered_${_name} 1)
  endforeach()
endforeach()
if(KIND STREQUAL "library")
  file(READ ${VENDOR_HEADER} _vendor_text)
  # Declarations start a line inside the header's extern "C" block.
  string(REGEX MATCH "extern \"C\" {.*\n}" _vendor_block "${_vendor_text}")
  string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_]*[ *]+[A-Za-z_][A-Za-z0-9_]*\\(" _declarations "${_vendor_block}")
  foreach(_declaration ${_declarations})
    string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" _name "${_declaration}")
    set(_vendor_${_name} 1)
  endforeach()
endif()

# "Num: Value Size Type Bind Vis Ndx Name" per symbol.
string(REGEX MATCHALL "[^\n]+" _lines "${_symbols}")
foreach(_line ${_lines})
  if(_line MATCHES "^ *[0-9]+: [0-9a-fA-F]+ +[0-9]+ [A-Z_]+ +(GLOBAL|WEAK) +[A-Z_]+ +UND ([^@ ]+)")
    set(_bind ${CMAKE_MATCH_1})
    set(_name ${CMAKE_MATCH_2})
    if(DEFINED _offered_${_name})
      if(_bind STREQUAL "WEAK")
        list(APPEND _faults "weak undefined ${_name}: only the vendor's functions may be missing at run time")
      endif()
    elseif(DEFINED _vendor_${_name})
      if(NOT _bind STREQUAL "WEAK")
        list(APPEND _faults "vendor function ${_name} not weak: bionic refuses the library in a process without it")
      endif()
    else()
      list(APPEND _faults "undefined ${_name}: not in the API level's libraries")
    endif()
  endif()
endforeach()

list(JOIN _faults "\n  " _text)
if(DEFINED EXPECT)
  if(NOT _faults)
    message(FATAL_ERROR "the check passed on ${FILE}; expected it to fail with: ${EXPECT}")
  elseif(NOT _text MATCHES "${EXPECT}")
    message(FATAL_ERROR "the check failed on ${FILE} with another message than \"${EXPECT}\":\n  ${_text}")
  endif()
elseif(_faults)
  message(FATAL_ERROR "${FILE} is not a device build:\n  ${_text}")
endif()
