# varnel-osd: information, checks and rendering of recorded-OSD files.
add_executable(varnel-osd ${CMAKE_CURRENT_SOURCE_DIR}/osd_tool.cpp)
target_link_libraries(varnel-osd PRIVATE varnel_tools Threads::Threads)
