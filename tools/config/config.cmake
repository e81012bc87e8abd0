# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-config: checks and shows config.json; prints the JSON Schema that
# data/config.schema.json holds.
add_executable(varnel-config ${CMAKE_CURRENT_LIST_DIR}/config_tool.cpp)
# The file names it prints are escaped as every tool's are (tool_files.h).
target_link_libraries(varnel-config PRIVATE varnel_common varnel_tool_files)

# Rewrites the checked-in schema from the settings table.
add_custom_target(config-schema
  COMMAND varnel-config schema ${PROJECT_SOURCE_DIR}/data/config.schema.json
  DEPENDS varnel-config
  COMMENT "Writing data/config.schema.json from the settings table"
  VERBATIM)
