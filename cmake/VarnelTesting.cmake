# varnel_add_gtest(<name> SOURCES <files...> LIBS <libs...> [PORTS] [TIMEOUT <s>])
# One GoogleTest executable whose cases CTest lists one by one. PORTS marks
# tests that bind the fixed UDP ports 7654-7656: they hold a resource lock so
# that parallel CTest runs never collide. Cross builds run under the emulator
# that the toolchain file sets (qemu-arm).
include(GoogleTest)
find_package(GTest)

function(varnel_add_gtest name)
  cmake_parse_arguments(ARG "PORTS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "VARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VARNEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_PORTS)
    list(APPEND props RESOURCE_LOCK udp_ports_7654_7656)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()
