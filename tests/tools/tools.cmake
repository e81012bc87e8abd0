# SPDX-License-Identifier: GPL-3.0-or-later
# The user tools: font maker, recorded-OSD tool, dictionary trainer. The font
# maker and the recorded-OSD tool are host programs; the dictionary test runs
# in every build, with the LZ4 of that build's word size.
varnel_add_gtest(tools_dictionary_test LABEL unit
  SOURCES ${VARNEL_TEST_DIR}/dictionary_test.cpp ${PROJECT_SOURCE_DIR}/tools/dict/screen_gen.cpp
          ${PROJECT_SOURCE_DIR}/tools/dict/dict_train.cpp ${PROJECT_SOURCE_DIR}/tools/dict/dict_captures.cpp
          ${PROJECT_SOURCE_DIR}/sim/fc_layouts.cpp
  LIBS PkgConfig::LZ4 relay_core)
# Real flight-controller captures the shipped dictionary is judged on.
set(VARNEL_CAPTURES_DIR "${PROJECT_SOURCE_DIR}/../shared/captures" CACHE PATH
    "Real DisplayPort captures (*.bin) for the dictionary and its test")
target_compile_definitions(tools_dictionary_test PRIVATE VARNEL_CAPTURES_DIR="${VARNEL_CAPTURES_DIR}")
if(TARGET varnel_tools)
  varnel_add_gtest(tools_font_maker_test LABEL process
    SOURCES ${VARNEL_TEST_DIR}/font_maker_test.cpp ${VARNEL_TEST_DIR}/tool_run.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
    LIBS varnel_tools fc_layouts)
  add_dependencies(tools_font_maker_test varnel-fontmaker)
  varnel_add_gtest(tools_default_fonts_test LABEL process
    SOURCES ${VARNEL_TEST_DIR}/default_fonts_test.cpp ${VARNEL_TEST_DIR}/tool_run.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/capture_screens.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
    LIBS varnel_tools)
  add_dependencies(tools_default_fonts_test varnel-fontmaker)
  varnel_add_gtest(tools_osd_tool_test LABEL process
    SOURCES ${VARNEL_TEST_DIR}/osd_tool_test.cpp ${VARNEL_TEST_DIR}/osd_fixture.cpp ${VARNEL_TEST_DIR}/tool_run.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/capture_screens.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
    LIBS varnel_tools fc_layouts)
  add_dependencies(tools_osd_tool_test varnel-osd)
  # The OSD at other sizes and burned into video.
  varnel_add_gtest(tools_osd_burn_test LABEL process
    SOURCES ${VARNEL_TEST_DIR}/osd_burn_test.cpp ${VARNEL_TEST_DIR}/osd_fixture.cpp ${VARNEL_TEST_DIR}/tool_run.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
    LIBS varnel_tools)
  add_dependencies(tools_osd_burn_test varnel-osd)
  varnel_add_gtest(tools_png_io_test LABEL unit
    SOURCES ${VARNEL_TEST_DIR}/png_io_test.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
    LIBS varnel_tools)
  varnel_add_gtest(tools_files_test LABEL process
    SOURCES ${VARNEL_TEST_DIR}/tool_files_test.cpp ${VARNEL_TEST_DIR}/tool_run.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
    LIBS varnel_tools)
  add_dependencies(tools_files_test varnel-osd varnel-fontmaker varnel-dict)
  foreach(_test tools_font_maker_test tools_default_fonts_test tools_osd_tool_test tools_osd_burn_test tools_files_test)
    target_compile_definitions(${_test} PRIVATE VARNEL_TOOL_DIR="$<TARGET_FILE_DIR:varnel-osd>")
  endforeach()
endif()
