# Checks that a shared library names another as needed: run as
#
#   cmake -DLIBRARY=libnorvane-rtc.so -DNEEDED=libQZAIDenoise.so -P NorvaneNeeded.cmake
#
# It reads the dynamic section with `readelf -d` and fails when no NEEDED
# entry names the library.
if(NOT LIBRARY OR NOT NEEDED)
  message(FATAL_ERROR "usage: -DLIBRARY=<file> -DNEEDED=<soname> -P NorvaneNeeded.cmake")
endif()
find_program(READELF readelf)
if(NOT READELF)
  message(FATAL_ERROR "readelf (binutils) is not installed")
endif()
execute_process(COMMAND ${READELF} -d ${LIBRARY}
  OUTPUT_VARIABLE section RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}: ${errors}")
endif()
string(REGEX MATCH "\\(NEEDED\\)[^\n]*\\[${NEEDED}\\]" entry "${section}")
if(NOT entry)
  message(FATAL_ERROR "${LIBRARY} does not name ${NEEDED} as needed:\n${section}")
endif()
message(STATUS "${LIBRARY}: ${entry}")
