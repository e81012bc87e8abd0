# SPDX-License-Identifier: GPL-3.0-or-later
# The project's settings for Android builds, whichever toolchain file made
# them (cmake/android-bionic.cmake without the NDK, cmake/android.cmake with
# it): included by the top CMakeLists.txt when ANDROID is set.
# - Android's 32-bit ARM ABI is softfp: floating-point arguments travel in
#   core registers, so -mfloat-abi=hard (the Linux ARM board build's) must
#   never reach these objects. NEON is on, as on every device.
# - Programs link with --no-undefined: everything they call must be in the
#   API level's libraries. liboverlayhook.so cannot: the vendor functions of
#   common/vendor_hal.h come from the GUI process it is preloaded into.
# - The device paths are fixed (VARNEL_DEVICE_PATHS) and the system
#   properties are bionic's. A build with tests keeps the paths under
#   $VARNEL_ROOT, where the tests lay out their files, and links the
#   property stand-in into the test programs; the deliverables for the
#   devices are built without tests (scripts/stage-device.sh).
add_compile_options(-mfloat-abi=softfp -mfpu=neon)
string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--no-undefined")
if(NOT (BUILD_TESTING AND VARNEL_BUILD_TESTS))
  set(VARNEL_DEVICE_PATHS ON)
endif()
