# SPDX-License-Identifier: GPL-3.0-or-later
# The tools' PNG encoder against libpng's defaults on a rendered frame.
if(TARGET varnel_tools)
  add_executable(png_bench ${CMAKE_CURRENT_SOURCE_DIR}/png_bench.cpp)
  target_include_directories(png_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(png_bench PRIVATE varnel_tools)
endif()
