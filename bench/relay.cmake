# SPDX-License-Identifier: GPL-3.0-or-later
# The relay's routing cost per received byte and its cost per compressed frame.
if(TARGET fc_layouts)
  add_executable(relay_bench relay_bench.cpp)
  target_include_directories(relay_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(relay_bench PRIVATE relay_core fc_layouts benchmark::benchmark)
endif()
# Preloaded by bench/relay_cpu.sh into fc_sim and skyrelay: screen latency and
# the relay's wake-ups.
add_library(relay_probe MODULE relay_probe.cpp)
set_target_properties(relay_probe PROPERTIES PREFIX "")
target_link_libraries(relay_probe PRIVATE ${CMAKE_DL_LIBS})
