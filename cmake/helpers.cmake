# Every test file is its own executable so ctest can run files in parallel and a
# failing file never hides the others.
function(varnel_add_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src})
    target_link_libraries(${_name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${_name} PRIVATE VARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VARNEL_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    set(_labels ${ARG_LABELS})
    # Files named *_realtime_test.cpp wait for the real protocol constants: kept under a label of their own.
    if(_name MATCHES "_realtime_test$")
      list(APPEND _labels realtime)
    endif()
    if(_labels)
      gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${_labels}")
    else()
      gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()

