# Shared compile settings and the test helper.

add_library(pagetally_warnings INTERFACE)
target_compile_features(pagetally_warnings INTERFACE cxx_std_23)
target_compile_options(pagetally_warnings INTERFACE -Wall -Wextra -Wpedantic
  -Wno-missing-field-initializers)
if(PAGETALLY_SANITIZE)
  target_compile_options(pagetally_warnings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(pagetally_warnings INTERFACE -fsanitize=address,undefined)
endif()

# pagetally_add_test(<name> <sources>... LIBS <libs>...)
# One GoogleTest executable per library, registered with ctest.
function(pagetally_add_test name)
  if(NOT PAGETALLY_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
    GTest::gmock pagetally_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PAGETALLY_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
