# SPDX-License-Identifier: GPL-3.0-or-later
# Every fuzz target, built without libFuzzer, replays its seed corpus
# (fuzz/corpus/<target>) and the inputs that once made it fail
# (tests/fuzz_regressions/inputs/<target>) in the normal test suite, so that
# the host, sanitizer and ARM builds all run them.
set(_fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
# target:test suite name
set(_fuzz_replays
    msp_displayport:FuzzReplayMspDisplayport osd_loop:FuzzReplayOsdLoop air_status:FuzzReplayAirStatus compressed_osd:FuzzReplayCompressedOsd
    osd_playback:FuzzReplayOsdPlayback fakehd_remap:FuzzReplayFakehdRemap fonts_dictionary:FuzzReplayFontsDictionary
    config_store:FuzzReplayConfigStore relay_routing:FuzzReplayRelayRouting)
foreach(_replay ${_fuzz_replays})
  string(REPLACE ":" ";" _replay ${_replay})
  list(GET _replay 0 _target)
  list(GET _replay 1 _suite)
  if(_target STREQUAL "relay_routing")
    set(_libs relay_core)
  elseif(_target STREQUAL "config_store")
    set(_libs varnel_common)
  else()
    set(_libs overlay_core duml_hal)
  endif()
  set(_more "")
  if(_target STREQUAL "msp_displayport" OR _target STREQUAL "osd_loop")
    set(_more ${_fuzz_dir}/overlay_fixture.cpp)
  endif()
  varnel_add_gtest(test_fuzz_replay_${_target} LABEL unit
    SOURCES ${VARNEL_TEST_DIR}/replay_test.cpp ${_fuzz_dir}/${_target}.cpp ${_fuzz_dir}/fuzz_support.cpp ${_more}
    LIBS ${_libs}
    TIMEOUT 300)
  target_compile_definitions(test_fuzz_replay_${_target} PRIVATE FUZZ_TARGET_NAME="${_target}"
                                                                  FUZZ_REPLAY_SUITE=${_suite})
endforeach()
