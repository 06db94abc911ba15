# Compiler flags shared by every target, and the optional speed-ups of the
# build (ccache, mold) used when the machine has them.

add_compile_options(-Wall -Wextra)
# g++ 12 reports impossible memcpy overlaps inside std::string at -O2 and
# above (GCC bug 105329); the warning says nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(TY_WERROR)
  add_compile_options(-Werror)
endif()

if(TY_SANITIZE)
  set(ty_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
  add_compile_options(${ty_sanitizers})
  add_link_options(${ty_sanitizers})
endif()

# The fuzz configuration: every library gets libFuzzer's coverage hooks (the
# fuzz targets under fuzz/ link libFuzzer itself). Clang before 16 cannot
# compile libstdc++ 12's <expected>, so fuzz/compat stands in for it there.
if(TY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TY_FUZZ needs clang (libFuzzer); scripts/fuzz configures it")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    include_directories(BEFORE SYSTEM ${PROJECT_SOURCE_DIR}/fuzz/compat)
  endif()
endif()

find_program(TY_CCACHE ccache)
if(TY_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TY_CCACHE})
endif()

find_program(TY_MOLD mold)
if(TY_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
