# Helpers shared by every module of the tree.

# osv_add_tests(<name> LIBS <libs...> [SOURCES <files...>] [THREADED [<suites...>]]
#               [RESOURCE_LOCK <lock>])
# One GoogleTest executable per module; its sources default to tests/*.cpp.
# Every test runs in its own process with a fresh machine root (see
# platform/win/testing/temp_root.h), so tests can run in parallel.
#
# THREADED marks tests that run threads or several processes: they get the
# CTest label "threaded", and scripts/test-tsan runs exactly those under
# ThreadSanitizer (ctest -L threaded, after building osv_threaded_tests).
# THREADED alone marks every test of the executable; followed by suite names
# it marks the tests of those suites only (parameterised ones included).
#
# RESOURCE_LOCK keeps the executable's tests from running at the same time as
# other tests holding the same lock (whole services and agents that share the
# machine's fanotify queues and would otherwise compete under a full -j run).
if(OSV_BUILD_TESTS AND NOT TARGET osv_threaded_tests)
  add_custom_target(osv_threaded_tests)
endif()
function(osv_add_tests name)
  if(NOT OSV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LIBS;SOURCES;THREADED" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} osv_testing GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    OSV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    OSV_BINARY_DIR="${PROJECT_BINARY_DIR}")

  set(lock "")
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()

  set(threaded_all FALSE)
  if("THREADED" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    set(threaded_all TRUE)
  endif()
  if(threaded_all OR ARG_THREADED)
    add_dependencies(osv_threaded_tests ${name})
  endif()

  if(threaded_all)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS threaded ${lock})
  elseif(ARG_THREADED)
    # Two discoveries with complementary filters: the named suites (plain and
    # "Prefix/Suite" parameterised) with the label, everything else without.
    set(filter "")
    foreach(suite IN LISTS ARG_THREADED)
      string(APPEND filter "${suite}.*:*/${suite}.*:")
    endforeach()
    gtest_discover_tests(${name} TEST_FILTER "${filter}"
      DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS threaded ${lock})
    gtest_discover_tests(${name} TEST_FILTER "-${filter}"
      DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${lock})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${lock})
  endif()
endfunction()

# osv_embed_strings(<target> <file.strings> <symbol>)
# Turns a module's string table (lines "<number><TAB><text>") into a C++
# source that defines `extern const char* const <symbol>` with the raw text.
function(osv_embed_strings target file symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding string table ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()
