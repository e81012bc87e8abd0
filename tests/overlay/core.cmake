# SPDX-License-Identifier: GPL-3.0-or-later
# The goggles core: service loop, character maps, fonts, renderer and its
# kernels, toasts, display output, goggles model.
add_library(overlay_loop_harness STATIC ${VARNEL_TEST_DIR}/loop_harness.cpp)
target_include_directories(overlay_loop_harness PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(overlay_loop_harness PUBLIC overlay_core duml_hal Threads::Threads)

varnel_add_gtest(overlay_core_test LABEL unit
  SOURCES ${VARNEL_TEST_DIR}/render_test.cpp ${VARNEL_TEST_DIR}/character_maps_test.cpp
          ${VARNEL_TEST_DIR}/glyph_row_test.cpp ${VARNEL_TEST_DIR}/fonts_test.cpp
          ${VARNEL_TEST_DIR}/toast_test.cpp ${VARNEL_TEST_DIR}/goggles_model_test.cpp
          ${VARNEL_TEST_DIR}/osd_service_test.cpp ${VARNEL_TEST_DIR}/frame_pacing_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
  LIBS overlay_loop_harness)

# Display output alone against the HAL stand-in, with a shim in front of the
# HAL that fails a chosen call.
varnel_add_gtest(overlay_display_output_test LABEL process
  SOURCES ${VARNEL_TEST_DIR}/display_output_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
  LIBS overlay_core duml_hal ${CMAKE_DL_LIBS})

varnel_add_gtest(overlay_loop_test LABEL process
  SOURCES ${VARNEL_TEST_DIR}/osd_loop_test.cpp
  LIBS overlay_loop_harness PORTS TIMEOUT 180)

# Start-up order of the settings, with the configuration lookups wrapped.
varnel_add_gtest(overlay_start_up_order_test LABEL process
  SOURCES ${VARNEL_TEST_DIR}/start_up_order_test.cpp
  LIBS overlay_loop_harness PORTS)
target_link_options(overlay_start_up_order_test PRIVATE
  "LINKER:--wrap=get_boolean_config_value" "LINKER:--wrap=get_integer_config_value"
  "LINKER:--wrap=get_string_config_value")

# Ports held by another process when the loop starts.
varnel_add_gtest(overlay_bind_retry_loop_test LABEL process
  SOURCES ${VARNEL_TEST_DIR}/bind_retry_loop_test.cpp
  LIBS overlay_loop_harness PORTS)
