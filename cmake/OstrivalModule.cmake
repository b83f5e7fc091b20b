# Helpers shared by every module of the tree.

# osv_add_tests(<name> LIBS <libs...> [SOURCES <files...>])
# One GoogleTest executable per module; its sources default to tests/*.cpp.
# Every test runs in its own process with a fresh machine root (see
# platform/win/testing/temp_root.h), so tests can run in parallel.
function(osv_add_tests name)
  if(NOT OSV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} osv_testing GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    OSV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    OSV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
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
