# SPDX-License-Identifier: GPL-3.0-or-later
# Rendering frames against the C library's bounds, and the glyph row kernels
# against the scalar row code, which is built twice more at -O3 from the very
# same source: without the compiler's vectorisation, and as GCC vectorises it
# for the target the library's kernel is built for (and for AVX2 beside the
# AVX2 kernel).
set(_kernel_target "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND VARNEL_X86_SSSE3)
  set(_kernel_target -mssse3)
endif()
set(_scalar_objects "")
function(varnel_scalar_build name)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/overlay/glyph_row_scalar.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE glyph_row_copy_scalar=${name})
  target_compile_options(${name} PRIVATE ${ARGN})
  set(_scalar_objects ${_scalar_objects} $<TARGET_OBJECTS:${name}> PARENT_SCOPE)
endfunction()
varnel_scalar_build(glyph_row_scalar_novec -O3 -fno-tree-vectorize ${_kernel_target})
varnel_scalar_build(glyph_row_scalar_autovec -O3 -ftree-vectorize ${_kernel_target})
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  varnel_scalar_build(glyph_row_scalar_autovec_avx2 -O3 -ftree-vectorize -mavx2)
endif()

add_executable(render_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp ${_scalar_objects})
target_link_libraries(render_bench PRIVATE overlay_core duml_hal benchmark::benchmark)
target_include_directories(render_bench PRIVATE ${PROJECT_SOURCE_DIR})
