# SPDX-License-Identifier: GPL-3.0-or-later
# The browser preview: its frame file, what it reads from the relay's
# datagrams, its failure messages, and the page in a real browser.
varnel_add_gtest(preview_frame_share_test
  SOURCES ${VARNEL_TEST_DIR}/frame_share_test.cpp ${PROJECT_SOURCE_DIR}/sim/frame_share.cpp
          ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp)
if(TARGET varnel-preview)
  varnel_add_gtest(preview_link_test
    SOURCES ${VARNEL_TEST_DIR}/preview_link_test.cpp
    LIBS varnel_preview_core)
  varnel_add_gtest(preview_editor_core_test
    SOURCES ${VARNEL_TEST_DIR}/editor_core_test.cpp
    LIBS varnel_preview_core)
  varnel_add_gtest(preview_fc_sim_layout_test
    SOURCES ${VARNEL_TEST_DIR}/fc_sim_layout_test.cpp ${VARNEL_TEST_DIR}/preview_run.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/cell_readback.cpp
    LIBS varnel_preview_core
    TIMEOUT 120)
  # Both run the whole chain, which binds the fixed UDP ports.
  varnel_add_gtest(preview_messages_test
    SOURCES ${VARNEL_TEST_DIR}/preview_messages_test.cpp ${VARNEL_TEST_DIR}/preview_run.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/cell_readback.cpp
    LIBS varnel_preview_core
    PORTS TIMEOUT 180)
  varnel_add_gtest(preview_browser_test
    SOURCES ${VARNEL_TEST_DIR}/preview_browser_test.cpp ${VARNEL_TEST_DIR}/browser_run.cpp ${VARNEL_TEST_DIR}/preview_run.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp ${PROJECT_SOURCE_DIR}/tests/common/cell_readback.cpp
    LIBS varnel_preview_core
    PORTS TIMEOUT 600)
  # The layout editor in the browser, against fc_sim as Betaflight and INAV.
  varnel_add_gtest(preview_editor_test
    SOURCES ${VARNEL_TEST_DIR}/preview_editor_test.cpp ${VARNEL_TEST_DIR}/browser_run.cpp ${VARNEL_TEST_DIR}/preview_run.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp ${PROJECT_SOURCE_DIR}/tests/common/cell_readback.cpp
    LIBS varnel_preview_core
    PORTS TIMEOUT 900)
  # No flight controller: the server alone, no fixed port.
  varnel_add_gtest(preview_security_test
    SOURCES ${VARNEL_TEST_DIR}/preview_security_test.cpp ${VARNEL_TEST_DIR}/preview_run.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/cell_readback.cpp
    LIBS varnel_preview_core
    TIMEOUT 240)
  # The tap's timing, behind a send() that takes its time; the copies go to
  # port 7654, so the test has the fixed ports to itself.
  add_library(preview_tap_slow_send SHARED ${VARNEL_TEST_DIR}/tap_slow_send.cpp)
  target_link_libraries(preview_tap_slow_send PRIVATE ${CMAKE_DL_LIBS})
  add_executable(preview_tap_sender ${VARNEL_TEST_DIR}/tap_sender.cpp)
  varnel_add_gtest(preview_tap_test
    SOURCES ${VARNEL_TEST_DIR}/preview_tap_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
    LIBS varnel_preview_core
    PORTS)
  add_dependencies(preview_tap_test preview_tap_slow_send preview_tap_sender varnel_preview_tap)
  target_compile_definitions(preview_tap_test PRIVATE
    VARNEL_PREVIEW_TAP="$<TARGET_FILE:varnel_preview_tap>" TAP_SLOW_SEND="$<TARGET_FILE:preview_tap_slow_send>"
    TAP_SENDER="$<TARGET_FILE:preview_tap_sender>")
  add_dependencies(preview_security_test varnel-config)
  target_compile_definitions(preview_security_test PRIVATE VARNEL_CONFIG_TOOL="$<TARGET_FILE:varnel-config>")
  foreach(_test preview_messages_test preview_browser_test preview_editor_test preview_security_test preview_fc_sim_layout_test)
    add_dependencies(${_test} varnel-preview fc_sim varnel-osd)
    target_compile_definitions(${_test} PRIVATE
      VARNEL_PREVIEW="$<TARGET_FILE:varnel-preview>"
      VARNEL_FC_SIM="$<TARGET_FILE:fc_sim>"
      VARNEL_FONT_MAKER="$<TARGET_FILE:varnel-fontmaker>"
      VARNEL_OSD_TOOL="$<TARGET_FILE:varnel-osd>"
      VARNEL_BROWSER_DRIVER="${VARNEL_TEST_DIR}/browser/browser_driver.js")
  endforeach()
endif()
