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

# quillet_test(<name> [REAL_PROCESSES] SOURCES ... LIBS ...): one GoogleTest executable whose
# cases are listed in CTest. REAL_PROCESSES labels cases that drive real processes ("real-process"):
# scripts/test runs such a case once more when it fails, and reports it as retried.
function(quillet_test name)
  cmake_parse_arguments(QT "REAL_PROCESSES" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} quillet_testing GTest::gtest GTest::gmock GTest::gtest_main quillet_warnings)
  set(labels "")
  if(QT_REAL_PROCESSES)
    set(labels LABELS real-process)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60 ${labels})
endfunction()
