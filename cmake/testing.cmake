# The one way a test executable is declared. Naming rule: `<deliverable>_tests`, or
# `<deliverable>_<kind>_tests` where a deliverable has several, <kind> saying what sets the
# executable apart (unit, emulator, netns, gui, public, ...).
#
# pavex_add_test(<name> SOURCES <file>... [LIBRARIES <target>...] LABELS <label>...
#                [INCLUDES <dir>...] [DEFINITIONS <def>...] [DEPENDS <target>...]
#                [TIMEOUT <seconds>] [TEST_FILTER <pattern>] [OWN_MAIN]
#                [ONE_TEST <ctest name>] [ENVIRONMENT <VAR=value>...])
# Builds the executable with our warnings, links GoogleTest (with its main unless OWN_MAIN)
# and registers every test it holds with ctest under all the labels; with ONE_TEST the whole
# executable is one ctest test of that name instead (e.g. seeded sessions that belong together). Labels: unit (needs
# nothing), emulator (emulated cameras on loopback), netns (network namespaces, root),
# gui (Qt offscreen), threads (also run under ThreadSanitizer).
function(pavex_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN" "TIMEOUT;TEST_FILTER;ONE_TEST"
                        "SOURCES;LIBRARIES;LABELS;INCLUDES;DEFINITIONS;DEPENDS;ENVIRONMENT")
  if(NOT arg_LABELS)
    message(FATAL_ERROR "pavex_add_test(${name}): give the LABELS of its tests")
  endif()
  add_executable(${name} ${arg_SOURCES})
  if(arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  endif()
  if(arg_INCLUDES)
    target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  pavex_target_warnings(${name})
  if(arg_ONE_TEST)
    add_test(NAME ${arg_ONE_TEST} COMMAND ${name})
    set_tests_properties(${arg_ONE_TEST} PROPERTIES LABELS "${arg_LABELS}")
    if(arg_TIMEOUT)
      set_tests_properties(${arg_ONE_TEST} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
    if(arg_ENVIRONMENT)
      set_tests_properties(${arg_ONE_TEST} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    return()
  endif()
  set(discovery_options)
  if(arg_TEST_FILTER)
    list(APPEND discovery_options TEST_FILTER ${arg_TEST_FILTER})
  endif()
  set(timeout_property)
  if(arg_TIMEOUT)
    set(timeout_property "TIMEOUT ${arg_TIMEOUT}")
  endif()
  _pavex_discover_with_labels(${name} "${arg_LABELS}" "${timeout_property}" ${discovery_options})
endfunction()

# pavex_add_test_filter(<name> TEST_FILTER <pattern> LABELS <label>...)
# A second set of tests of an executable made by pavex_add_test (with its own TEST_FILTER),
# under other labels.
function(pavex_add_test_filter name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_FILTER;TIMEOUT" "LABELS")
  set(timeout_property)
  if(arg_TIMEOUT)
    set(timeout_property "TIMEOUT ${arg_TIMEOUT}")
  endif()
  _pavex_discover_with_labels(${name} "${arg_LABELS}" "${timeout_property}"
                              TEST_FILTER ${arg_TEST_FILTER})
endfunction()

# gtest_discover_tests flattens a list passed through PROPERTIES (only the first label would
# stick), so the labels are set afterwards on the test names it discovered, which it lists
# in the variable given as TEST_LIST.
function(_pavex_discover_with_labels target labels properties)
  get_property(discoveries GLOBAL PROPERTY _pavex_discoveries_${target})
  if(NOT discoveries)
    set(discoveries 0)
  endif()
  set(list_name "${target}_TESTS_${discoveries}")
  math(EXPR discoveries "${discoveries} + 1")
  set_property(GLOBAL PROPERTY _pavex_discoveries_${target} ${discoveries})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${list_name} ${ARGN})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${list_name}_labels.cmake")
  string(REPLACE ";" "\\;" escaped "${labels}")
  file(WRITE "${script}"
       "if(${list_name})\n"
       "  set_tests_properties(\${${list_name}} PROPERTIES LABELS \"${escaped}\" ${properties})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
