# ty_package(<path> SOURCES ... [DEPS ...] [TESTS ...] [TEST_DEPS ...])
#
# Declares the package at <path> (relative to the repository root, for
# example tessaly/value): a static library named after the path with "/"
# turned into "_" (tessaly_value), its alias with "::" between the path's
# components (tessaly::value), and, when TESTS are given, one GoogleTest
# executable whose tests carry the package path as their ctest label, so
# that `ctest -L tessaly/value` runs one package.
function(ty_package path)
  cmake_parse_arguments(PKG "" "" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  string(REPLACE "/" "_" target "${path}")
  string(REPLACE "/" "::" alias "${path}")
  if(NOT alias MATCHES "::")
    set(alias "${alias}::${alias}")
  endif()

  add_library(${target} STATIC ${PKG_SOURCES})
  add_library(${alias} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${PKG_DEPS})

  if(PKG_TESTS)
    add_executable(${target}_test ${PKG_TESTS})
    target_link_libraries(${target}_test PRIVATE ${target} ${PKG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_test PRIVATE
      TY_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    gtest_discover_tests(${target}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${path})
  endif()
endfunction()
