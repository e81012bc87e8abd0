# The browser preview: its frame file, what it reads from the relay's
# datagrams, and the whole tool with a real browser.
varnel_add_gtest(preview_frame_share_test
  SOURCES ${VARNEL_TEST_DIR}/frame_share_test.cpp ${PROJECT_SOURCE_DIR}/sim/frame_share.cpp)
if(TARGET varnel_preview_core)
  varnel_add_gtest(preview_link_test
    SOURCES ${VARNEL_TEST_DIR}/preview_link_test.cpp
    LIBS varnel_preview_core)
endif()
