# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-fontmaker: font page files from TrueType, .mcm or glyph sheets.
# The tools run from the build tree: they link the overlay's renderer, which
# brings the display HAL stand-in along, so they are not installed.
# The drawn OSD symbols and their comparison sheet join the tools' library,
# so that the tests reach them too.
target_sources(varnel_tools PRIVATE ${CMAKE_CURRENT_LIST_DIR}/symbol_art.cpp ${CMAKE_CURRENT_LIST_DIR}/symbol_sheet.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/font_file_problem.cpp)
add_executable(varnel-fontmaker ${CMAKE_CURRENT_LIST_DIR}/font_maker.cpp)
target_link_libraries(varnel-fontmaker PRIVATE varnel_tools)

# The fonts for the devices (/opt/fonts/font*.bin: the plain files and those
# of bf, inav and ardu with each firmware's symbols), made from DejaVu Sans
# Mono Bold when it is installed. Cross builds get theirs from a host
# build of the tool (scripts/stage-device.sh).
set(VARNEL_DEVICE_FONT_SOURCE /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf)
if(EXISTS ${VARNEL_DEVICE_FONT_SOURCE})
  set(_font_dir ${PROJECT_BINARY_DIR}/device-fonts)
  set(_fonts)
  foreach(_variant "" _bf _inav _ardu)
    foreach(_page .bin _2.bin _hd.bin _hd_2.bin)
      list(APPEND _fonts ${_font_dir}/font${_variant}${_page})
    endforeach()
  endforeach()
  add_custom_command(OUTPUT ${_fonts}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_font_dir}
    COMMAND varnel-fontmaker ttf ${VARNEL_DEVICE_FONT_SOURCE} --variant all -o ${_font_dir}
    DEPENDS varnel-fontmaker ${VARNEL_DEVICE_FONT_SOURCE}
    COMMENT "Making the device fonts from DejaVu Sans Mono Bold")
  # Sanitizer builds leave it to be asked for, so that a sanitizer report in
  # the tool never stops the others' builds.
  if(VARNEL_SANITIZE)
    add_custom_target(device_fonts DEPENDS ${_fonts})
  else()
    add_custom_target(device_fonts ALL DEPENDS ${_fonts})
    install(FILES ${_fonts} DESTINATION opt/fonts)
  endif()
endif()

# The symbol sheets of docs/: each firmware's symbols as DejaVu Sans Mono Bold
# makes them, beside a real MAX7456 font of that firmware (ArduPilot's beside
# Betaflight's glyphs of the same meaning, there being no ArduPilot font to
# hand). "cmake --build build/host --target glyph_sheets" remakes them; the
# MAX7456 fonts are looked for in ../shared/fonts beside the source tree.
set(VARNEL_REFERENCE_FONTS ${PROJECT_SOURCE_DIR}/../shared/fonts CACHE PATH "Folder of reference .mcm fonts")
add_custom_target(glyph_sheets
  COMMAND varnel-fontmaker symbols ${VARNEL_DEVICE_FONT_SOURCE} ${PROJECT_SOURCE_DIR}/docs/symbols_bf.png
          --variant bf --compare ${VARNEL_REFERENCE_FONTS}/betaflight_default.mcm
  COMMAND varnel-fontmaker symbols ${VARNEL_DEVICE_FONT_SOURCE} ${PROJECT_SOURCE_DIR}/docs/symbols_inav.png
          --variant inav --compare ${VARNEL_REFERENCE_FONTS}/inav_default.mcm
  COMMAND varnel-fontmaker symbols ${VARNEL_DEVICE_FONT_SOURCE} ${PROJECT_SOURCE_DIR}/docs/symbols_ardu.png
          --variant ardu --compare ${VARNEL_REFERENCE_FONTS}/betaflight_default.mcm --compare-as bf
  DEPENDS varnel-fontmaker VERBATIM
  COMMENT "Drawing the symbol sheets of docs/")
