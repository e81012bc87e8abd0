# SPDX-License-Identifier: GPL-3.0-or-later
# What a deliverable offers by name is decided at link time, by one linker
# version script per deliverable (overlay/liboverlayhook.map,
# relay/skyrelay.map). Headers only give those names C linkage.
#
# varnel_visible_to_export_list(<target>): compiles <target> with default
#   visibility, so that the version script of whatever links it decides what
#   is exported. Names the script leaves out become local, and the compiler
#   may still bind calls among them directly.
# varnel_export_list(<target> <script>): links <target> with <script>,
#   exporting exactly its global names. Each listed name is also pulled out of
#   the static libraries <target> links, even when nothing in it calls it.
# varnel_export_names(<script> <functions-var> <data-var>): the global names
#   of <script>, split at its "data objects" heading (also used by
#   check_exports.cmake in script mode).

function(varnel_export_names script functions_var data_var)
  file(READ ${script} _text)
  string(FIND "${_text}" "/* data objects */" _split)
  if(_split EQUAL -1)
    set(_code "${_text}")
    set(_data "")
  else()
    string(SUBSTRING "${_text}" 0 ${_split} _code)
    string(SUBSTRING "${_text}" ${_split} -1 _data)
  endif()
  foreach(_part code data)
    # Comments out, then the names between "global:" and "local:".
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " _clean "${_${_part}}")
    string(REGEX REPLACE ".*global:" "" _clean "${_clean}")
    string(REGEX REPLACE "local:.*" "" _clean "${_clean}")
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" _names "${_clean}")
    set(_${_part}_names ${_names})
  endforeach()
  set(${functions_var} ${_code_names} PARENT_SCOPE)
  set(${data_var} ${_data_names} PARENT_SCOPE)
endfunction()

function(varnel_visible_to_export_list target)
  set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default)
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
endfunction()

function(varnel_export_list target script)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    # An executable exports nothing unless asked; the script then narrows it.
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  varnel_export_names(${script} _functions _data)
  foreach(_name ${_functions} ${_data})
    target_link_options(${target} PRIVATE "LINKER:--undefined=${_name}")
  endforeach()
endfunction()
