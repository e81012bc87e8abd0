# SPDX-License-Identifier: GPL-3.0-or-later
# The deliverables export exactly their version scripts' names, and the check
# that says so catches each kind of mismatch.
set(_check ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
if(TARGET overlayhook)
  add_test(NAME overlayhook_exports_its_list
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:overlayhook>
                   -DEXPORTS=${PROJECT_SOURCE_DIR}/overlay/liboverlayhook.map -P ${_check})
endif()
if(TARGET skyrelay)
  add_test(NAME skyrelay_exports_its_list
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:skyrelay>
                   -DEXPORTS=${PROJECT_SOURCE_DIR}/relay/skyrelay.map -P ${_check})
endif()

# The fixture built twice, the same way as the overlay library (default
# visibility, the list decides) and without its list.
foreach(_variant listed unlisted)
  add_library(export_fixture_${_variant} SHARED ${VARNEL_TEST_DIR}/export_fixture.cpp)
  varnel_visible_to_export_list(export_fixture_${_variant})
endforeach()
varnel_export_list(export_fixture_listed ${VARNEL_TEST_DIR}/export_fixture.map)

# Lists that disagree with the fixture in one way each.
set(_lists ${CMAKE_CURRENT_BINARY_DIR}/export_lists)
file(WRITE ${_lists}/missing.map
     "{ global: listed_function; missing_function; /* data objects */ listed_data; local: *; };\n")
file(WRITE ${_lists}/kind.map
     "{ global: listed_function; listed_data; local: *; };\n")
file(WRITE ${_lists}/data_as_code.map
     "{ global: /* data objects */ listed_function; listed_data; local: *; };\n")

# name | fixture | list | what the check must say (absent: it passes)
set(_cases
    "export_check_accepts_exact_list|listed|${VARNEL_TEST_DIR}/export_fixture.map"
    "export_check_finds_stray_symbol|unlisted|${VARNEL_TEST_DIR}/export_fixture.map|exported but not listed: stray_function"
    "export_check_finds_missing_symbol|listed|${_lists}/missing.map|not exported: missing_function"
    "export_check_finds_data_listed_as_code|listed|${_lists}/kind.map|exported as data .*listed as code: listed_data"
    "export_check_finds_code_listed_as_data|listed|${_lists}/data_as_code.map|exported as code .*listed as data: listed_function")
foreach(_case ${_cases})
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _fixture)
  list(GET _fields 2 _list)
  set(_arguments -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:export_fixture_${_fixture}> -DEXPORTS=${_list})
  list(LENGTH _fields _count)
  if(_count EQUAL 3)
    add_test(NAME ${_name} COMMAND ${CMAKE_COMMAND} ${_arguments} -P ${_check})
  else()
    list(GET _fields 3 _message)
    add_test(NAME ${_name} COMMAND ${CMAKE_COMMAND} ${_arguments} "-DMESSAGE=${_message}"
                                   -P ${VARNEL_TEST_DIR}/expect_export_mismatch.cmake)
  endif()
endforeach()
