# vantorel_sources(<var> <dir>...): every .cpp below the given folders, re-globbed when
# files are added so that a new class needs no build-file edit.
function(vantorel_sources var)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# vantorel_test_suite(<name> <dir> LIBS <libs>...): one GoogleTest executable for the
# .cpp files in <dir> (recursively), registered with CTest test by test.
function(vantorel_test_suite name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  vantorel_sources(srcs ${dir})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} VantorelTestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Tests)
  include(GoogleTest)
  # A test's own limit wins over ctest's --timeout: sanitizers run the same work 5 to 15 times
  # slower, so their builds give each test four times as long.
  if(VANTOREL_SANITIZER)
    set(timeout 1200)
  else()
    set(timeout 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()
