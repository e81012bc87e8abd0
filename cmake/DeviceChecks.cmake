# SPDX-License-Identifier: GPL-3.0-or-later
# varnel_check_device_binary(<target> <program|library>): in Android builds
# made with cmake/android-bionic.cmake, every link of <target> ends with
# check_device_binary.cmake, so that a deliverable built for a desk (glibc,
# hard-float, a library the devices lack) fails the build rather than the
# device. Elsewhere it does nothing. GNU readelf: its wording is what the
# check reads.
function(varnel_check_device_binary target kind)
  if(NOT ANDROID OR NOT VARNEL_ANDROID_STUB_SYMBOLS)
    return()
  endif()
  find_program(VARNEL_GNU_READELF NAMES readelf arm-linux-gnueabihf-readelf REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DREADELF=${VARNEL_GNU_READELF} -DFILE=$<TARGET_FILE:${target}> -DKIND=${kind}
            -DSTUBS=${VARNEL_ANDROID_STUB_SYMBOLS} -DVENDOR_HEADER=${PROJECT_SOURCE_DIR}/common/vendor_hal.h
            -P ${PROJECT_SOURCE_DIR}/cmake/check_device_binary.cmake
    COMMENT "Checking that ${target} is built for the devices"
    VERBATIM)
endfunction()
