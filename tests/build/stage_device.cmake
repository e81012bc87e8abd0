# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/stage-device.sh builds what it stages with the device paths fixed.
# Run from the host build only: it makes an ARM build of its own, beside the
# build tree rather than in it, where the demo looks for its programs.
if(NOT CMAKE_CROSSCOMPILING AND NOT VARNEL_SANITIZE AND TARGET skyrelay)
  find_program(VARNEL_ARM_CXX arm-linux-gnueabihf-g++)
  if(VARNEL_ARM_CXX)
    add_test(NAME stage_device_fixes_device_paths
             COMMAND bash ${VARNEL_TEST_DIR}/stage_device_test.sh ${CMAKE_BINARY_DIR}-stage-builds $<TARGET_FILE:skyrelay>)
    set_tests_properties(stage_device_fixes_device_paths PROPERTIES TIMEOUT 1200)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}-stage-builds)
  endif()
endif()
