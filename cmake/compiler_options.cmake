# Warnings on for our own code; IEEE single precision exactly as written (no FMA contraction,
# no fast-math), so kernels stay bit-identical to their plain references.
add_compile_options(-ffp-contract=off -fno-fast-math)

set(PAVEX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wformat=2)

# Apply our warning set to a target of our own (not to third-party sources). In a
# ThreadSanitizer build an executable also gets the suppressions for OpenCV's reference counts.
function(pavex_target_warnings target)
  target_compile_options(${target} PRIVATE ${PAVEX_WARNINGS})
  get_target_property(type ${target} TYPE)
  if(PAVEX_SANITIZE STREQUAL "thread" AND type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tsan_suppressions.cpp)
  endif()
endfunction()

if(PAVEX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PAVEX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PAVEX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PAVEX_SANITIZE must be empty, 'address' or 'thread'")
endif()
