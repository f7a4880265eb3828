# Sanitizer builds of our own code. scripts/check configures one build folder per set:
#   -DORVALQUIN_SANITIZE=address,undefined   AddressSanitizer (with LeakSanitizer) + UndefinedBehaviorSanitizer
#   -DORVALQUIN_SANITIZE=thread              ThreadSanitizer
# Only our own targets (those passed to oq_own_code) are instrumented. Third-party code built
# here (whisper.cpp, ggml) and the system's libraries (ICU, GLib, GTK, ...) are not: their
# memory is not checked, and a report can only start from one of our own frames. The runtime
# options and the suppressions (third-party frames only) are in tests/sanitizers/, and
# scripts/check passes them to the build and to the tests.

set(ORVALQUIN_SANITIZE "" CACHE STRING "Sanitizers for our own code: address,undefined or thread (empty: none)")
set_property(CACHE ORVALQUIN_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
if(ORVALQUIN_SANITIZE AND NOT ORVALQUIN_SANITIZE MATCHES "^(address,undefined|address|undefined|thread)$")
  message(FATAL_ERROR "ORVALQUIN_SANITIZE: expected address,undefined or thread, got ${ORVALQUIN_SANITIZE}")
endif()

# Instruments `target` with the configured sanitizers. Every finding stops the program
# (no recovery), so a test with undefined behaviour fails instead of printing and passing.
function(oq_sanitize target)
  if(NOT ORVALQUIN_SANITIZE)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fsanitize=${ORVALQUIN_SANITIZE} -fno-sanitize-recover=all
                                            -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=${ORVALQUIN_SANITIZE})
  # GCC's flow analysis sees the sanitizers' own checks and then warns of uninitialised reads
  # inside the standard library (std::regex, std::function) that the normal build does not
  # have; the normal build keeps the warning.
  target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  # -O1 with line tables only: the sanitizers' reports need no more, and it halves the compile time
  # of an instrumented file, which is most of what these builds cost on a two-core CI machine.
  target_compile_options(${target} PRIVATE -O1 -g1)
endfunction()
