# SPDX-License-Identifier: GPL-3.0-or-later
# The demo's first scenario end to end, its picture read back cell by cell.
# It runs every program of the chain, which bind the fixed UDP ports.
if(ANDROID)
  varnel_skipped_test(demo_scenario_test
    "the demo test drives scripts/demo.sh through a shell, which the bionic test runtime has none of; the host and ARM builds run it")
elseif(TARGET fc_sim AND TARGET goggles_sim AND TARGET skyrelay AND TARGET overlayhook)
  find_package(ZLIB REQUIRED)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE ";" " " _demo_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  else()
    set(_demo_emulator "")
  endif()
  if(TARGET varnel-fontmaker)
    set(_demo_font_maker 1)
  else()
    set(_demo_font_maker 0)  # cross builds: the test brings its own font files
  endif()
  varnel_add_gtest(demo_scenario_test
    SOURCES ${VARNEL_TEST_DIR}/demo_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/cell_readback.cpp
    LIBS varnel_common duml_hal ZLIB::ZLIB
    PORTS TIMEOUT 240)
  add_dependencies(demo_scenario_test fc_sim goggles_sim skyrelay overlayhook)
  if(TARGET varnel-fontmaker)
    add_dependencies(demo_scenario_test varnel-fontmaker)
  endif()
  target_compile_definitions(demo_scenario_test PRIVATE
    VARNEL_DEMO_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/demo.sh"
    VARNEL_DEMO_BUILD_DIR="${PROJECT_BINARY_DIR}"
    VARNEL_TEST_EMULATOR="${_demo_emulator}"
    VARNEL_HAVE_FONT_MAKER=${_demo_font_maker})
endif()
