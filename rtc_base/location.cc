/*
 * Implements Location, a pair of borrowed C strings naming a function and a "file:line" position,
 * with text formatting, equality by text and a hash that agrees with that equality.
 */
#include "rtc_base/location.h"

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string_view>

namespace rtc {

Location::Location(const char* function_name, const char* file_and_line)
    : function_name_(function_name), file_and_line_(file_and_line) {}

Location::Location() : Location("Unknown", "Unknown") {}

std::string Location::ToString() const {
  char buffer[256];
  // snprintf truncates, so the result is at most 255 characters however long the two texts are.
  snprintf(buffer, sizeof(buffer), "%s@%s", function_name_, file_and_line_);
  return buffer;
}

bool Location::operator==(const Location& other) const {
  return strcmp(function_name_, other.function_name_) == 0 &&
         strcmp(file_and_line_, other.file_and_line_) == 0;
}

size_t LocationHash::operator()(const Location& location) const {
  // Same values as std::hash<std::string>, without building strings.
  std::hash<std::string_view> hash;
  return hash(location.function_name()) ^ hash(location.file_and_line());
}

}  // namespace rtc
