# qv_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable whose cases CTest runs one by one.
function(qv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)  # one test's edit rebuilds one file
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QV_ASSETS=${CMAKE_SOURCE_DIR}/assets;QV_SOURCE=${CMAKE_SOURCE_DIR};SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
endfunction()

# qv_bench(NAME SOURCES a.cpp LIBS lib1)
function(qv_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QV_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Screen libraries are object libraries so that every controller's registration is linked in.
function(qv_screen_library name)
  cmake_parse_arguments(S "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${S_SOURCES})
  target_link_libraries(${name} PUBLIC qv_engine ${S_LIBS})
  set_property(GLOBAL APPEND PROPERTY QV_SCREENS ${name})
endfunction()

# Every screen library, for the executables and scenario tests that run whole scenes.
function(qv_link_screens target)
  get_property(screens GLOBAL PROPERTY QV_SCREENS)
  if(screens)
    target_link_libraries(${target} PRIVATE ${screens})
  endif()
endfunction()
