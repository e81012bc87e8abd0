# SPDX-License-Identifier: GPL-3.0-or-later
# The goggles simulator with the overlay library preloaded. These tests run
# the OSD loop, which binds the fixed UDP ports.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "|" _varnel_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
else()
  set(_varnel_emulator "")
endif()
varnel_add_gtest(sim_goggles_test LABEL process
  SOURCES ${VARNEL_TEST_DIR}/goggles_sim_test.cpp ${VARNEL_TEST_DIR}/sim_process.cpp
  LIBS varnel_common
  PORTS TIMEOUT 180)
add_dependencies(sim_goggles_test goggles_sim overlayhook)
target_compile_definitions(sim_goggles_test PRIVATE
  VARNEL_OVERLAY_LIBRARY="$<TARGET_FILE:overlayhook>"
  VARNEL_GOGGLES_SIM="$<TARGET_FILE:goggles_sim>"
  VARNEL_TEST_EMULATOR="${_varnel_emulator}")
