# SPDX-License-Identifier: GPL-3.0-or-later
# What one frame of the browser preview costs: compositing the pushed frame
# over the test picture and encoding it as PNG, beside their bounds.
if(TARGET varnel_preview_core)
  add_executable(preview_bench ${CMAKE_CURRENT_SOURCE_DIR}/preview_bench.cpp)
  target_link_libraries(preview_bench PRIVATE varnel_preview_core benchmark::benchmark)
endif()
