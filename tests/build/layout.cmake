# SPDX-License-Identifier: GPL-3.0-or-later
# The layout's rules, checked on the build: every object of common/ is in
# both deliverables, and every include keeps the folders' rules. Each check
# is also run once on something that breaks its rule, to show it can fail.
if(NOT ANDROID)
  add_test(NAME common_objects_are_in_both_deliverables
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DCOMMON=$<TARGET_FILE:varnel_common>
                   "-DDELIVERABLES=$<TARGET_FILE:overlayhook>|$<TARGET_FILE:skyrelay>"
                   -P ${VARNEL_TEST_DIR}/common_in_both_check.cmake)
  # A library without any of common/ stands for a deliverable that lacks it.
  add_test(NAME common_objects_check_names_what_a_deliverable_lacks
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DCOMMON=$<TARGET_FILE:varnel_common>
                   "-DDELIVERABLES=$<TARGET_FILE:skyrelay>|$<TARGET_FILE:export_fixture_listed>"
                   -P ${VARNEL_TEST_DIR}/common_in_both_check.cmake)
  set_tests_properties(common_objects_check_names_what_a_deliverable_lacks PROPERTIES
                       PASS_REGULAR_EXPRESSION "msp\\.cpp\\.o is not in libexport_fixture_listed\\.so")
endif()

add_test(NAME includes_keep_the_layout_rules
         COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${VARNEL_TEST_DIR}/source_rules_check.cmake)
# A small tree with one break of each rule.
set(_broken ${CMAKE_CURRENT_BINARY_DIR}/broken_layout)
file(WRITE ${_broken}/common/shared.h "#include \"overlay/drawing.h\"\n")
file(WRITE ${_broken}/overlay/drawing.h "#include \"shared.h\"\n#include \"desk/picture.h\"\n")
file(WRITE ${_broken}/desk/picture.h "#include \"tools/osd/tool.h\"\n")
file(WRITE ${_broken}/tools/osd/tool.h "#include \"desk/picture.h\"\n")
add_test(NAME include_check_names_each_broken_rule
         COMMAND ${CMAKE_COMMAND} -DROOT=${_broken} -P ${VARNEL_TEST_DIR}/source_rules_check.cmake)
set_tests_properties(include_check_names_each_broken_rule PROPERTIES PASS_REGULAR_EXPRESSION
  "common/shared.h: common/ may not include overlay/drawing.h.*overlay/drawing.h: \"shared.h\" is not a path from the root.*overlay/drawing.h: overlay/ may not include desk/picture.h.*desk/picture.h: desk/ may not include tools/osd/tool.h")
