# A folder's tests: each tests/*_test.cpp file compiles as an object library
# named after the file (so target_compile_definitions, target_link_libraries
# and add_dependencies on `name_test` keep working), and a folder's files link
# into one executable, <folder path>_tests: one sanitized link per folder
# instead of one per file. CTest still lists, and runs, each test on its own
# (a process per test), so a failure never hides the others.
#
# A file gets an executable of its own when it is listed in ALONE or named
# *_realtime_test.cpp (the real protocol constants: a label of their own) or
# *_memory_test.cpp (it measures the process's own memory and threads).
function(varnel_add_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;ALONE" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" _group ${_rel})
  set(_grouped "")
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    set(_labels ${ARG_LABELS})
    if(_name MATCHES "_realtime_test$")
      list(APPEND _labels realtime)
    endif()
    if(_name IN_LIST ARG_ALONE OR _name MATCHES "_(realtime|memory)_test$")
      add_executable(${_name} ${_src})
      _varnel_test_settings(${_name} PRIVATE)
      _varnel_discover(${_name} "${_labels}")
    else()
      add_library(${_name} OBJECT ${_src})
      _varnel_test_settings(${_name} PUBLIC)
      list(APPEND _grouped ${_name})
    endif()
  endforeach()
  if(_grouped)
    add_executable(${_group})
    target_link_libraries(${_group} PRIVATE ${_grouped})
    _varnel_discover(${_group} "${ARG_LABELS}")
  endif()
endfunction()

# What every test file compiles and links with. An object library passes its
# libraries on (PUBLIC) to the folder's executable.
macro(_varnel_test_settings target scope)
  target_link_libraries(${target} ${scope} ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  _varnel_test_definitions(${target})
  # A folder whose libraries compile with other flags (GTK's -pthread) sets
  # VARNEL_TEST_PCH to OFF: GCC would refuse the shared header, with a warning.
  if(NOT DEFINED VARNEL_TEST_PCH OR VARNEL_TEST_PCH)
    _varnel_test_pch()
    target_precompile_headers(${target} REUSE_FROM varnel_test_pch)
  endif()
endmacro()

function(_varnel_test_definitions target)
  target_compile_definitions(${target} PRIVATE VARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               VARNEL_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()

# testing/precompiled.hpp, compiled once for all test files with their flags
# (GCC refuses, with a warning, a header compiled with other flags).
function(_varnel_test_pch)
  if(TARGET varnel_test_pch)
    return()
  endif()
  set(_unit ${CMAKE_BINARY_DIR}/varnel_test_pch.cpp)
  file(CONFIGURE OUTPUT ${_unit} CONTENT "// The unit that builds the tests' precompiled header.\n")
  add_library(varnel_test_pch OBJECT ${_unit})
  target_link_libraries(varnel_test_pch PRIVATE GTest::gtest GTest::gmock Boost::headers)
  _varnel_test_definitions(varnel_test_pch)
  target_precompile_headers(varnel_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/testing/precompiled.hpp)
endfunction()

function(_varnel_discover target labels)
  if(labels)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# One folder's library: its *.cpp files (less EXCLUDE), linked with LIBS, and
# its tests/ folder's tests linked with the library alone (TESTS_ALONE: test
# files that get an executable of their own).
function(varnel_folder_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;LIBS;TESTS_ALONE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND _sources ${ARG_SOURCES})
  foreach(_x ${ARG_EXCLUDE})
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_x})
  endforeach()
  if(_sources)
    add_library(${target} STATIC ${_sources})
    set(_scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${target} ${_scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} ${_scope} ${ARG_LIBS})
  if(VARNEL_TESTS AND NOT VARNEL_FUZZ)
    varnel_add_tests(${CMAKE_CURRENT_SOURCE_DIR}/tests LIBS ${target} ALONE ${ARG_TESTS_ALONE})
  endif()
endfunction()
