# SPDX-License-Identifier: GPL-3.0-or-later
# varnel_add_gtest(<name> SOURCES <files...> LIBS <libs...> [PORTS] [TIMEOUT <s>])
# One GoogleTest executable whose cases CTest lists one by one. PORTS marks
# tests that bind the fixed UDP ports 7654-7656: they hold a resource lock so
# that parallel CTest runs never collide, and run in a network namespace of
# their own where the machine allows it, apart from other runs' sockets.
# Cross builds run under the emulator that the toolchain file sets (qemu-arm),
# with timeouts scaled for it. Tests find the source tree in $VARNEL_SOURCE_DIR.
#
# Skips are told by exit code alone. Each program's main
# (tests/common/gtest_main.cpp) exits with VARNEL_SKIP_EXIT_CODE when it
# skipped all it ran and failed nothing; every other failing run exits 1.
# Output tells nothing: GoogleTest prints the cases of a suite whose set-up
# failed as "[  SKIPPED ]", a test may print anything, and CTest lets a
# matching skip pattern win over a failing exit code. So the cases are listed
# by gtest_cases.cmake rather than gtest_discover_tests, whose cases always
# carry the pattern "[  SKIPPED ]" (CTest adds patterns up, none can be
# taken back); the names are the same.
set(VARNEL_SKIP_EXIT_CODE 77)
set(_varnel_gtest_cases_script ${CMAKE_CURRENT_LIST_DIR}/gtest_cases.cmake)
set(_varnel_gtest_main ${CMAKE_CURRENT_LIST_DIR}/../tests/common/gtest_main.cpp)
if(BUILD_TESTING AND VARNEL_BUILD_TESTS)
  # Debian's libgtest-dev (and libgtest-dev:armhf for the ARM build).
  find_package(GTest REQUIRED)
  add_library(varnel_gtest_main STATIC ${_varnel_gtest_main})
  target_compile_definitions(varnel_gtest_main PRIVATE VARNEL_SKIP_EXIT_CODE=${VARNEL_SKIP_EXIT_CODE})
  target_link_libraries(varnel_gtest_main PUBLIC GTest::gtest)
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
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} varnel_gtest_main GTest::gtest Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  math(EXPR _timeout "${ARG_TIMEOUT} * ${VARNEL_TIMEOUT_FACTOR}")
  math(EXPR _discovery_timeout "60 * ${VARNEL_TIMEOUT_FACTOR}")
  set(props TIMEOUT ${_timeout} SKIP_RETURN_CODE ${VARNEL_SKIP_EXIT_CODE})
  if(ARG_PORTS)
    list(APPEND props RESOURCE_LOCK udp_ports_7654_7656)
    # Launched in a network namespace of its own (see own_network.sh), before
    # the cross build's emulator if there is one.
    get_property(_emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                 ${PROJECT_SOURCE_DIR}/cmake/own_network.sh ${_emulator})
  endif()
  # One variable only: a list value would be split at its ";".
  list(APPEND props ENVIRONMENT "VARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  varnel_list_gtest_cases(${name} ${_discovery_timeout} ${props})
endfunction()

# varnel_list_gtest_cases(<target> <discovery timeout> <property pairs...>):
# at test time, CTest lists the cases of <target> (gtest_cases.cmake), again
# only when the program changed.
function(varnel_list_gtest_cases target timeout)
  set(_base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  get_property(_executor TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  string(CONCAT _content
    "if(NOT EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "  return()\n"
    "endif()\n"
    "if(NOT EXISTS [==[${_base}_cases.cmake]==] OR\n"
    "   NOT [==[${_base}_cases.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "   NOT [==[${_base}_cases.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "  set(EXECUTABLE [==[$<TARGET_FILE:${target}>]==])\n"
    "  set(EXECUTOR [==[${_executor}]==])\n"
    "  set(WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "  set(CASES_FILE [==[${_base}_cases.cmake]==])\n"
    "  set(DISCOVERY_TIMEOUT ${timeout})\n"
    "  set(PROPERTIES [==[${ARGN}]==])\n"
    "  include([==[${_varnel_gtest_cases_script}]==])\n"
    "  varnel_gtest_cases()\n"
    "endif()\n"
    "include([==[${_base}_cases.cmake]==])\n")
  file(GENERATE OUTPUT ${_base}_cases_include.cmake CONTENT "${_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_base}_cases_include.cmake)
endfunction()

# varnel_skipped_test(<name> <reason>): a test this build cannot run, listed
# as skipped with the reason in its output, so that a summary shows what did
# not run and why rather than leaving it out in silence. Skipped by its exit
# code, like every other test.
function(varnel_skipped_test name reason)
  add_test(NAME ${name} COMMAND sh -c "echo \"skipped: $1\"; exit ${VARNEL_SKIP_EXIT_CODE}" sh "${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${VARNEL_SKIP_EXIT_CODE})
endfunction()
