# Shared build settings for every target of the project.
set(LUMOVANE_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND LUMOVANE_WARNINGS -Wshadow=local)
endif()
set(LUMOVANE_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/tests/data")
set(LUMOVANE_SESSION_WRAPPER "${CMAKE_SOURCE_DIR}/tests/support/with-session")

if(LUMOVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# lumovane_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(lumovane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${LUMOVANE_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# lumovane_test(name SOURCES ... LIBS ... [LABELS unit|display|integration ...]
#               [SESSION] [KEYRING] [TIMEOUT s])
# SESSION runs the test inside its own Xvfb and session bus (tests/support/with-session);
# KEYRING also gives it an unlocked Secret Service.
function(lumovane_test name)
  cmake_parse_arguments(ARG "SESSION;KEYRING" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${LUMOVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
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
  if(ARG_KEYRING)
    add_test(NAME ${name} COMMAND ${LUMOVANE_SESSION_WRAPPER} --keyring $<TARGET_FILE:${name}>)
  elseif(ARG_SESSION)
    add_test(NAME ${name} COMMAND ${LUMOVANE_SESSION_WRAPPER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
