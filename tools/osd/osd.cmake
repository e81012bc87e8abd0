# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-osd: information, checks and rendering of recorded-OSD files.
add_executable(varnel-osd ${CMAKE_CURRENT_LIST_DIR}/osd_tool.cpp)
target_link_libraries(varnel-osd PRIVATE varnel_tools Threads::Threads)
