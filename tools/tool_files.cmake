# Input checks and outputs written aside then renamed, shared by every tool
# (the dictionary trainer of the cross builds too).
add_library(varnel_tool_files STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tool_files.cpp)
target_include_directories(varnel_tool_files PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
