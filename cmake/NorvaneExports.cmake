# Checks what a shared library exports against its export list: run as
#
#   cmake -DLIBRARY=libnorvane-rtc.so -DALLOWED="^(JNI_OnLoad|Java_.*)$" -P NorvaneExports.cmake
#
# It reads the dynamic symbol table with `nm -D --defined-only` and fails,
# naming them, when any defined symbol outside the allowed pattern is
# exported (a missing or broken version script, a new entry point nobody
# listed), when nothing allowed is exported at all, or, given -DCOUNT=<n>,
# when the library does not export exactly n of them.
if(NOT LIBRARY OR NOT ALLOWED)
  message(FATAL_ERROR "usage: -DLIBRARY=<file> -DALLOWED=<regex> -P NorvaneExports.cmake")
endif()
find_program(NM nm)
if(NOT NM)
  message(FATAL_ERROR "nm (binutils) is not installed")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(allowed_count 0)
set(unexpected)
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ @]+)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  if(name MATCHES "${ALLOWED}")
    math(EXPR allowed_count "${allowed_count} + 1")
  else()
    list(APPEND unexpected ${name})
  endif()
endforeach()
list(LENGTH unexpected unexpected_count)
if(unexpected_count GREATER 0)
  list(SUBLIST unexpected 0 20 shown)
  string(REPLACE ";" "\n  " shown "${shown}")
  message(FATAL_ERROR "${LIBRARY} exports ${unexpected_count} symbols outside its list, e.g.:\n  ${shown}")
endif()
if(allowed_count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} exports none of its entry points")
endif()
if(COUNT AND NOT allowed_count EQUAL COUNT)
  message(FATAL_ERROR "${LIBRARY} exports ${allowed_count} entry points, ${COUNT} expected")
endif()
message(STATUS "${LIBRARY}: ${allowed_count} exported entry points, nothing else")
