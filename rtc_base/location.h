// Where a message was posted: the posting function and "file:line".
//
// Every post to a message queue carries one; the queue's statistics, the
// "Message took" warning and the dead-lock monitor identify work by it.
//
//   thread->Post(RTC_FROM_HERE, handler, kTick);
//   rtc::Location here = RTC_FROM_HERE;
//   here.ToString();   // "OnTimer@rtc_base/foo.cc:42"
#ifndef RTC_BASE_LOCATION_H_
#define RTC_BASE_LOCATION_H_

#include <stddef.h>

#include <string>

namespace rtc {

class Location {
 public:
  // Both texts must have static lifetime (string literals).
  Location(const char* function_name, const char* file_and_line);
  // "Unknown" in both fields.
  Location();
  Location(const Location& other) = default;
  Location& operator=(const Location& other) = default;

  const char* function_name() const { return function_name_; }
  const char* file_and_line() const { return file_and_line_; }

  // "<function>@<file:line>", at most 255 characters.
  std::string ToString() const;

  // Locations compare and hash by text, so the same call site compiled into
  // two translation units is one location.
  bool operator==(const Location& other) const;
  bool operator!=(const Location& other) const { return !(*this == other); }

 private:
  const char* function_name_;
  const char* file_and_line_;
};

// std::hash of the function name XOR std::hash of the file-and-line text.
struct LocationHash {
  size_t operator()(const Location& location) const;
};

}  // namespace rtc

#define RTC_LOCATION_STRINGIZE_INNER_(x) #x
#define RTC_LOCATION_STRINGIZE_(x) RTC_LOCATION_STRINGIZE_INNER_(x)

// The location of the calling line.
#define RTC_FROM_HERE RTC_FROM_HERE_WITH_FUNCTION(__FUNCTION__)

// The location of the calling line, with a function name chosen by the caller.
#define RTC_FROM_HERE_WITH_FUNCTION(function_name) \
  ::rtc::Location(function_name, __FILE__ ":" RTC_LOCATION_STRINGIZE_(__LINE__))

#endif  // RTC_BASE_LOCATION_H_
