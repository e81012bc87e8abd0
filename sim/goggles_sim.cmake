# SPDX-License-Identifier: GPL-3.0-or-later
# goggles_sim: the goggles' GUI process over the HAL and GUI stand-ins, run
# with LD_PRELOAD=liboverlayhook.so. It never links the overlay library.
add_executable(goggles_sim goggles_sim.cpp vendor_media.cpp frame_share.cpp)
target_include_directories(goggles_sim PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(goggles_sim PRIVATE duml_hal tp1801_gui varnel_system_properties varnel_common Threads::Threads)
