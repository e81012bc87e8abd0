# SPDX-License-Identifier: GPL-3.0-or-later
# Code the tools share, as a library that the tool tests link too.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VARNEL_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(VARNEL_PNG REQUIRED IMPORTED_TARGET libpng)

add_library(varnel_tools STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/files/png_io.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fonts/font_page.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fonts/mcm.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fonts/truetype.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_render.cpp ${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_scale.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_composite.cpp ${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_burn.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_ffmpeg.cpp ${CMAKE_CURRENT_SOURCE_DIR}/osd/y4m_pipe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_plus_code.cpp ${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_font_search.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_clip_length.cpp)
target_include_directories(varnel_tools PUBLIC ${PROJECT_SOURCE_DIR})
# The overlay's own font names and renderer, so that the tools draw exactly
# as the goggles do; the renderer's object brings the display HAL along.
target_link_libraries(varnel_tools PUBLIC varnel_osd_file overlay_core duml_hal PkgConfig::VARNEL_FREETYPE PkgConfig::VARNEL_PNG
  varnel_tool_files)
# The per-pixel loops of drawing the OSD at a video's size and blending it
# into every frame of a burn: -O3 lets GCC vectorise them.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_scale.cpp ${CMAKE_CURRENT_SOURCE_DIR}/osd/osd_composite.cpp
  PROPERTIES COMPILE_OPTIONS -O3)
