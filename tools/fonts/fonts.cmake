# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-fontmaker: font page files from TrueType, .mcm or glyph sheets.
# The tools run from the build tree: they link the overlay's renderer, which
# brings the display HAL stand-in along, so they are not installed.
add_executable(varnel-fontmaker ${CMAKE_CURRENT_LIST_DIR}/font_maker.cpp)
target_link_libraries(varnel-fontmaker PRIVATE varnel_tools)

# The plain fonts for the devices (/opt/fonts/font*.bin), made from DejaVu
# Sans Mono Bold when it is installed. Cross builds get theirs from a host
# build of the tool (scripts/stage-device.sh).
set(VARNEL_DEVICE_FONT_SOURCE /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf)
if(EXISTS ${VARNEL_DEVICE_FONT_SOURCE})
  set(_font_dir ${PROJECT_BINARY_DIR}/device-fonts)
  set(_fonts ${_font_dir}/font.bin ${_font_dir}/font_2.bin ${_font_dir}/font_hd.bin ${_font_dir}/font_hd_2.bin)
  add_custom_command(OUTPUT ${_fonts}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_font_dir}
    COMMAND varnel-fontmaker ttf ${VARNEL_DEVICE_FONT_SOURCE} -o ${_font_dir}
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
