# SPDX-License-Identifier: GPL-3.0-or-later
# fc_sim: a flight controller on a pseudo-terminal or a given serial device.
# Its layouts are a library of their own so tools and benchmarks can make
# character maps from them.
add_library(fc_layouts STATIC fc_layouts.cpp)
target_include_directories(fc_layouts PUBLIC ${PROJECT_SOURCE_DIR})
add_executable(fc_sim fc_sim.cpp fc_osd_config.cpp)
target_include_directories(fc_sim PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fc_sim PRIVATE fc_layouts varnel_common)
