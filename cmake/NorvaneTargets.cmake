# Helpers that keep every area's CMake file short and its layering visible.
#
#   norvane_library(rtc_base
#     DELIVERABLE norvane-rtc
#     SRCS logging.cc checks.cc
#     DEPS platform_android_log)
#
# declares a static library whose include root is the repository root (so
# includes read "rtc_base/logging.h"), links exactly the listed DEPS, and adds
# the archive whole to the named deliverable.
#
#   norvane_test(rtc_base_unittests SRCS logging_unittest.cc DEPS rtc_base)
#   norvane_benchmark(logging_benchmark SRCS logging_benchmark.cc DEPS rtc_base)

function(norvane_library name)
  cmake_parse_arguments(ARG "" "DELIVERABLE" "SRCS;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SRCS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_DELIVERABLE)
    set_property(GLOBAL APPEND PROPERTY NORVANE_AREAS_${ARG_DELIVERABLE} ${name})
  endif()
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

function(norvane_test name)
  if(NOT NORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;LABELS" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} norvane_test_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # One CTest entry per test case, so ctest -j spreads them over the cores.
  # gtest_discover_tests passes properties on as a flat list, so each test
  # carries exactly one label: "unit", or the one given (e.g. "threaded").
  set(label unit)
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 label)
  endif()
  # Sanitizer runs build only the tests they run: `<label>_tests` targets.
  set_property(GLOBAL APPEND PROPERTY NORVANE_TESTS_${label} ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${label})
endfunction()

function(norvane_benchmark name)
  if(NOT NORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  # CI runs each benchmark once, briefly, so it keeps building and running;
  # real figures come from running the binary by hand.
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name} PROPERTIES LABELS benchmark TIMEOUT 300)
endfunction()

# Links every area archive registered for `deliverable` whole into `target`.
function(norvane_link_deliverable target deliverable)
  get_property(areas GLOBAL PROPERTY NORVANE_AREAS_${deliverable})
  set(files)
  foreach(area IN LISTS areas)
    list(APPEND files $<TARGET_FILE:${area}>)
  endforeach()
  target_link_libraries(${target} PRIVATE
    -Wl,--whole-archive ${files} -Wl,--no-whole-archive ${areas})
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# One aggregate target per test label (`threaded_tests`, `fuzz_tests`, ...), so
# a sanitizer build can compile just the tests it runs.
function(norvane_add_label_targets)
  foreach(label unit threaded fuzz)
    get_property(tests GLOBAL PROPERTY NORVANE_TESTS_${label})
    add_custom_target(${label}_tests)
    if(tests)
      add_dependencies(${label}_tests ${tests})
    endif()
  endforeach()
endfunction()
