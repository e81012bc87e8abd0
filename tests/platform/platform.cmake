# SPDX-License-Identifier: GPL-3.0-or-later
# The stand-ins of the vendor platform: HAL, system properties, GUI library.
find_package(ZLIB REQUIRED)
varnel_add_gtest(platform_system_properties_test LABEL unit
  SOURCES ${VARNEL_TEST_DIR}/system_properties_test.cpp
  LIBS varnel_system_properties)
varnel_add_gtest(platform_duml_hal_test LABEL unit
  SOURCES ${VARNEL_TEST_DIR}/duml_hal_test.cpp
  LIBS duml_hal varnel_system_properties ZLIB::ZLIB)
