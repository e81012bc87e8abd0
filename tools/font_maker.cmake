# varnel-fontmaker: font page files from TrueType, .mcm or glyph sheets.
add_executable(varnel-fontmaker ${CMAKE_CURRENT_SOURCE_DIR}/font_maker.cpp)
target_link_libraries(varnel-fontmaker PRIVATE varnel_tools)
install(TARGETS varnel-fontmaker RUNTIME DESTINATION bin)
