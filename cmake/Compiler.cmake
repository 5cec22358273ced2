set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wvla -ffunction-sections -fdata-sections)
if(NIMBREL_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

# Sampling positions are truncated, so one fused multiply-add can move a pixel. Nothing reads
# errno or floating-point traps, and without them square roots and selects vectorise; neither
# changes a result.
add_compile_options(-ffp-contract=off -fno-math-errno -fno-trapping-math)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  add_compile_options(-march=x86-64-v2)  # SSE4.2 is the nearest match to NEON.
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-psabi)  # Notes about calling conventions of compilers long gone.
endif()

if(NIMBREL_SANITIZERS)
  add_compile_options(-fsanitize=${NIMBREL_SANITIZERS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${NIMBREL_SANITIZERS})
endif()

find_program(NIMBREL_CCACHE ccache)
if(NIMBREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${NIMBREL_CCACHE})
endif()
