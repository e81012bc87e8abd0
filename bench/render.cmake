# Rendering one full frame against the machine's bound, and the glyph row
# kernels against the scalar one.
add_executable(render_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp)
target_link_libraries(render_bench PRIVATE overlay_core duml_hal benchmark::benchmark)
target_include_directories(render_bench PRIVATE ${PROJECT_SOURCE_DIR})
