# Helpers that keep every area's CMake file short and its layering visible.
#
#   norvane_library(rtc_base
#     DELIVERABLE norvane-rtc
#     SRCS logging.cc checks.cc
#     DEPS platform_android_log)
#
# declares a static library whose include root is the repository root (so
# includes read "rtc_base/logging.h"), links exactly the listed DEPS, and adds
# the archive whole to the named deliverable(s). An archive named for both
# `norvane-rtc` and `ovelo_engine` is linked whole into each and stays local
# in each: only code that uses no runtime service (log, check, trial,
# histogram, thread, clock) may be shared that way.
#
#   norvane_test(rtc_base_logging_unittests SRCS logging_unittest.cc DEPS rtc_base
#                DEFINES SEEDS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/seeds")
#   norvane_benchmark(logging_benchmark SRCS logging_benchmark.cc DEPS rtc_base)

# One precompiled header for library code, in clang builds: the standard and
# abseil headers nearly every file includes. Most library targets are one to
# three files, so unity batches cannot share their parsing, and it was a
# large part of a small file's compile time. Only headers from outside the
# repository go in (editing our code never rebuilds it), and the clang header
# is the same from build to build, so the compiler cache keeps serving. GCC
# builds go without (their header differs every build), which also keeps
# each file's own includes checked there.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(NORVANE_PCH_DEFAULT ON)
else()
  set(NORVANE_PCH_DEFAULT OFF)
endif()
option(NORVANE_LIBRARY_PCH "Compile library code with a shared precompiled header" ${NORVANE_PCH_DEFAULT})
# A precompiled header for library code: _norvane_library_pch_target(name [compile options...]).
function(_norvane_library_pch_target name)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_compile_options(${name} PRIVATE ${ARGN})
  target_link_libraries(${name} PUBLIC absl::optional absl::strings)
  target_precompile_headers(${name} PRIVATE
    <algorithm> <atomic> <cstddef> <cstdint> <cstring> <functional> <limits>
    <map> <memory> <mutex> <set> <string> <utility> <vector>
    <absl/strings/string_view.h> <absl/types/optional.h>)
endfunction()
if(NORVANE_LIBRARY_PCH)
  _norvane_library_pch_target(norvane_library_pch)
endif()

# In the sanitizer builds the signalling and session layers compile without
# optimisation: their code handles messages and state, not samples or pixels,
# so their tests barely notice, and an instrumented file of theirs compiled in
# half the time or less (these areas were over a third of the library code's
# compile time). Media and signal-processing code keeps -O1. The precompiled
# header must match a file's optimisation level, so these areas get one of
# their own.
set(NORVANE_SANITIZER_UNOPTIMISED_AREAS api jni p2p pc sdp_engine vexo_native)
if((NORVANE_ASAN OR NORVANE_TSAN) AND NORVANE_LIBRARY_PCH)
  _norvane_library_pch_target(norvane_library_pch_unoptimised -O0)
endif()

function(norvane_library name)
  cmake_parse_arguments(ARG "" "" "DELIVERABLE;SRCS;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SRCS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  _norvane_area(area)
  if((NORVANE_ASAN OR NORVANE_TSAN) AND area IN_LIST NORVANE_SANITIZER_UNOPTIMISED_AREAS)
    target_compile_options(${name} PRIVATE -O0)
    if(TARGET norvane_library_pch_unoptimised)
      target_precompile_headers(${name} REUSE_FROM norvane_library_pch_unoptimised)
    endif()
  elseif(TARGET norvane_library_pch)
    target_precompile_headers(${name} REUSE_FROM norvane_library_pch)
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  foreach(deliverable IN LISTS ARG_DELIVERABLE)
    set_property(GLOBAL APPEND PROPERTY NORVANE_AREAS_${deliverable} ${name})
  endforeach()
endfunction()

# A header-only area: norvane_header_library(rtc_base_refcount DEPS ...).
function(norvane_header_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Test code is compiled at -O1 with line tables only: its objects are most of
# the build, and the library code under test keeps the build type's flags.
# Sanitizer builds compile it without optimisation: clang's optimiser was a
# quarter of a test file's compile time, and test code runs little.
if(NORVANE_ASAN OR NORVANE_TSAN)
  set(NORVANE_TEST_COMPILE_OPTIONS -O0 ${NORVANE_SANITIZER_G})
else()
  set(NORVANE_TEST_COMPILE_OPTIONS -O1 $<$<BOOL:${NORVANE_DEBUG_INFO}>:-g1>)
endif()
# Every test compiles with -pthread, so all of them can share the one
# precompiled header below (a header built with it cannot serve a file built
# without).
list(APPEND NORVANE_TEST_COMPILE_OPTIONS -pthread)
# No libFuzzer coverage in test code: no fuzz target links it, and the
# instrumentation was a tenth of a test file's compile time.
if(NORVANE_FUZZERS)
  list(APPEND NORVANE_TEST_COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()
# Nor UndefinedBehaviorSanitizer checks in test code: they were a seventh to
# a third of a test file's compile time, and the library code a test calls
# keeps them (and the build's main sanitizer stays on everywhere).
if(NORVANE_ASAN OR NORVANE_TSAN)
  list(APPEND NORVANE_TEST_COMPILE_OPTIONS -fno-sanitize=undefined)
endif()

# One precompiled header for all test code: the test framework and the
# standard and third-party headers most tests include. Parsing them was about
# a third of a test file's compile time, and test files are most of the build.
# Only headers from outside the repository go in, so a change to our own code
# never rebuilds it. On by default with clang (the sanitizer builds), whose
# header is the same from build to build, so the compiler cache still serves
# the test files of a fresh tree; GCC's differs every time it is made, and the
# GCC build without it also checks that each test file includes what it uses.
option(NORVANE_TEST_PCH "Compile tests with a shared precompiled header" ${NORVANE_PCH_DEFAULT})
if(NORVANE_BUILD_TESTS AND NORVANE_TEST_PCH)
  add_library(norvane_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
  set_target_properties(norvane_test_pch PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(norvane_test_pch PUBLIC GTest::gtest GTest::gmock)
  target_compile_options(norvane_test_pch PRIVATE ${NORVANE_TEST_COMPILE_OPTIONS})
  target_precompile_headers(norvane_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <fstream> <functional>
    <map> <memory> <mutex> <random> <set> <sstream> <string> <thread>
    <utility> <vector>
    <absl/strings/string_view.h> <absl/types/optional.h>
    <nlohmann/json.hpp>)
endif()

# Gives `target` the tests' compile flags and, where there is one, their
# precompiled header. The header was built with googletest's definitions,
# which a file using it must share.
function(_norvane_compile_like_tests target)
  target_compile_options(${target} PRIVATE ${NORVANE_TEST_COMPILE_OPTIONS})
  if(TARGET norvane_test_pch)
    target_compile_definitions(${target} PRIVATE
      $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_DEFINITIONS>)
    target_precompile_headers(${target} REUSE_FROM norvane_test_pch)
  endif()
endfunction()

# Test support code that only scaffolds tests (fakes, in-process servers,
# test peers), made like a library but compiled like test code:
#
#   norvane_test_library(norvane_test_fake_peer_connection
#     SRCS fake_peer_connection.cc DEPS pc_peer_connection_factory)
#
# In the sanitizer builds its optimiser and extra instrumentation cost two
# thirds of its compile time, and it runs little; the library code it drives
# keeps every check. Signal-processing helpers whose speed a test needs stay
# norvane_library().
function(norvane_test_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SRCS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  _norvane_compile_like_tests(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# The area a test or benchmark belongs to: the first folder of its directory
# below the repository root ("rtc_base", "p2p", "sdp_engine", ...).
function(_norvane_area out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" area "${rel}")
  # The audio engine library's tests link only its own archives, so they
  # get executables of their own.
  if(rel MATCHES "^sdk/ovelo(/|$)")
    set(area ovelo)
  endif()
  if(area STREQUAL "")
    set(area top)
  endif()
  set(${out} ${area} PARENT_SCOPE)
endfunction()

# Each norvane_test() compiles its sources as an object library of that name
# (so an area may still add definitions to it), and all the tests of one area
# and label link into one executable, made at the end of configuration by
# norvane_add_label_targets(): linking hundreds of small test binaries
# against the same archives cost more than compiling them.
#
# OWN_EXECUTABLE keeps a test in an executable of its own: for tests that set
# process-wide state before main() (a configuration answer every later reader
# sees), which would leak into the other tests of a shared executable.
# RUN_SERIAL (with OWN_EXECUTABLE) has CTest run its suites while no other
# test runs: for real-time calls whose media pace a loaded machine distorts.
# REAL_TIME_SUITES names suites (without a parameter prefix) that pace media
# by the wall clock and judge figures a starved CPU spoils: CTest runs no two
# such suites at once (resource lock "real_time"), while other tests still
# share the machine with them.
function(norvane_test name)
  if(NOT NORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_EXECUTABLE;RUN_SERIAL" "TIMEOUT;LABELS" "SRCS;DEPS;DEFINES;REAL_TIME_SUITES"
                        ${ARGN})
  add_library(${name} OBJECT ${ARG_SRCS})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  # In a unity build its files usually compile in their executable's batches
  # instead (see _norvane_batch_tests); this library compiles them one by
  # one, for a test with a compile of its own and for developer builds.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${NORVANE_TEST_COMPILE_OPTIONS})
  if(TARGET norvane_test_pch)
    target_precompile_headers(${name} REUSE_FROM norvane_test_pch)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Each test carries exactly one label: "unit", or the one given (e.g.
  # "threaded").
  set(label unit)
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 label)
  endif()
  # Left out (NORVANE_THREADED_TESTS=OFF): the object library stays defined,
  # for the area's own later calls on it, but nothing builds or runs it.
  if(label STREQUAL "threaded" AND NOT NORVANE_THREADED_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  _norvane_area(area)
  # Prefixed so they never clash with the object libraries, which keep the
  # names the areas gave their tests.
  if(ARG_OWN_EXECUTABLE)
    set(group ${name})
    set(exe norvane_${name})
  elseif(label STREQUAL "unit")
    set(group ${area}_${label})
    set(exe norvane_${area}_tests)
  else()
    set(group ${area}_${label})
    set(exe norvane_${area}_${label}_tests)
  endif()
  get_property(groups GLOBAL PROPERTY NORVANE_TEST_GROUPS)
  if(NOT group IN_LIST groups)
    set_property(GLOBAL APPEND PROPERTY NORVANE_TEST_GROUPS ${group})
    set_property(GLOBAL PROPERTY NORVANE_TEST_GROUP_EXE_${group} ${exe})
    set_property(GLOBAL PROPERTY NORVANE_TEST_GROUP_LABEL_${group} ${label})
    set_property(GLOBAL PROPERTY NORVANE_TEST_GROUP_TIMEOUT_${group} 0)
    set_property(GLOBAL PROPERTY NORVANE_TEST_GROUP_RUN_SERIAL_${group} ${ARG_RUN_SERIAL})
  endif()
  set_property(GLOBAL APPEND PROPERTY NORVANE_TEST_GROUP_MEMBERS_${group} ${name})
  set_property(GLOBAL APPEND PROPERTY NORVANE_TEST_GROUP_REAL_TIME_${group} ${ARG_REAL_TIME_SUITES})
  get_property(timeout GLOBAL PROPERTY NORVANE_TEST_GROUP_TIMEOUT_${group})
  if(ARG_TIMEOUT GREATER timeout)
    set_property(GLOBAL PROPERTY NORVANE_TEST_GROUP_TIMEOUT_${group} ${ARG_TIMEOUT})
  endif()
endfunction()

# Benchmarks follow the same scheme: one `norvane_<area>_benchmarks` executable per
# area, run once briefly by CTest so it keeps building and running; real
# figures come from running it by hand (--benchmark_filter=...).
function(norvane_benchmark name)
  if(NOT NORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;DEFINES" ${ARGN})
  add_library(${name} OBJECT ${ARG_SRCS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} benchmark::benchmark)
  # A sanitizer build only smoke-runs the benchmarks (their figures mean
  # nothing there), so their code compiles like test code: at -O0 without
  # the extra instrumentation, which had made a benchmark file cost half as
  # much again as a test file. The library code they call keeps its flags;
  # normal builds keep the build type's, for real figures.
  # With the tests' flags the tests' precompiled header serves them too
  # (more than halving a benchmark file's compile).
  if(NORVANE_ASAN OR NORVANE_TSAN)
    _norvane_compile_like_tests(${name})
  endif()
  _norvane_area(area)
  get_property(areas GLOBAL PROPERTY NORVANE_BENCHMARK_AREAS)
  if(NOT area IN_LIST areas)
    set_property(GLOBAL APPEND PROPERTY NORVANE_BENCHMARK_AREAS ${area})
  endif()
  set_property(GLOBAL APPEND PROPERTY NORVANE_BENCHMARK_MEMBERS_${area} ${name})
endfunction()

# Links every area archive registered for `deliverable` whole into `target`:
#
#   norvane_link_deliverable(norvane-rtc norvane-rtc EXPORTS "^(JNI_OnLoad|Java_.*)$")
#
# EXPORTS is the pattern the export check holds the built library to;
# EXPORT_COUNT, when given, the exact number of symbols it must export.
# Without EXPORTS there is no export check.
function(norvane_link_deliverable target deliverable)
  get_property(areas GLOBAL PROPERTY NORVANE_AREAS_${deliverable})
  set(files)
  foreach(area IN LISTS areas)
    list(APPEND files $<TARGET_FILE:${area}>)
  endforeach()
  target_link_libraries(${target} PRIVATE
    -Wl,--whole-archive ${files} -Wl,--no-whole-archive ${areas})
  # clang links a sanitizer's runtime only into executables, so a shared
  # library built with one leaves the runtime's symbols to the process that
  # loads it.
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (NORVANE_ASAN OR NORVANE_TSAN)))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  # Only the entry points in cmake/<deliverable>.map are exported; everything
  # else binds inside the library (see the map for why). A CTest entry
  # (label "deliverable") reads the built library's dynamic symbols.
  cmake_parse_arguments(ARG "" "EXPORTS;EXPORT_COUNT" "" ${ARGN})
  set(map ${PROJECT_SOURCE_DIR}/cmake/${deliverable}.map)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  if(NORVANE_BUILD_TESTS AND ARG_EXPORTS)
    add_test(NAME ${target}.exports
      COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}>
              "-DALLOWED=${ARG_EXPORTS}" "-DCOUNT=${ARG_EXPORT_COUNT}"
              -P ${PROJECT_SOURCE_DIR}/cmake/NorvaneExports.cmake)
    set_tests_properties(${target}.exports PROPERTIES LABELS deliverable TIMEOUT 60)
  endif()
endfunction()

# In a unity build the test files of one executable compile in batches, a
# few files a translation unit: a test file's compile went mostly to parsing
# the headers it shares with its neighbours (eight audio coding tests took
# 10.2 s of CPU one by one and 4.0 s as one unit). A member whose compile
# differs from the plain test flags (its own definitions, options or include
# folders, or a source set apart) keeps its object library. Sets `out` to
# the targets the executable links instead of `members`.
# The files of one batch share their file-local names: a test file's
# constants and helpers need names that no other test file of its area uses
# for something else (`kRtxSsrc` clashes sooner or later, `kLinkRtxSsrc`
# does not).
set(NORVANE_TEST_BATCH_SIZE 8)
function(_norvane_batch_tests exe members out)
  # A target starts with its folder's options; the batches are made here, at
  # the top.
  get_directory_property(top_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  set(plain_options ${top_options} ${NORVANE_TEST_COMPILE_OPTIONS})
  set(linked)
  set(batches)
  foreach(member IN LISTS members)
    get_target_property(definitions ${member} COMPILE_DEFINITIONS)
    get_target_property(includes ${member} INCLUDE_DIRECTORIES)
    get_target_property(options ${member} COMPILE_OPTIONS)
    get_target_property(no_pch ${member} DISABLE_PRECOMPILE_HEADERS)
    get_target_property(sources ${member} SOURCES)
    get_target_property(source_dir ${member} SOURCE_DIR)
    # Benchmarks compiled like tests carry googletest's definitions, as
    # every batch does.
    list(REMOVE_ITEM definitions "$<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_DEFINITIONS>")
    set(batchable ON)
    if(definitions OR includes OR NOT "${options}" STREQUAL "${plain_options}")
      set(batchable OFF)
    endif()
    set(absolute_sources)
    foreach(source IN LISTS sources)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
      get_source_file_property(skip ${source} DIRECTORY ${source_dir} SKIP_UNITY_BUILD_INCLUSION)
      if(skip OR NOT EXISTS ${source})
        set(batchable OFF)
      endif()
      list(APPEND absolute_sources ${source})
    endforeach()
    # An imported target found in an area's folder is not visible here.
    get_target_property(links ${member} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(link MATCHES "::" AND NOT TARGET ${link})
        set(batchable OFF)
      endif()
    endforeach()
    if(NOT batchable)
      list(APPEND linked ${member})
      continue()
    endif()
    # Files built with and without the precompiled header cannot share a unit.
    if(no_pch)
      set(batch ${exe}_batched_no_pch)
    else()
      set(batch ${exe}_batched)
    endif()
    if(NOT TARGET ${batch})
      add_library(${batch} OBJECT)
      set_target_properties(${batch} PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${NORVANE_TEST_BATCH_SIZE})
      _norvane_compile_like_tests(${batch})
      if(no_pch)
        set_target_properties(${batch} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
      endif()
      list(APPEND batches ${batch})
    endif()
    target_sources(${batch} PRIVATE ${absolute_sources})
    target_link_libraries(${batch} PUBLIC ${links})
    # What the member waits for (generated models, tools it runs) the batch
    # waits for.
    get_target_property(waits_for ${member} MANUALLY_ADDED_DEPENDENCIES)
    if(waits_for)
      add_dependencies(${batch} ${waits_for})
    endif()
    # The executable names the member's libraries where it named the member:
    # some test libraries stand in for a product function (a fake factory),
    # and the linker takes a symbol from the first archive that has it.
    list(APPEND linked ${links})
    # Its files are compiled in the batch; nothing builds the member itself.
    set_target_properties(${member} PROPERTIES EXCLUDE_FROM_ALL ON)
  endforeach()
  set(${out} ${linked} ${batches} PARENT_SCOPE)
endfunction()

# Makes the per-area test and benchmark executables, and one aggregate target
# per test label (`unit_tests`, `threaded_tests`, `fuzz_tests`, `quality_tests`) so a sanitizer
# build can compile just the tests it runs. Called once, after every area.
function(norvane_add_label_targets)
  foreach(label unit threaded fuzz quality)
    add_custom_target(${label}_tests)
  endforeach()
  get_property(groups GLOBAL PROPERTY NORVANE_TEST_GROUPS)
  foreach(group IN LISTS groups)
    get_property(exe GLOBAL PROPERTY NORVANE_TEST_GROUP_EXE_${group})
    get_property(label GLOBAL PROPERTY NORVANE_TEST_GROUP_LABEL_${group})
    get_property(members GLOBAL PROPERTY NORVANE_TEST_GROUP_MEMBERS_${group})
    get_property(timeout GLOBAL PROPERTY NORVANE_TEST_GROUP_TIMEOUT_${group})
    get_property(run_serial GLOBAL PROPERTY NORVANE_TEST_GROUP_RUN_SERIAL_${group})
    get_property(real_time GLOBAL PROPERTY NORVANE_TEST_GROUP_REAL_TIME_${group})
    if(NORVANE_UNITY_BUILD)
      _norvane_batch_tests(${exe} "${members}" members)
    endif()
    add_executable(${exe})
    target_link_libraries(${exe} PRIVATE ${members} norvane_test_main)
    # Exported symbols let stack traces and dladdr name the tests' functions.
    set_target_properties(${exe} PROPERTIES ENABLE_EXPORTS ON)
    add_dependencies(${label}_tests ${exe})
    # One CTest entry per test suite, listed when CTest runs: ctest -j spreads
    # the suites over the cores (see NorvaneGTestSuites.cmake).
    set(suites_file ${CMAKE_BINARY_DIR}/${exe}_suites.cmake)
    file(GENERATE OUTPUT ${suites_file} CONTENT
"set(NORVANE_SUITES_EXE \"$<TARGET_FILE:${exe}>\")
set(NORVANE_SUITES_LABEL ${label})
set(NORVANE_SUITES_TIMEOUT ${timeout})
set(NORVANE_SUITES_RUN_SERIAL ${run_serial})
set(NORVANE_SUITES_REAL_TIME \"${real_time}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/NorvaneGTestSuites.cmake\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
  endforeach()
  get_property(areas GLOBAL PROPERTY NORVANE_BENCHMARK_AREAS)
  foreach(area IN LISTS areas)
    get_property(members GLOBAL PROPERTY NORVANE_BENCHMARK_MEMBERS_${area})
    set(exe norvane_${area}_benchmarks)
    # Benchmark files compile like test files in the sanitizer builds, so
    # they batch the same way there.
    if(NORVANE_UNITY_BUILD AND (NORVANE_ASAN OR NORVANE_TSAN))
      _norvane_batch_tests(${exe} "${members}" members)
    endif()
    add_executable(${exe})
    target_link_libraries(${exe} PRIVATE ${members} benchmark::benchmark_main)
    # A smoke run: size sweeps stop at their small sizes (test/benchmark_sweep.h).
    add_test(NAME ${exe} COMMAND ${exe} --benchmark_min_time=0.01)
    set_tests_properties(${exe} PROPERTIES LABELS benchmark TIMEOUT 600
                         ENVIRONMENT NORVANE_BENCHMARK_SMOKE=1)
  endforeach()
endfunction()

# A libFuzzer target over a parser of network or server input:
#
#   norvane_fuzzer(sdp_engine_fuzzer SRCS sdp_engine_fuzzer.cc DEPS sdp_engine
#                  SEEDS fuzzer_seeds)
#
# Built only in the fuzzing configuration (NORVANE_FUZZERS=ON, clang), where
# all code is instrumented for coverage, AddressSanitizer and UBSan. CTest runs
# every target briefly (label "libfuzzer"); run one by hand for longer with a
# corpus folder: `<target> -max_total_time=600 corpus/`.
#
# The CTest runs share one budget, NORVANE_FUZZ_TOTAL_SECONDS of CPU time
# split evenly over the targets (never less than NORVANE_FUZZ_MIN_SECONDS
# each): a fixed time per target made CI grow with every parser added. Each
# target's own regression inputs live in its `*_fuzz_unittest.cc`, which runs
# them every time whatever the budget. SEEDS names a folder (beside the
# CMake file) of inputs the run starts from: each is run once before any
# mutation, so they are regression inputs too; what the run finds goes to a
# corpus folder in the build tree, never into the sources.
set(NORVANE_FUZZ_TOTAL_SECONDS 150 CACHE STRING "CPU seconds CTest's libFuzzer runs share")
set(NORVANE_FUZZ_MIN_SECONDS 4 CACHE STRING "Least seconds CTest runs each libFuzzer target")
function(norvane_fuzzer name)
  if(NOT NORVANE_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY NORVANE_FUZZER_TARGETS ${name})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz_corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  if(ARG_SEEDS)
    list(APPEND corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS})
  endif()
  set_property(GLOBAL PROPERTY NORVANE_FUZZER_CORPUS_${name} ${corpus})
endfunction()

# `libfuzzer_targets` builds every libFuzzer target (the fuzzing CI step), and
# each target gets its CTest run with its share of the budget. Called once,
# after every area.
function(norvane_add_fuzzer_target)
  add_custom_target(libfuzzer_targets)
  get_property(targets GLOBAL PROPERTY NORVANE_FUZZER_TARGETS)
  if(NOT targets)
    return()
  endif()
  add_dependencies(libfuzzer_targets ${targets})
  list(LENGTH targets count)
  math(EXPR seconds "${NORVANE_FUZZ_TOTAL_SECONDS} / ${count}")
  if(seconds LESS NORVANE_FUZZ_MIN_SECONDS)
    set(seconds ${NORVANE_FUZZ_MIN_SECONDS})
  endif()
  # libFuzzer counts whole seconds since its start and stops only once more
  # than -max_total_time of them have passed: a limit of N runs N+1 seconds.
  # (0 would mean no limit at all.)
  math(EXPR max_total_time "${seconds} - 1")
  if(max_total_time LESS 1)
    set(max_total_time 1)
  endif()
  foreach(name IN LISTS targets)
    get_property(corpus GLOBAL PROPERTY NORVANE_FUZZER_CORPUS_${name})
    add_test(NAME ${name}
      COMMAND ${name} -max_total_time=${max_total_time} -rss_limit_mb=2048
                      -timeout=10 -print_final_stats=1 ${corpus})
    set_tests_properties(${name} PROPERTIES LABELS libfuzzer TIMEOUT 300)
  endforeach()
endfunction()
