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

find_program(TY_CCACHE ccache)
if(TY_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TY_CCACHE})
endif()

find_program(TY_MOLD mold)
if(TY_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
