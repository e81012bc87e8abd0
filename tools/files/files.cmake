# SPDX-License-Identifier: GPL-3.0-or-later
# Input checks, outputs written aside then renamed, and child processes,
# shared by every tool (the dictionary trainer of the cross builds too).
add_library(varnel_tool_files STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_files.cpp ${CMAKE_CURRENT_LIST_DIR}/tool_child.cpp)
target_include_directories(varnel_tool_files PUBLIC ${PROJECT_SOURCE_DIR})
