# SPDX-License-Identifier: GPL-3.0-or-later
# cmake/check_device_binary.cmake tells a device build from a desk build. The
# Android build runs it after linking each deliverable; these tests show that
# it finds each kind of fault: in the Android build on fixture libraries, in
# the Linux ARM board build (armhf glibc) on that build's deliverables, which
# must fail every check a desk build fails.
set(_check ${PROJECT_SOURCE_DIR}/cmake/check_device_binary.cmake)
set(_vendor ${PROJECT_SOURCE_DIR}/common/vendor_hal.h)

# name | file | kind | what the check must say (absent: it passes)
set(_cases "")
if(ANDROID AND VARNEL_ANDROID_STUB_SYMBOLS)
  set(_stubs ${VARNEL_ANDROID_STUB_SYMBOLS})
  foreach(_variant plain unknown_symbol vendor vendor_strong weak_libc needs_other)
    add_library(device_fixture_${_variant} SHARED ${VARNEL_TEST_DIR}/device_fixture.cpp)
    string(TOUPPER "DEVICE_FIXTURE_${_variant}" _define)
    target_compile_definitions(device_fixture_${_variant} PRIVATE ${_define})
  endforeach()
  target_link_libraries(device_fixture_needs_other PRIVATE device_fixture_plain)
  set(_fixture $<TARGET_FILE_DIR:device_fixture_plain>/libdevice_fixture)
  list(APPEND _cases
       "device_check_accepts_a_bionic_library|${_fixture}_plain.so|library"
       "device_check_accepts_vendor_functions_in_the_library|${_fixture}_vendor.so|library"
       "device_check_finds_a_plain_vendor_function|${_fixture}_vendor_strong.so|library|vendor function duss_hal_initialize not weak"
       "device_check_finds_a_weak_libc_function|${_fixture}_weak_libc.so|library|weak undefined puts: only the vendor's"
       "device_check_finds_a_symbol_bionic_lacks|${_fixture}_unknown_symbol.so|library|undefined device_fixture_elsewhere: not in the API level's libraries"
       "device_check_finds_a_library_the_devices_lack|${_fixture}_needs_other.so|library|needs libdevice_fixture_plain.so, not one of bionic's"
       "device_check_finds_a_program_without_the_linker|${_fixture}_plain.so|program|interpreter '', not /system/bin/linker")
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND TARGET skyrelay AND TARGET overlayhook)
  # The board build's names are checked against an empty list: any undefined
  # name is then a fault too, which these cases do not look for.
  set(_stubs ${CMAKE_CURRENT_BINARY_DIR}/device_check_no_stubs)
  file(WRITE ${_stubs}/none.symbols "")
  set(_relay $<TARGET_FILE:skyrelay>)
  set(_library $<TARGET_FILE:overlayhook>)
  list(APPEND _cases
       "board_build_fails_the_soft_float_check|${_relay}|program|not the soft-float ABI of Android"
       "board_build_fails_the_vfp_arguments_check|${_relay}|program|Tag_ABI_VFP_args"
       "board_build_fails_the_linker_check|${_relay}|program|interpreter '/lib/ld-linux-armhf.so.3', not /system/bin/linker"
       "board_build_fails_the_libraries_check|${_relay}|program|needs libc.so.6, not one of bionic's"
       "board_build_fails_the_glibc_version_check|${_relay}|program|glibc symbol versions: GLIBC_2"
       "board_library_fails_the_libraries_check|${_library}|library|needs libstdc\\+\\+.so.6, not one of bionic's")
endif()
if(NOT _cases)
  return()
endif()

find_program(VARNEL_GNU_READELF NAMES readelf arm-linux-gnueabihf-readelf REQUIRED)
foreach(_case ${_cases})
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _file)
  list(GET _fields 2 _kind)
  set(_arguments -DREADELF=${VARNEL_GNU_READELF} -DFILE=${_file} -DKIND=${_kind} -DSTUBS=${_stubs} -DVENDOR_HEADER=${_vendor})
  list(LENGTH _fields _count)
  if(_count GREATER 3)
    list(GET _fields 3 _message)
    list(APPEND _arguments "-DEXPECT=${_message}")
  endif()
  add_test(NAME ${_name} COMMAND ${CMAKE_COMMAND} ${_arguments} -P ${_check})
endforeach()
