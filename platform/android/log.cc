/*
 * Stands in for the Android log: the two C entry points measure or format the text and pass it to
 * one writer, which hands it to an installed receiver or else prints it to standard error.
 * ScopedAndroidLogCapture installs a collecting receiver and puts the previous one back when it
 * ends.
 */
#include "platform/android/log.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <memory>

namespace platform {
namespace {

// The receiver is swapped rarely (tests) and read on every entry; a shared
// pointer under a mutex keeps a receiver alive while it is being called.
std::mutex& ReceiverMutex() {
  // Allocated once and never freed, so entries logged from destructors at exit still find the
  // mutex and the receiver.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::shared_ptr<AndroidLogReceiver>& Receiver() {
  static auto* receiver = new std::shared_ptr<AndroidLogReceiver>;
  return *receiver;
}

// Any priority not listed, such as UNKNOWN or DEFAULT, prints as '?'.
char PriorityLetter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    case ANDROID_LOG_SILENT: return 'S';
    default: return '?';
  }
}

int Write(int priority, const char* tag, const char* text, size_t length) {
  // The receiver is copied under the lock and called after the lock is released, so it may itself
  // log or be replaced meanwhile without deadlock.
  std::shared_ptr<AndroidLogReceiver> receiver;
  {
    std::lock_guard<std::mutex> lock(ReceiverMutex());
    receiver = Receiver();
  }
  // A null pointer or an empty function falls back to standard error; a null tag is written as
  // empty.
  if (receiver && *receiver) {
    (*receiver)(AndroidLogEntry{priority, tag ? tag : "", std::string(text, length)});
  } else {
    fprintf(stderr, "%c/%s: %.*s\n", PriorityLetter(priority), tag ? tag : "",
            static_cast<int>(length), text);
  }
  // Reports the bytes passed in, e.g. "42" gives 2.
  return static_cast<int>(length);
}

}  // namespace

AndroidLogReceiver SetAndroidLogReceiverForTesting(AndroidLogReceiver receiver) {
  // An empty function is stored as a null pointer, which sends Write back to standard error.
  auto next = receiver ? std::make_shared<AndroidLogReceiver>(std::move(receiver))
                       : nullptr;
  std::lock_guard<std::mutex> lock(ReceiverMutex());
  std::shared_ptr<AndroidLogReceiver> previous = std::move(Receiver());
  Receiver() = std::move(next);
  // Hands back a copy of the previous function, or an empty one when none was installed.
  return previous ? *previous : AndroidLogReceiver();
}

ScopedAndroidLogCapture::ScopedAndroidLogCapture() {
  previous_ = SetAndroidLogReceiverForTesting([this](const AndroidLogEntry& entry) {
    // Write may call this from any thread, so entries are guarded by the capture's own mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  });
}

ScopedAndroidLogCapture::~ScopedAndroidLogCapture() {
  // Restores whatever receiver was installed before, so captures must end in reverse order of
  // creation.
  SetAndroidLogReceiverForTesting(std::move(previous_));
}

std::vector<AndroidLogEntry> ScopedAndroidLogCapture::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

void ScopedAndroidLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace platform

extern "C" int __android_log_write(int priority, const char* tag, const char* text) {
  // Null text is rejected with -1 and nothing is written.
  if (text == nullptr) return -1;
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return platform::Write(priority, tag, text, length);
}

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
  char stack_buffer[1024];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // vsnprintf consumes args, so a copy is kept for a second pass; needed is the full length
  // without the terminator.
  int needed = vsnprintf(stack_buffer, sizeof(stack_buffer), format, args);
  va_end(args);
  if (needed < 0) {
    va_end(copy);
    return needed;
  }
  // Fits on the stack, e.g. a 20-character result gives needed 20 < 1024.
  if (static_cast<size_t>(needed) < sizeof(stack_buffer)) {
    va_end(copy);
    return platform::Write(priority, tag, stack_buffer, needed);
  }
  // Otherwise, e.g. needed 1500, a 1501-byte string takes the text plus terminator, and Write is
  // passed the 1500 text bytes.
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, copy);
  va_end(copy);
  return platform::Write(priority, tag, text.data(), needed);
}
