# SPDX-License-Identifier: GPL-3.0-or-later
# The relay: unit tests of its modules, and skyrelay as a process against
# fc_sim over pseudo-terminals with UDP receivers on 127.0.0.1.
if(NOT TARGET relay_core OR NOT TARGET fc_sim)
  return()
endif()
add_library(relay_test_util STATIC ${VARNEL_TEST_DIR}/relay_test_util.cpp)
target_include_directories(relay_test_util PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(relay_test_util PUBLIC varnel_common)

varnel_add_gtest(relay_routing_test
  SOURCES ${VARNEL_TEST_DIR}/routing_test.cpp
  LIBS relay_core relay_test_util)
varnel_add_gtest(relay_air_osd_test
  SOURCES ${VARNEL_TEST_DIR}/air_osd_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
  LIBS relay_core relay_test_util fc_layouts)
# LZ4 failing on purpose: its stream creation and compression wrapped.
varnel_add_gtest(relay_air_osd_stream_error_test
  SOURCES ${VARNEL_TEST_DIR}/air_osd_stream_error_test.cpp
  LIBS relay_core)
target_link_options(relay_air_osd_stream_error_test PRIVATE
  "LINKER:--wrap=LZ4_createStream" "LINKER:--wrap=LZ4_compress_fast_continue")

varnel_add_gtest(relay_output_queue_test
  SOURCES ${VARNEL_TEST_DIR}/output_queue_test.cpp
  LIBS relay_core relay_test_util)
varnel_add_gtest(relay_serial_pace_test
  SOURCES ${VARNEL_TEST_DIR}/serial_pace_test.cpp
  LIBS relay_core)
varnel_add_gtest(relay_serial_port_test
  SOURCES ${VARNEL_TEST_DIR}/serial_port_test.cpp
  LIBS relay_core relay_test_util)

# skyrelay and fc_sim as processes; they bind the link's fixed UDP ports.
varnel_add_gtest(relay_integration_test
  SOURCES ${VARNEL_TEST_DIR}/relay_integration_test.cpp ${VARNEL_TEST_DIR}/relay_process.cpp
          ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
  LIBS relay_core relay_test_util fc_layouts PORTS TIMEOUT 240)
add_dependencies(relay_integration_test skyrelay fc_sim)
target_compile_definitions(relay_integration_test PRIVATE
  SKYRELAY_PATH="$<TARGET_FILE:skyrelay>" FC_SIM_PATH="$<TARGET_FILE:fc_sim>")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "\\;" _emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  target_compile_definitions(relay_integration_test PRIVATE "VARNEL_TEST_EMULATOR=\"${_emulator}\"")
endif()

varnel_add_gtest(relay_fc_layouts_test
  SOURCES ${VARNEL_TEST_DIR}/fc_layouts_test.cpp
  LIBS fc_layouts)

