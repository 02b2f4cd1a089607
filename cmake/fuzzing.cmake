# libFuzzer harnesses (-DPAVEX_FUZZ=ON): clang only, on top of the address sanitizer build, so
# every harness runs with AddressSanitizer and UndefinedBehaviorSanitizer. The fuzz build
# links the in-memory socket layer instead of the real one (net/fuzz/).
if(PAVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PAVEX_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT PAVEX_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "PAVEX_FUZZ needs -DPAVEX_SANITIZE=address")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# pavex_add_fuzzer(<name> SOURCES <files> LIBRARIES <targets>)
function(pavex_add_fuzzer name)
  cmake_parse_arguments(FUZZER "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${FUZZER_SOURCES})
  target_link_libraries(${name} PRIVATE ${FUZZER_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  pavex_target_warnings(${name})
endfunction()
