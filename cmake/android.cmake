# SPDX-License-Identifier: GPL-3.0-or-later
# Android build for the devices (documented; the NDK is not on development
# machines here). Use the NDK's own toolchain file and this project's options:
#   cmake -B build/android -DCMAKE_TOOLCHAIN_FILE=$NDK/build/cmake/android.toolchain.cmake \
#         -DANDROID_ABI=armeabi-v7a -DANDROID_ARM_NEON=ON -DANDROID_PLATFORM=android-23 \
#         -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_TOOLS=OFF -DVARNEL_BUILD_BENCH=OFF
# With ANDROID set, the build uses the device's absolute paths (VARNEL_DEVICE_PATHS)
# and bionic's system properties instead of the stand-in in platform/.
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
set(ANDROID_PLATFORM android-23 CACHE STRING "")
include(${ANDROID_NDK}/build/cmake/android.toolchain.cmake)
