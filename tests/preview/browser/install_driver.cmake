# SPDX-License-Identifier: GPL-3.0-or-later
# Test set-up of the browser tests: installs the browser driver's packages
# (puppeteer-core, from the lock file) into the build tree, from npm's cache
# only, so that no test writes into the sources or reaches the network.
# scripts/install-deps.sh fills the cache. Without npm or a cached copy the
# set-up still passes and the browser tests skip, saying what is missing.
#   cmake -DSOURCE=<folder with package.json> -DDEST=<build folder> -P install_driver.cmake
foreach(_file package.json package-lock.json browser_driver.js)
  configure_file(${SOURCE}/${_file} ${DEST}/${_file} COPYONLY)
endforeach()
# The lock file copied beside node_modules tells whether they still match it.
set(_stamp ${DEST}/node_modules/.varnel-lock)
if(EXISTS ${_stamp} AND EXISTS ${DEST}/node_modules/puppeteer-core)
  file(READ ${_stamp} _installed)
  file(READ ${DEST}/package-lock.json _wanted)
  if(_installed STREQUAL _wanted)
    message(STATUS "browser driver: up to date in ${DEST}")
    return()
  endif()
endif()
find_program(_npm npm)
if(NOT _npm)
  message(STATUS "browser driver: npm not found; the browser tests will skip")
  return()
endif()
execute_process(COMMAND ${_npm} ci --offline --ignore-scripts --no-audit --no-fund
                WORKING_DIRECTORY ${DEST} RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(_result EQUAL 0)
  configure_file(${DEST}/package-lock.json ${_stamp} COPYONLY)
  message(STATUS "browser driver: installed into ${DEST}")
else()
  message(STATUS "browser driver: npm ci --offline failed (scripts/install-deps.sh fills npm's cache); "
                 "the browser tests will skip\n${_out}")
endif()
