# SPDX-License-Identifier: GPL-3.0-or-later
# The renderer's pushed frames against renders from scratch, in one process
# with the display opened through the HAL stand-in (no sockets).
varnel_add_gtest(overlay_render_differential_test LABEL unit
  SOURCES ${VARNEL_TEST_DIR}/render_differential_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
  LIBS overlay_loop_harness TIMEOUT 240)
