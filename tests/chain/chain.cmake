# SPDX-License-Identifier: GPL-3.0-or-later
# The whole chain as processes: fc_sim, skyrelay, a fault proxy between the
# relay and the goggles, the OSD loop in-process or the goggles simulator with
# the library preloaded. Every test binds the link's fixed ports.
if(NOT TARGET fc_sim OR NOT TARGET goggles_sim)
  return()
endif()
if(CMAKE_CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "|" _chain_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
else()
  set(_chain_emulator "")
endif()

# The loop harness is compiled in here: this folder's rules come before the
# overlay tests' that define its library.
add_library(chain_support STATIC ${VARNEL_TEST_DIR}/chain_support.cpp
            ${PROJECT_SOURCE_DIR}/tests/overlay/loop_harness.cpp)
target_include_directories(chain_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(chain_support PUBLIC overlay_core duml_hal varnel_common Threads::Threads)
add_dependencies(chain_support skyrelay fc_sim goggles_sim overlayhook)
target_compile_definitions(chain_support PRIVATE
  CHAIN_SKYRELAY="$<TARGET_FILE:skyrelay>"
  CHAIN_FC_SIM="$<TARGET_FILE:fc_sim>"
  CHAIN_GOGGLES_SIM="$<TARGET_FILE:goggles_sim>"
  CHAIN_OVERLAY_LIBRARY="$<TARGET_FILE:overlayhook>"
  CHAIN_EMULATOR="${_chain_emulator}")

varnel_add_gtest(chain_link_test LABEL chain
  SOURCES ${VARNEL_TEST_DIR}/chain_link_test.cpp
  LIBS chain_support PORTS TIMEOUT 120)

# The goggles simulator recording and playing back while the card fails.
varnel_add_gtest(chain_recording_test LABEL chain
  SOURCES ${VARNEL_TEST_DIR}/chain_recording_test.cpp
  LIBS chain_support PORTS TIMEOUT 120)

# The whole chain at the line's full DisplayPort rate, short; scripts/soak.sh
# runs it for longer (VARNEL_SOAK_SECONDS).
varnel_add_gtest(chain_soak_test LABEL soak
  SOURCES ${VARNEL_TEST_DIR}/chain_soak_test.cpp
  LIBS chain_support fc_layouts PORTS TIMEOUT 120)

# A chain test ended by a signal in mid-run leaves none of its processes.
varnel_add_gtest(chain_cleanup_test LABEL chain
  SOURCES ${VARNEL_TEST_DIR}/chain_cleanup_test.cpp
  LIBS chain_support PORTS TIMEOUT 240)
add_dependencies(chain_cleanup_test chain_soak_test)
target_compile_definitions(chain_cleanup_test PRIVATE CHAIN_SOAK_TEST="$<TARGET_FILE:chain_soak_test>")
