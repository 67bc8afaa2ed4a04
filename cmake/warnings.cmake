# Project-wide warning policy: strict everywhere, fatal on CI.
add_library(quillet_warnings INTERFACE)
target_compile_options(quillet_warnings INTERFACE -Wall -Wextra -Wpedantic)
# g++ 12 reports Asio's coroutine frames (allocated and freed by the frame's own operators) as a
# new/delete mismatch once optimisation inlines them; the pairing is correct. Remove with g++ 13+.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quillet_warnings INTERFACE -Wno-mismatched-new-delete)
endif()
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  target_compile_options(quillet_warnings INTERFACE -Werror)
endif()

option(QUILLET_SANITIZE "Build with address and undefined-behaviour sanitizers" OFF)
if(QUILLET_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# quillet_test(<name> SOURCES ... LIBS ...): one GoogleTest executable whose cases are listed in CTest.
function(quillet_test name)
  cmake_parse_arguments(QT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} quillet_testing GTest::gtest GTest::gmock GTest::gtest_main quillet_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
endfunction()
