find_package(GTest REQUIRED)
include(GoogleTest)
find_package(benchmark QUIET)

# rk_unit_test(<name> SOURCES ... LIBS ...): a GoogleTest program whose cases CTest
# discovers; the cross build runs each program whole through the emulator.
function(rk_unit_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} rk_test_support GTest::gmock GTest::gtest_main rk_build_flags)
  if(CMAKE_CROSSCOMPILING)
    # Under the emulator each start of a program costs far more than its tests: the board
    # build runs every test program once, whole (CTest adds the emulator), and lists no cases.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL})
  else()
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${ARG_LABEL})
  endif()
  # Every test program, and nothing else (the ThreadSanitizer build needs no programs).
  if(NOT TARGET rk_tests)
    add_custom_target(rk_tests)
  endif()
  add_dependencies(rk_tests ${name})
endfunction()

# rk_component_test(<name> SOURCES ... LIBS ...): like rk_unit_test, for tests that talk to
# real peers on loopback (servers, simulators). Host builds only: the board build runs units.
function(rk_component_test name)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  rk_unit_test(${name} ${ARGN} LABEL component)
endfunction()

# rk_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program (host builds only).
function(rk_benchmark name)
  if(NOT benchmark_FOUND OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main rk_build_flags)
endfunction()
