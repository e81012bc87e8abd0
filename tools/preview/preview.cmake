# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-preview: the goggles' picture in a web browser, for a flight
# controller on a serial line; with the tap it preloads into skyrelay.
# Debian's libcpp-httplib-dev is a compiled library; its pkg-config file
# brings the switches it was built with.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VARNEL_HTTPLIB IMPORTED_TARGET cpp-httplib)
find_package(ZLIB REQUIRED)
if(VARNEL_HTTPLIB_FOUND AND TARGET skyrelay AND TARGET goggles_sim AND TARGET overlayhook)
  add_library(varnel_preview_tap SHARED ${CMAKE_CURRENT_LIST_DIR}/preview_tap.cpp)
  target_include_directories(varnel_preview_tap PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(varnel_preview_tap PRIVATE ${CMAKE_DL_LIBS})

  add_library(varnel_preview_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/preview_chain.cpp ${CMAKE_CURRENT_LIST_DIR}/preview_frames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview_layout.cpp ${CMAKE_CURRENT_LIST_DIR}/preview_link.cpp ${CMAKE_CURRENT_LIST_DIR}/preview_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview_server.cpp ${CMAKE_CURRENT_LIST_DIR}/preview_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview_waiting_room.cpp ${CMAKE_CURRENT_LIST_DIR}/json_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scratch_dir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor_extent.cpp ${CMAKE_CURRENT_LIST_DIR}/editor_fakehd.cpp ${CMAKE_CURRENT_LIST_DIR}/editor_fc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor_link.cpp ${CMAKE_CURRENT_LIST_DIR}/editor_session.cpp ${CMAKE_CURRENT_LIST_DIR}/editor_tables.cpp
    ${PROJECT_SOURCE_DIR}/sim/frame_share.cpp
    ${PROJECT_SOURCE_DIR}/platform/test_picture.cpp)
  target_include_directories(varnel_preview_core PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(varnel_preview_core PUBLIC varnel_common varnel_tool_files varnel_osd_file PkgConfig::VARNEL_HTTPLIB ZLIB::ZLIB Threads::Threads
    overlay_core duml_hal)
  target_compile_definitions(varnel_preview_core PUBLIC
    VARNEL_PREVIEW_SKYRELAY="$<TARGET_FILE:skyrelay>"
    VARNEL_PREVIEW_GOGGLES_SIM="$<TARGET_FILE:goggles_sim>"
    VARNEL_PREVIEW_OVERLAY="$<TARGET_FILE:overlayhook>"
    VARNEL_PREVIEW_TAP="$<TARGET_FILE:varnel_preview_tap>"
    VARNEL_PREVIEW_FONT_MAKER="$<TARGET_FILE:varnel-fontmaker>"
    VARNEL_PREVIEW_DICTIONARY="${PROJECT_SOURCE_DIR}/data/dictionary_1.bin")

  add_executable(varnel-preview ${CMAKE_CURRENT_LIST_DIR}/preview_main.cpp)
  target_link_libraries(varnel-preview PRIVATE varnel_preview_core)
  add_dependencies(varnel-preview skyrelay goggles_sim overlayhook varnel_preview_tap varnel-fontmaker)
endif()
if(NOT VARNEL_HTTPLIB_FOUND AND NOT CMAKE_CROSSCOMPILING)
  message(STATUS "varnel-preview not built: libcpp-httplib-dev is missing (scripts/install-deps.sh)")
endif()
