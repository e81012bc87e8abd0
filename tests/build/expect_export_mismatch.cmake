# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DNM=.. -DLIB=.. -DEXPORTS=.. -DMESSAGE=<regex> -P expect_export_mismatch.cmake
# Passes when check_exports.cmake fails on LIB and EXPORTS with a message
# matching MESSAGE.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DLIB=${LIB} -DEXPORTS=${EXPORTS}
                        -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/check_exports.cmake
                RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(_result EQUAL 0)
  message(FATAL_ERROR "the check passed; expected it to fail with: ${MESSAGE}")
endif()
if(NOT _out MATCHES "${MESSAGE}")
  message(FATAL_ERROR "the check failed with another message than \"${MESSAGE}\":\n${_out}")
endif()
