# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/stage-device.sh stages the Android build with the device paths
# fixed. Run from the host build only: it makes an Android build of its own
# (and its toolchain, once), beside the build tree rather than in it, where
# the demo looks for its programs.
if(NOT CMAKE_CROSSCOMPILING AND NOT VARNEL_SANITIZE AND TARGET skyrelay)
  find_program(VARNEL_CLANG clang)
  find_program(VARNEL_LLD ld.lld)
  if(VARNEL_CLANG AND VARNEL_LLD AND EXISTS ${PROJECT_SOURCE_DIR}/../shared/android)
    add_test(NAME stage_device_fixes_device_paths
             COMMAND bash ${VARNEL_TEST_DIR}/stage_device_test.sh ${CMAKE_BINARY_DIR}-stage-builds $<TARGET_FILE:skyrelay>)
    set_tests_properties(stage_device_fixes_device_paths PROPERTIES TIMEOUT 1200)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}-stage-builds)
  else()
    varnel_skipped_test(stage_device_fixes_device_paths
      "the Android build needs clang, ld.lld and its inputs in ../shared/android")
  endif()
endif()
