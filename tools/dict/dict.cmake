# SPDX-License-Identifier: GPL-3.0-or-later
# varnel-dict: the LZ4 dictionary of the compressed OSD stream, made from
# generated, simulated and real flight-controller screens, and judged on
# held-out ones.
add_library(varnel_dict STATIC ${CMAKE_CURRENT_LIST_DIR}/screen_gen.cpp ${CMAKE_CURRENT_LIST_DIR}/dict_train.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/dict_captures.cpp)
target_include_directories(varnel_dict PUBLIC ${PROJECT_SOURCE_DIR})
# relay_core: real captures are replayed through the relay's own parser, maps
# and compressor.
target_link_libraries(varnel_dict PUBLIC PkgConfig::LZ4 fc_layouts relay_core)

# Real flight-controller DisplayPort captures the shipped file is trained and
# judged on (not part of the repository).
set(VARNEL_CAPTURES_DIR "${PROJECT_SOURCE_DIR}/../shared/captures" CACHE PATH
    "Real DisplayPort captures (*.bin) for the dictionary and its test")
add_executable(varnel-dict ${CMAKE_CURRENT_LIST_DIR}/dict_trainer.cpp)
target_link_libraries(varnel-dict PRIVATE varnel_dict varnel_osd_file varnel_tool_files fc_layouts)

# The shipped dictionary is made by the air unit's 32-bit build, under the
# emulator: "cmake --build build/arm --target dictionary" remakes
# data/dictionary_1.bin, "--target dictionary-eval" prints its figures.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_custom_target(dictionary
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:varnel-dict> train --captures ${VARNEL_CAPTURES_DIR} -o ${PROJECT_SOURCE_DIR}/data/dictionary_1.bin
    DEPENDS varnel-dict USES_TERMINAL VERBATIM
    COMMENT "Training data/dictionary_1.bin with the 32-bit LZ4 (about 15 minutes)")
  add_custom_target(dictionary-eval
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:varnel-dict> eval --captures ${VARNEL_CAPTURES_DIR} ${PROJECT_SOURCE_DIR}/data/dictionary_1.bin
    DEPENDS varnel-dict USES_TERMINAL VERBATIM)
endif()
