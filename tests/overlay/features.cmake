# SPDX-License-Identifier: GPL-3.0-or-later
# Status overlay, compressed OSD receive and FakeHD.
set(_features_scratch ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp)
varnel_add_gtest(test_fakehd
  SOURCES ${VARNEL_TEST_DIR}/fakehd_test.cpp ${_features_scratch}
  LIBS overlay_core duml_hal)
varnel_add_gtest(test_status_overlay
  SOURCES ${VARNEL_TEST_DIR}/status_overlay_test.cpp ${_features_scratch}
  LIBS overlay_core duml_hal)
varnel_add_gtest(test_inav_canvas
  SOURCES ${VARNEL_TEST_DIR}/inav_canvas_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/capture_screens.cpp
          ${_features_scratch}
  LIBS overlay_core duml_hal)
varnel_add_gtest(test_compressed_osd
  SOURCES ${VARNEL_TEST_DIR}/compressed_osd_test.cpp ${_features_scratch}
  LIBS overlay_core duml_hal)

# The whole OSD loop with real datagrams: one loop per process, so each
# configuration has an executable of its own.
set(_features_harness ${VARNEL_TEST_DIR}/loop_harness.cpp)
varnel_add_gtest(test_status_overlay_loop
  SOURCES ${VARNEL_TEST_DIR}/status_overlay_loop_test.cpp ${_features_harness}
  LIBS overlay_core duml_hal PORTS)
varnel_add_gtest(test_compressed_osd_loop
  SOURCES ${VARNEL_TEST_DIR}/compressed_osd_loop_test.cpp ${_features_harness}
  LIBS overlay_core duml_hal PORTS)
varnel_add_gtest(test_fakehd_loop
  SOURCES ${VARNEL_TEST_DIR}/fakehd_loop_test.cpp ${_features_harness}
  LIBS overlay_core duml_hal PORTS)
varnel_add_gtest(test_fakehd_off_loop
  SOURCES ${VARNEL_TEST_DIR}/fakehd_off_loop_test.cpp ${_features_harness}
  LIBS overlay_core duml_hal PORTS)
varnel_add_gtest(test_source_filter
  SOURCES ${VARNEL_TEST_DIR}/source_filter_test.cpp ${_features_scratch}
  LIBS overlay_core duml_hal)
varnel_add_gtest(test_source_filter_loop
  SOURCES ${VARNEL_TEST_DIR}/source_filter_loop_test.cpp ${_features_harness}
  LIBS overlay_core duml_hal PORTS)
