# SPDX-License-Identifier: GPL-3.0-or-later
# The Android toolchain file, given an NDK folder that does not exist, stops
# with one error that names the folder, not with the NDK's include failing.
# CMake wraps the message at spaces wherever a long folder name puts the
# line's end, so any run of spaces and line breaks may stand between words.
add_test(NAME android_toolchain_names_a_missing_ndk
         COMMAND ${CMAKE_COMMAND} -E env ANDROID_NDK_HOME=${CMAKE_CURRENT_BINARY_DIR}/no-such-ndk
                 ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/android.cmake)
set_tests_properties(android_toolchain_names_a_missing_ndk PROPERTIES
                     PASS_REGULAR_EXPRESSION "No[ \n]+Android[ \n]+NDK[ \n]+at[ \n]+'[^']*no-such-ndk':[ \n]+set[ \n]+ANDROID_NDK_HOME"
                     FAIL_REGULAR_EXPRESSION "include could not find")
