# SPDX-License-Identifier: GPL-3.0-or-later
# varnel_include_parts(<file.cmake>...): includes the named *.cmake files of
# the current folder, so that each program or test group keeps its build
# rules in a file of its own.
macro(varnel_include_parts)
  foreach(_part ${ARGN})
    include(${CMAKE_CURRENT_SOURCE_DIR}/${_part})
  endforeach()
endmacro()
