# varnel-dict: the LZ4 dictionary of the compressed OSD stream, made from
# generated and simulated screens, and judged on held-out ones.
add_library(varnel_dict STATIC ${CMAKE_CURRENT_SOURCE_DIR}/screen_gen.cpp ${CMAKE_CURRENT_SOURCE_DIR}/dict_train.cpp)
target_include_directories(varnel_dict PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(varnel_dict PUBLIC PkgConfig::LZ4 fc_layouts)
add_executable(varnel-dict ${CMAKE_CURRENT_SOURCE_DIR}/dict_trainer.cpp)
target_link_libraries(varnel-dict PRIVATE varnel_dict varnel_tools fc_layouts)
