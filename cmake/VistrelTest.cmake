# vistrel_add_test(NAME <exe> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>]
#                  [TEST_PREFIX <prefix>] [PROPERTIES <name> <value>...])
# One GoogleTest executable whose cases are registered with CTest one by one, their names
# after TEST_PREFIX; PROPERTIES are more CTest properties of each case, one value each.
# Label "concurrent" marks the tests that the ThreadSanitizer pass runs;
# label "env" marks tests that need the X display and PulseAudio of scripts/testenv (they hold
# one lock, so no two run at once); "wayland" those of scripts/testenv --wayland.
function(vistrel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;TEST_PREFIX" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_TEST_PREFIX}"
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  # A list does not survive gtest_discover_tests' property list, so the labels are set
  # by a script that CTest runs after the discovered cases are known.
  if(T_LABELS)
    set(Script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
    # Tests on the one display and sound server never run two at a time, even in a pass
    # that runs the rest in parallel: each draws, places windows and moves the pointer.
    set(Lock "")
    if("env" IN_LIST T_LABELS)
      set(Lock " RESOURCE_LOCK test_environment")
    endif()
    file(WRITE "${Script}"
      "foreach(T IN LISTS ${T_NAME}_TESTS)\n"
      "  set_tests_properties(\"\${T}\" PROPERTIES LABELS \"${T_LABELS}\"${Lock})\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${Script}")
  endif()
endfunction()
