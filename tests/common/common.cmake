# Tests of the code shared by both deliverables.
varnel_add_gtest(test_msp SOURCES ${VARNEL_TEST_DIR}/test_msp.cpp LIBS varnel_common)
varnel_add_gtest(test_config SOURCES ${VARNEL_TEST_DIR}/test_config.cpp ${VARNEL_TEST_DIR}/scratch_root.cpp
                 LIBS varnel_common)
varnel_add_gtest(test_shared_io SOURCES ${VARNEL_TEST_DIR}/test_shared_io.cpp ${VARNEL_TEST_DIR}/scratch_root.cpp
                 LIBS varnel_common)
