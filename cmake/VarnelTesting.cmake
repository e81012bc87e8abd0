# SPDX-License-Identifier: GPL-3.0-or-later
# varnel_add_gtest(<name> SOURCES <files...> LIBS <libs...> [PORTS] [TIMEOUT <s>])
# One GoogleTest executable whose cases CTest lists one by one. PORTS marks
# tests that bind the fixed UDP ports 7654-7656: they hold a resource lock so
# that parallel CTest runs never collide, and run in a network namespace of
# their own where the machine allows it, apart from other runs' sockets.
# Cross builds run under the emulator that the toolchain file sets (qemu-arm),
# with timeouts scaled for it. Tests find the source tree in $VARNEL_SOURCE_DIR.
include(GoogleTest)
if(BUILD_TESTING AND VARNEL_BUILD_TESTS)
  # Debian's libgtest-dev (and libgtest-dev:armhf for the ARM build).
  find_package(GTest REQUIRED)
endif()

# Emulated runs are several times slower than native ones.
if(CMAKE_CROSSCOMPILING)
  set(VARNEL_TIMEOUT_FACTOR 5)
else()
  set(VARNEL_TIMEOUT_FACTOR 1)
endif()

function(varnel_add_gtest name)
  cmake_parse_arguments(ARG "PORTS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  math(EXPR _timeout "${ARG_TIMEOUT} * ${VARNEL_TIMEOUT_FACTOR}")
  math(EXPR _discovery_timeout "60 * ${VARNEL_TIMEOUT_FACTOR}")
  set(props TIMEOUT ${_timeout})
  if(ARG_PORTS)
    list(APPEND props RESOURCE_LOCK udp_ports_7654_7656)
    # Launched in a network namespace of its own (see own_network.sh), before
    # the cross build's emulator if there is one.
    get_property(_emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                 ${PROJECT_SOURCE_DIR}/cmake/own_network.sh ${_emulator})
  endif()
  # One variable only: gtest_discover_tests splits a list value at its ";".
  list(APPEND props ENVIRONMENT "VARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${_discovery_timeout} PROPERTIES ${props})
endfunction()

# varnel_skipped_test(<name> <reason>): a test this build cannot run, listed
# as skipped with the reason in its output, so that a summary shows what did
# not run and why rather than leaving it out in silence.
function(varnel_skipped_test name reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
endfunction()
