# SPDX-License-Identifier: GPL-3.0-or-later
# Android (bionic) build for the devices, armeabi-v7a, without the NDK: Debian's
# clang and lld over a sysroot that cmake/android/make_toolchain.sh makes once
# into <build>/android-toolchain from the source archives of
# ../shared/android (another folder: -DVARNEL_ANDROID_INPUTS=<folder>).
#   cmake -B build/android -DCMAKE_TOOLCHAIN_FILE=cmake/android-bionic.cmake
# Tests run under qemu-arm on the AOSP-built runtime of those inputs.
# The project's Android settings (cmake/AndroidSettings.cmake) apply as they do
# with the NDK's toolchain file (cmake/android.cmake).
set(CMAKE_SYSTEM_NAME Linux)  # "Android" would make CMake look for an NDK
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(ANDROID TRUE)
set(ANDROID_ABI armeabi-v7a)

set(VARNEL_ANDROID_API 21 CACHE STRING "Android API level of the bionic build (21: Android 5.0)")
get_filename_component(_varnel_default_inputs "${CMAKE_CURRENT_LIST_DIR}/../../shared/android" ABSOLUTE)
set(VARNEL_ANDROID_INPUTS "${_varnel_default_inputs}" CACHE PATH "Folder of the Android build's source archives")
set(VARNEL_ANDROID_TOOLCHAIN_DIR "${CMAKE_BINARY_DIR}/android-toolchain" CACHE PATH "Where the bionic toolchain is made")
set(ANDROID_PLATFORM_LEVEL ${VARNEL_ANDROID_API})
# try_compile projects read this file again, in folders of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNEL_ANDROID_API VARNEL_ANDROID_INPUTS VARNEL_ANDROID_TOOLCHAIN_DIR)

set(_varnel_toolchain "${VARNEL_ANDROID_TOOLCHAIN_DIR}")
if(NOT CMAKE_IN_TRY_COMPILE)
  if(DEFINED ENV{VARNEL_JOBS})
    set(_varnel_jobs $ENV{VARNEL_JOBS})
  else()
    cmake_host_system_information(RESULT _varnel_jobs QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/android/make_toolchain.sh
                          ${VARNEL_ANDROID_INPUTS} ${_varnel_toolchain} ${VARNEL_ANDROID_API} ${_varnel_jobs}
                  RESULT_VARIABLE _varnel_result)
  if(NOT _varnel_result EQUAL 0)
    message(FATAL_ERROR "The bionic toolchain could not be made from '${VARNEL_ANDROID_INPUTS}' (see above)")
  endif()
endif()

set(_varnel_target armv7a-linux-androideabi${VARNEL_ANDROID_API})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${_varnel_target})
set(CMAKE_CXX_COMPILER_TARGET ${_varnel_target})
set(CMAKE_ASM_COMPILER_TARGET ${_varnel_target})
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
set(CMAKE_NM llvm-nm CACHE FILEPATH "")
set(CMAKE_SYSROOT ${_varnel_toolchain}/sysroot)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-androideabi)

# clang's headers and compiler-rt's builtins for the target; the C++ runtime
# (libc++, libc++abi, libunwind) linked statically, as the NDK's c++_static.
set(_varnel_flags "-march=armv7-a -mthumb -resource-dir ${_varnel_toolchain}/resource")
set(CMAKE_C_FLAGS_INIT "${_varnel_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_varnel_flags} -stdlib=libc++")
set(CMAKE_ASM_FLAGS_INIT "${_varnel_flags}")
# Unused sections of the static runtime are dropped, as the NDK does.
set(_varnel_link "-fuse-ld=lld -stdlib=libc++ -static-libstdc++ --rtlib=compiler-rt --unwindlib=libunwind -Wl,--gc-sections")
foreach(_runtime libc++_static.a libc++abi.a libunwind.a libclang_rt.builtins-arm-android.a)
  string(APPEND _varnel_link " -Wl,--exclude-libs,${_runtime}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_varnel_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_varnel_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_varnel_link}")

# Only the sysroot's headers and libraries; programs come from the host.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_SYSROOT}/usr/lib/arm-linux-androideabi/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# What the device checks compare a deliverable's undefined symbols with.
set(VARNEL_ANDROID_STUB_SYMBOLS ${_varnel_toolchain}/stubs)
# Tests run on the AOSP-built runtime: its /system/bin/linker and libraries.
set(VARNEL_ANDROID_RUNTIME ${_varnel_toolchain}/runtime)
if(EXISTS /usr/bin/qemu-arm)
  set(VARNEL_QEMU_ARM /usr/bin/qemu-arm)
else()
  set(VARNEL_QEMU_ARM qemu-arm)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNEL_QEMU_ARM};-L;${VARNEL_ANDROID_RUNTIME})
