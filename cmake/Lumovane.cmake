# Shared build settings for every target of the project.
set(LUMOVANE_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND LUMOVANE_WARNINGS -Wshadow=local)
  # GCC 12 warns falsely of overlapping copies when it inlines a string
  # concatenation such as "-" + std::to_string(n) at -O3.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND LUMOVANE_WARNINGS -Wno-restrict)
  endif()
endif()
if(LUMOVANE_WERROR)
  # GCC 12 reports -Wnull-dereference falsely inside inlined library code
  # (std::string moves, iterators), so that one stays a warning.
  list(APPEND LUMOVANE_WARNINGS -Werror -Wno-error=null-dereference)
endif()
# Test programs themselves are compiled without optimisation whatever the
# build type: that halves their compile time, while the code they test keeps
# the build type's flags.
set(LUMOVANE_TEST_CODE_FLAGS -O0)
option(LUMOVANE_UNITY_BUILD "Compile each library's files in groups" ON)
set(LUMOVANE_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/tests/data")
# Headers generated at configure time, included by their place in the tree.
set(LUMOVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
set(LUMOVANE_SESSION_WRAPPER "${CMAKE_SOURCE_DIR}/tests/support/with-session")

if(LUMOVANE_CHECKS)
  add_compile_definitions(PLATFORM_CHECKS=1)
endif()

if(LUMOVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# lumovane_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(lumovane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${LUMOVANE_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${LUMOVANE_GENERATED_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # A library's files compiled a few at a time: the GLib, GTK and WebKit
  # headers they share are then parsed once per group instead of per file.
  if(LUMOVANE_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
endfunction()

# lumovane_test(name SOURCES ... LIBS ... [LABELS unit|display|integration ...]
#               [SESSION] [KEYRING] [DESKTOP] [SPLIT] [TIMEOUT s])
# SESSION runs the test inside its own Xvfb and session bus (tests/support/with-session);
# KEYRING also gives it an unlocked Secret Service; DESKTOP also a real desktop
# on them (window manager, panel with its status tray, notification server).
# SPLIT makes every TEST of
# the sources its own ctest entry (name.Suite.Case), each in its own session,
# so that slow end-to-end cases run side by side.
function(lumovane_test name)
  cmake_parse_arguments(ARG "SESSION;KEYRING;DESKTOP;SPLIT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${LUMOVANE_WARNINGS} ${LUMOVANE_TEST_CODE_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LUMOVANE_TESTDATA_DIR="${LUMOVANE_TESTDATA_DIR}"
    LUMOVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    LUMOVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # One target builds every unit test, so a build of just those (the
  # sanitizer run) still runs in parallel across tests.
  if("unit" IN_LIST ARG_LABELS)
    if(NOT TARGET unit_tests)
      add_custom_target(unit_tests)
    endif()
    add_dependencies(unit_tests ${name})
  endif()
  set(wrapper "")
  if(ARG_KEYRING OR ARG_DESKTOP OR ARG_SESSION)
    set(wrapper ${LUMOVANE_SESSION_WRAPPER})
  endif()
  if(ARG_KEYRING)
    list(APPEND wrapper --keyring)
  endif()
  if(ARG_DESKTOP)
    list(APPEND wrapper --desktop)
  endif()
  set(cases "")
  if(ARG_SPLIT)
    foreach(source IN LISTS ARG_SOURCES)
      file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${source} lines REGEX "^TEST(_F)?\\(")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^TEST(_F)?\\( *([A-Za-z0-9_]+) *, *([A-Za-z0-9_]+) *\\).*" "\\2.\\3" case "${line}")
        list(APPEND cases ${case})
      endforeach()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endforeach()
  endif()
  if(cases)
    foreach(case IN LISTS cases)
      add_test(NAME ${name}.${case} COMMAND ${wrapper} $<TARGET_FILE:${name}> --gtest_filter=${case})
      # A filter that matches nothing (a case not in the built binary) must
      # not pass as a run.
      set_tests_properties(${name}.${case} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
                           FAIL_REGULAR_EXPRESSION "Running 0 tests from 0 test suites")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${wrapper} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# lumovane_fuzz_target(name LIBS ... [COVERED ...])
# A libFuzzer target built from name.cpp beside it; scripts/fuzz builds and
# runs it on the seeds in corpus/. The COVERED libraries are compiled for
# coverage feedback, so that the fuzzer is guided by the code it reads into,
# not only by this file.
function(lumovane_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS;COVERED" ${ARGN})
  add_executable(${name} ${name}.cpp)
  target_compile_options(${name} PRIVATE ${LUMOVANE_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  foreach(library IN LISTS ARG_COVERED)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()

# lumovane_embed_files(<sources variable> HEADER <header> NAMESPACE <namespace>
#                      SUMMARY <the header's first comment line>
#                      ENTRIES <symbol> <file> [<symbol> <file> ...])
# The one way files are built into the program: each file becomes a
# std::string_view constant <namespace>::<symbol> (its bytes, unchanged) in a
# source generated from it, and <header>, under the generated directory,
# declares them all. The generated sources are put in <sources variable> for
# the caller's library.
set(LUMOVANE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")
function(lumovane_embed_files sources_var)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE;SUMMARY" "ENTRIES" ${ARGN})
  list(LENGTH ARG_ENTRIES entry_count)
  math(EXPR odd "${entry_count} % 2")
  if(entry_count EQUAL 0 OR odd)
    message(FATAL_ERROR "lumovane_embed_files: ENTRIES takes pairs of a symbol and a file")
  endif()
  string(MAKE_C_IDENTIFIER "${ARG_HEADER}" header_id)
  set(sources "")
  set(declarations "")
  math(EXPR last "${entry_count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR file_index "${index} + 1")
    list(GET ARG_ENTRIES ${index} symbol)
    list(GET ARG_ENTRIES ${file_index} file)
    string(APPEND declarations "extern const std::string_view ${symbol};\n")
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/embedded/${header_id}/${symbol}.cpp")
    add_custom_command(
      OUTPUT "${generated}"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${generated} -DHEADER=${ARG_HEADER}
              -DNAMESPACE=${ARG_NAMESPACE} -DSYMBOL=${symbol} -P ${LUMOVANE_EMBED_SCRIPT}
      DEPENDS "${file}" "${LUMOVANE_EMBED_SCRIPT}"
      COMMENT "Embedding ${file}"
      VERBATIM)
    list(APPEND sources "${generated}")
  endforeach()
  set(summary "${ARG_SUMMARY}")
  set(namespace "${ARG_NAMESPACE}")
  file(CONFIGURE OUTPUT ${LUMOVANE_GENERATED_DIR}/${ARG_HEADER} CONTENT [[
#pragma once
// @summary@
// Generated by the build from the files themselves.

#include <string_view>

namespace @namespace@ {

@declarations@
}  // namespace @namespace@
]] @ONLY)
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()
