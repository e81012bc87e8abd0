# SPDX-License-Identifier: GPL-3.0-or-later
# Host integration of the overlay library: the radio statistics page, the
# interposed vendor entry points, and the goggles simulator with the library
# preloaded.
varnel_add_gtest(overlay_radio_shm_test
  SOURCES ${VARNEL_TEST_DIR}/radio_shm_test.cpp
  LIBS overlay_core)
# open wrapped, to see the flags the page is opened with.
target_link_options(overlay_radio_shm_test PRIVATE "LINKER:--wrap=open" "LINKER:--wrap=open64")
varnel_add_gtest(overlay_interpose_test
  SOURCES ${VARNEL_TEST_DIR}/interpose_test.cpp
  LIBS overlay_core duml_hal tp1801_gui)

# A program without the vendor libraries that loads the overlay library; the
# stand-ins are built for it to find later under VARNEL_ROOT.
varnel_add_gtest(overlay_interpose_missing_test
  SOURCES ${VARNEL_TEST_DIR}/interpose_missing_test.cpp
  LIBS ${CMAKE_DL_LIBS})
add_dependencies(overlay_interpose_missing_test overlayhook duml_hal tp1801_gui)
target_compile_definitions(overlay_interpose_missing_test PRIVATE
  VARNEL_OVERLAY_LIBRARY="$<TARGET_FILE:overlayhook>"
  VARNEL_HAL_LIBRARY="$<TARGET_FILE:duml_hal>"
  VARNEL_GUI_LIBRARY="$<TARGET_FILE:tp1801_gui>")
