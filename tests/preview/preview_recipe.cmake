# SPDX-License-Identifier: GPL-3.0-or-later
# The README's preview recipe with fc_sim, run as written (the whole chain:
# the fixed UDP ports), and the preview's refusal of an empty device.
if(TARGET varnel-preview)
  varnel_add_gtest(preview_recipe_test
    SOURCES ${VARNEL_TEST_DIR}/preview_recipe_test.cpp ${VARNEL_TEST_DIR}/preview_run.cpp ${PROJECT_SOURCE_DIR}/tests/common/scratch_root.cpp
            ${PROJECT_SOURCE_DIR}/tests/common/cell_readback.cpp
    LIBS varnel_preview_core
    PORTS TIMEOUT 120)
  add_dependencies(preview_recipe_test varnel-preview fc_sim)
  target_compile_definitions(preview_recipe_test PRIVATE
    VARNEL_PREVIEW="$<TARGET_FILE:varnel-preview>"
    VARNEL_FC_SIM="$<TARGET_FILE:fc_sim>"
    VARNEL_README="${PROJECT_SOURCE_DIR}/README.md")
endif()
