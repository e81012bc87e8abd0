# SPDX-License-Identifier: GPL-3.0-or-later
# Recording and playback of the OSD, and the simulated vendor media tasks.
# The vendor's task creation comes from the HAL stand-in (duml_hal).
varnel_add_gtest(overlay_recording_test
  SOURCES ${VARNEL_TEST_DIR}/recording_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
  LIBS overlay_core duml_hal)
# Loads liboverlayhook.so into a process without any HAL.
varnel_add_gtest(overlay_recording_unresolved_test
  SOURCES ${VARNEL_TEST_DIR}/recording_unresolved_test.cpp
  LIBS ${CMAKE_DL_LIBS})
add_dependencies(overlay_recording_unresolved_test overlayhook)
set_target_properties(overlay_recording_unresolved_test PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(overlay_recording_unresolved_test PRIVATE
  OVERLAY_LIBRARY_PATH="$<TARGET_FILE:overlayhook>")
# FIFOs in the place of every file the library opens, stat wrapped so that
# a swap can follow a look at a path.
varnel_add_gtest(overlay_fifo_paths_test
  SOURCES ${VARNEL_TEST_DIR}/fifo_paths_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
  LIBS overlay_core duml_hal ${CMAKE_DL_LIBS})
target_link_options(overlay_fifo_paths_test PRIVATE
  "LINKER:--wrap=stat" "LINKER:--wrap=stat64" "LINKER:--wrap=__stat64_time64")
varnel_add_gtest(overlay_playback_test
  SOURCES ${VARNEL_TEST_DIR}/playback_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
  LIBS overlay_core duml_hal varnel_osd_file)
# Through the running loop, with the simulated recorder and player.
varnel_add_gtest(overlay_recording_chain_test
  SOURCES ${VARNEL_TEST_DIR}/recording_chain_test.cpp ${VARNEL_TEST_DIR}/media_chain_support.cpp
          ${PROJECT_SOURCE_DIR}/sim/vendor_media.cpp
  LIBS overlay_loop_harness PORTS TIMEOUT 180)
varnel_add_gtest(overlay_playback_fakehd_chain_test
  SOURCES ${VARNEL_TEST_DIR}/playback_fakehd_chain_test.cpp ${VARNEL_TEST_DIR}/media_chain_support.cpp
          ${PROJECT_SOURCE_DIR}/sim/vendor_media.cpp
  LIBS overlay_loop_harness PORTS TIMEOUT 180)
# Draw requests paced through the running loop, counted in pushes and records.
varnel_add_gtest(overlay_frame_pacing_chain_test
  SOURCES ${VARNEL_TEST_DIR}/frame_pacing_chain_test.cpp ${VARNEL_TEST_DIR}/media_chain_support.cpp
          ${PROJECT_SOURCE_DIR}/sim/vendor_media.cpp
  LIBS overlay_loop_harness PORTS TIMEOUT 180)
