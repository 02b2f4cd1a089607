# pavex_discover_tests(<target> LABELS <label>...)
# Registers a GoogleTest executable's tests with ctest and gives every discovered test all
# the labels. gtest_discover_tests flattens a list passed through PROPERTIES (only the first
# label would stick), so the labels are set afterwards on the test names it discovered.
function(pavex_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  string(REPLACE ";" "\\;" labels "${arg_LABELS}")
  file(WRITE "${script}"
       "if(${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
