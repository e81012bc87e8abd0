# SPDX-License-Identifier: GPL-3.0-or-later
# Android build for the devices with a real Android NDK, for whoever has one
# (without it: cmake/android-bionic.cmake). Set ANDROID_NDK_HOME and:
#   cmake -B build/android-ndk -DCMAKE_TOOLCHAIN_FILE=cmake/android.cmake \
#         -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_TOOLS=OFF -DVARNEL_BUILD_BENCH=OFF
# armeabi-v7a with NEON at API 21, as the bionic build. The project's Android
# settings (cmake/AndroidSettings.cmake: softfp, --no-undefined for programs
# only, the device paths, bionic's system properties) apply with ANDROID set.
if(NOT DEFINED ENV{ANDROID_NDK_HOME} AND NOT DEFINED ANDROID_NDK)
  message(FATAL_ERROR "Set ANDROID_NDK_HOME to an Android NDK to build for the devices")
endif()
if(NOT DEFINED ANDROID_NDK)
  set(ANDROID_NDK $ENV{ANDROID_NDK_HOME})
endif()
if(NOT EXISTS "${ANDROID_NDK}/build/cmake/android.toolchain.cmake")
  message(FATAL_ERROR "No Android NDK at '${ANDROID_NDK}': set ANDROID_NDK_HOME to the NDK's folder")
endif()
set(ANDROID_ABI armeabi-v7a CACHE STRING "")
set(ANDROID_ARM_NEON ON CACHE BOOL "")
set(ANDROID_PLATFORM android-21 CACHE STRING "")
set(ANDROID_STL c++_static CACHE STRING "")
# The NDK would add --no-undefined to libraries too; the project adds it to
# programs only (the overlay library's vendor functions come from its host).
set(ANDROID_ALLOW_UNDEFINED_SYMBOLS TRUE CACHE BOOL "")
include(${ANDROID_NDK}/build/cmake/android.toolchain.cmake)
