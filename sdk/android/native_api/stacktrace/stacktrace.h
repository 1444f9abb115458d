// Native stack traces of the calling thread or of another thread of this
// process, symbolised through the dynamic linker.
//
// The trace of another thread is taken by interrupting it with SIGURG and
// letting it unwind its own stack inside the signal handler; the requester
// waits for it at most a bounded time and returns an empty trace when the
// thread cannot be interrupted or does not answer.
//
//   std::vector<rtc::StackTraceElement> own = rtc::GetStackTrace();
//   RTC_LOG(LS_WARNING) << rtc::StackTraceToString(own);
//
//   std::vector<rtc::StackTraceElement> other = rtc::GetStackTrace(tid);
//   if (other.empty()) { /* the reason has been logged */ }
//
// Symbol names come from the dynamic symbol table only: functions of an
// executable appear by name when it is linked with -rdynamic.
#ifndef SDK_ANDROID_NATIVE_API_STACKTRACE_STACKTRACE_H_
#define SDK_ANDROID_NATIVE_API_STACKTRACE_STACKTRACE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {

struct StackTraceElement {
  // Path of the shared object (or executable) holding the address; owned by
  // the dynamic linker.
  const char* shared_object_path;
  // Address minus the object's load base, truncated to 32 bits.
  uint32_t relative_address;
  // Name of the nearest exported symbol, or null when there is none.
  const char* symbol_name;
};

// Deepest number of frames a trace records; deeper stacks are cut off and a
// warning is logged.
constexpr int kMaxStackTraceDepth = 100;

// The calling thread's stack, innermost frame first.
std::vector<StackTraceElement> GetStackTrace();

// The stack of thread `tid` (a kernel thread id) of this process, innermost
// frame first; empty on failure, with the reason logged at severity error.
// Captures of other threads are serialised process-wide.
std::vector<StackTraceElement> GetStackTrace(int tid);

// One line per element: "#NN pc XXXXXXXX <path>[ <symbol>]\n".
std::string StackTraceToString(const std::vector<StackTraceElement>& stack_trace);

}  // namespace rtc

#endif  // SDK_ANDROID_NATIVE_API_STACKTRACE_STACKTRACE_H_
