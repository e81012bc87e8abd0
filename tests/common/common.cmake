# SPDX-License-Identifier: GPL-3.0-or-later
# Tests of the code shared by both deliverables.
varnel_add_gtest(test_msp SOURCES ${VARNEL_TEST_DIR}/test_msp.cpp LIBS varnel_common)
varnel_add_gtest(test_config SOURCES ${VARNEL_TEST_DIR}/test_config.cpp ${VARNEL_TEST_DIR}/scratch_root.cpp
                 LIBS varnel_common)
varnel_add_gtest(test_shared_io SOURCES ${VARNEL_TEST_DIR}/test_shared_io.cpp ${VARNEL_TEST_DIR}/scratch_root.cpp
                 LIBS varnel_common)
varnel_add_gtest(test_osd_format SOURCES ${VARNEL_TEST_DIR}/test_osd_format.cpp LIBS varnel_common)

varnel_add_gtest(test_build_target SOURCES ${VARNEL_TEST_DIR}/test_build_target.cpp)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  target_compile_definitions(test_build_target PRIVATE VARNEL_EXPECT_ARM32=1)
endif()

varnel_add_gtest(test_config_check SOURCES ${VARNEL_TEST_DIR}/test_config_check.cpp ${VARNEL_TEST_DIR}/scratch_root.cpp
                 LIBS varnel_common)
varnel_add_gtest(test_osd_position SOURCES ${VARNEL_TEST_DIR}/test_osd_position.cpp LIBS varnel_common)
