# SPDX-License-Identifier: GPL-3.0-or-later
# The .osd reader, shared by the recorded-OSD tool and the dictionary trainer,
# its bounded record pass, the cells outside a mode's grid and the elements
# FakeHD splits (the recorded-OSD tool and the preview).
add_library(varnel_osd_file STATIC ${CMAKE_CURRENT_LIST_DIR}/osd_file.cpp ${CMAKE_CURRENT_LIST_DIR}/osd_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/osd_grid.cpp ${CMAKE_CURRENT_LIST_DIR}/osd_fakehd_split.cpp)
target_include_directories(varnel_osd_file PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(varnel_osd_file PUBLIC varnel_common)
