# Host integration of the overlay library: the radio statistics page, the
# interposed vendor entry points, and the goggles simulator with the library
# preloaded.
varnel_add_gtest(overlay_radio_shm_test
  SOURCES ${VARNEL_TEST_DIR}/radio_shm_test.cpp
  LIBS overlay_core)
