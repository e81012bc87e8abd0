# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-config, and skyrelay's start-up report of the same problems.
if(TARGET varnel-config)
  varnel_add_gtest(tools_config_tool_test LABEL process
    SOURCES ${VARNEL_TEST_DIR}/config_tool_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
    LIBS varnel_desk varnel_common)
  add_dependencies(tools_config_tool_test varnel-config skyrelay)
  target_compile_definitions(tools_config_tool_test PRIVATE
    VARNEL_CONFIG_TOOL="$<TARGET_FILE:varnel-config>" SKYRELAY_PATH="$<TARGET_FILE:skyrelay>")
endif()
