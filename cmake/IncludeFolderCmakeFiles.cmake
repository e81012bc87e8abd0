# SPDX-License-Identifier: GPL-3.0-or-later
# varnel_include_parts(): includes every *.cmake file of the current folder, so
# that each program or test group keeps its build rules in a file of its own.
macro(varnel_include_parts)
  file(GLOB _varnel_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _varnel_parts)
  foreach(_part ${_varnel_parts})
    include(${_part})
  endforeach()
endmacro()
