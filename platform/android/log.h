// Android log stand-in.
//
// The SDK writes its console echo through the Android system log. This Linux
// build has no such log, so these functions write each entry to standard error
// as "<letter>/<tag>: <text>", the way the device's log viewer shows it. Tests
// can capture entries instead:
//
//   platform::ScopedAndroidLogCapture capture;
//   __android_log_print(ANDROID_LOG_WARN, "tag", "%d", 42);
//   EXPECT_EQ(capture.entries()[0].text, "42");
#ifndef PLATFORM_ANDROID_LOG_H_
#define PLATFORM_ANDROID_LOG_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {

// Log priorities, lowest first.
enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT = 1,
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
  ANDROID_LOG_SILENT = 8,
};

// Writes one entry. Returns the number of bytes of `text` written, or a
// negative value when `text` is null.
int __android_log_write(int priority, const char* tag, const char* text);

// printf-style form of __android_log_write.
int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // extern "C"

namespace platform {

struct AndroidLogEntry {
  int priority;
  std::string tag;
  std::string text;
};

// Receives every entry in place of standard error while installed; an empty
// function restores standard error. Returns the previous receiver.
using AndroidLogReceiver = std::function<void(const AndroidLogEntry&)>;
AndroidLogReceiver SetAndroidLogReceiverForTesting(AndroidLogReceiver receiver);

// Collects entries for the lifetime of the object (tests only; one at a time).
class ScopedAndroidLogCapture {
 public:
  ScopedAndroidLogCapture();
  ~ScopedAndroidLogCapture();
  ScopedAndroidLogCapture(const ScopedAndroidLogCapture&) = delete;
  ScopedAndroidLogCapture& operator=(const ScopedAndroidLogCapture&) = delete;

  std::vector<AndroidLogEntry> entries() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<AndroidLogEntry> entries_;
  AndroidLogReceiver previous_;
};

}  // namespace platform

#endif  // PLATFORM_ANDROID_LOG_H_
