# How the tests that run native code in a real JVM (label "jvm") are run:
#
#   if(NORVANE_JVM_TESTS)
#     add_library(my_probe SHARED probe.cc)
#     target_link_options(my_probe PRIVATE ${NORVANE_PROBE_LINK_OPTIONS})
#     add_test(NAME My.jvm COMMAND ${NORVANE_JAVA_TEST_COMMAND} -Xcheck:jni ...)
#     add_test(NAME My.host COMMAND ${NORVANE_JVM_HOST_TEST_PREFIX} $<TARGET_FILE:host> ...)
#     set_tests_properties(My.jvm PROPERTIES FAIL_REGULAR_EXPRESSION "${NORVANE_JNI_FAIL_EXPRESSION}")
#   endif()
#
# They run in the normal build and in the AddressSanitizer build, so CI
# checks the Java bridge's memory use without compiling the SDK a third time
# just for them. Not under ThreadSanitizer: its runtime cannot be put under a
# JVM, whose own threads and signals it would have to see from the start.
#
# The JVM itself is not instrumented. Under AddressSanitizer its runtime is
# preloaded so the instrumented probe libraries can be loaded; the JVM keeps
# its own SEGV handling (implicit null checks and safepoint polls fault on
# purpose); and the JVM's allocations, which live until exit, are not
# leak-checked.

set(NORVANE_JVM_TESTS OFF)
if(NORVANE_BUILD_TESTS AND NOT NORVANE_TSAN)
  set(NORVANE_JVM_TESTS ON)
endif()

set(NORVANE_JAVA_TEST_COMMAND ${Java_JAVA_EXECUTABLE})
set(NORVANE_JVM_HOST_TEST_PREFIX)
set(NORVANE_PROBE_LINK_OPTIONS -Wl,--no-undefined)
if(NORVANE_ASAN)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_norvane_asan_runtime_name libclang_rt.asan-x86_64.so)
    # clang links the runtime only into executables (see
    # norvane_link_deliverable): a probe library leaves its symbols to the
    # preloaded runtime.
    set(NORVANE_PROBE_LINK_OPTIONS)
  else()
    set(_norvane_asan_runtime_name libasan.so)
  endif()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_norvane_asan_runtime_name}
    OUTPUT_VARIABLE _norvane_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_norvane_jvm_asan_options
    ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1)
  set(NORVANE_JAVA_TEST_COMMAND ${CMAKE_COMMAND} -E env
    LD_PRELOAD=${_norvane_asan_runtime} ${_norvane_jvm_asan_options} ${Java_JAVA_EXECUTABLE})
  set(NORVANE_JVM_HOST_TEST_PREFIX ${CMAKE_COMMAND} -E env ${_norvane_jvm_asan_options})
endif()

# What fails a JVM test in its output. -Xcheck:jni prints its findings and
# goes on, so each of them fails the test: a JNI call with an exception
# pending or a wrong argument, and a native method that made more local
# references than it asked capacity for; and so does a test's own "FAIL:".
# "Warning: SIGPIPE handler modified!" is not among them: setting up SRTP
# initialises the system's cipher library, which sets SIGPIPE to "ignore" for
# the whole process until the SDK puts the handler back, and -Xcheck:jni's
# periodic look may fall into that window, so a test whose process keys SRTP
# cannot rule it out. Tests that never key SRTP add "handler modified!".
set(NORVANE_JNI_FAIL_EXPRESSION
    "WARNING in native method;FATAL ERROR in native method;WARNING: JNI local refs: [0-9]+, exceeds capacity;FAIL:")
