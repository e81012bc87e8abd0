# SPDX-License-Identifier: GPL-3.0-or-later
# The stand-ins of the vendor platform: HAL, system properties, GUI library.
# zlib decodes the stand-in's PNG; the Android test build has none (bionic's
# libz.so is not in the test runtime), and skips that one check.
if(ANDROID)
  find_package(ZLIB)
else()
  find_package(ZLIB REQUIRED)
endif()
varnel_add_gtest(platform_system_properties_test
  SOURCES ${VARNEL_TEST_DIR}/system_properties_test.cpp
  LIBS varnel_system_properties)
varnel_add_gtest(platform_duml_hal_test
  SOURCES ${VARNEL_TEST_DIR}/duml_hal_test.cpp
  LIBS duml_hal varnel_system_properties)
if(ZLIB_FOUND)
  target_link_libraries(platform_duml_hal_test PRIVATE ZLIB::ZLIB)
  target_compile_definitions(platform_duml_hal_test PRIVATE VARNEL_HAVE_ZLIB=1)
endif()
