#include "sdk/android/native_api/stacktrace/stacktrace.h"

#include <dlfcn.h>
#include <errno.h>
#include <linux/futex.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>

#include "rtc_base/logging.h"
#include "rtc_base/synchronization/global_spin_lock.h"
#include "rtc_base/system/library_namespace.h"
#include "rtc_base/time_utils.h"
#include "sdk/android/native_api/stacktrace/internal/capture_timeout.h"

namespace NORVANE_NAMESPACE(rtc) {
namespace stacktrace_internal {
namespace {
std::atomic<int> g_capture_timeout_ms{kDefaultCaptureTimeoutMs};
}  // namespace

void SetCaptureTimeoutMsForTesting(int ms) {
  g_capture_timeout_ms.store(ms, std::memory_order_relaxed);
}

int CaptureTimeoutMs() { return g_capture_timeout_ms.load(std::memory_order_relaxed); }

}  // namespace stacktrace_internal

namespace {

// Instruction addresses of one unwind, innermost first.
struct RawTrace {
  size_t count;
  uintptr_t addresses[kMaxStackTraceDepth];
};

_Unwind_Reason_Code RecordFrame(struct _Unwind_Context* context, void* arg) {
  RawTrace* trace = static_cast<RawTrace*>(arg);
  if (trace->count == static_cast<size_t>(kMaxStackTraceDepth)) return _URC_END_OF_STACK;
  const uintptr_t ip = _Unwind_GetIP(context);
  // The outermost frame of a thread (_start, clone) reports a null return
  // address: it marks the end of the stack, not code that could be named.
  if (ip == 0) return _URC_END_OF_STACK;
  // The return address points past the call; step back into the calling
  // instruction so the address symbolises to the caller's line.
  trace->addresses[trace->count++] = ip - 2;
  return _URC_NO_REASON;
}

void UnwindInto(RawTrace* trace) {
  trace->count = 0;
  _Unwind_Backtrace(&RecordFrame, trace);
}

// The state of the capture of another thread. It is static rather than on the
// requester's stack: a requester that gives up may leave a signal pending on
// the target, and the handler that runs late must find memory that still
// exists. Only the holder of `g_capture_lock` arms it and reads `trace`.
//
// `g_capture_word` tells who owns `g_capture_trace`:
//   kIdle       nobody is waiting;
//   tid > 0     the requester waits for thread `tid`; only that thread's
//               handler may claim the state;
//   kWriting    a handler has claimed it and is copying its addresses;
//   kDone       the addresses are ready for the requester.
// The handler claims with a compare-and-swap from its own thread id, so a
// late signal for a capture that was abandoned (or that targeted another
// thread) finds no matching word and leaves the state alone. The requester
// abandons with a compare-and-swap from the thread id back to kIdle, so it
// either wins (and no handler will ever write) or sees the handler's claim
// and waits for the copy, which never blocks.
constexpr int32_t kIdle = 0;
constexpr int32_t kWriting = -1;
constexpr int32_t kDone = -2;

GlobalSpinLock g_capture_lock;
int32_t g_capture_word;
RawTrace g_capture_trace;

long Futex(int32_t* word, int op, int32_t value, const struct timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

void CaptureSignalHandler(int /*signum*/, siginfo_t* /*info*/, void* /*context*/) {
  // The interrupted code may read errno right after the signal returns.
  const int saved_errno = errno;
  const int32_t self = static_cast<int32_t>(syscall(SYS_gettid));
  if (__atomic_load_n(&g_capture_word, __ATOMIC_ACQUIRE) == self) {
    // Unwind into our own stack first: the claim below must not be held
    // across anything that could stall.
    RawTrace local;
    UnwindInto(&local);
    int32_t expected = self;
    if (__atomic_compare_exchange_n(&g_capture_word, &expected, kWriting, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      g_capture_trace.count = local.count;
      for (size_t i = 0; i < local.count; ++i) g_capture_trace.addresses[i] = local.addresses[i];
      __atomic_store_n(&g_capture_word, kDone, __ATOMIC_RELEASE);
      Futex(&g_capture_word, FUTEX_WAKE_PRIVATE, 1, nullptr);
    }
  }
  errno = saved_errno;
}

// Waits until the target has filled the state or the bounded wait ends.
// Returns false with `*error` set when it gave up; the state is then kIdle
// and no handler will touch it any more.
bool WaitForCapture(int32_t tid, int* error) {
  const int64_t deadline_ns =
      MonotonicNanos() + stacktrace_internal::CaptureTimeoutMs() * kNumNanosecsPerMillisec;
  int failure = 0;
  for (;;) {
    const int32_t word = __atomic_load_n(&g_capture_word, __ATOMIC_ACQUIRE);
    if (word == kDone) return true;
    if (word == kWriting) {
      // The handler is copying; it finishes without blocking.
      Futex(&g_capture_word, FUTEX_WAIT_PRIVATE, kWriting, nullptr);
      continue;
    }
    if (failure == 0) {
      const int64_t remaining_ns = deadline_ns - MonotonicNanos();
      if (remaining_ns <= 0) {
        failure = ETIMEDOUT;
      } else {
        struct timespec timeout;
        timeout.tv_sec = static_cast<time_t>(remaining_ns / kNumNanosecsPerSec);
        timeout.tv_nsec = static_cast<long>(remaining_ns % kNumNanosecsPerSec);
        if (Futex(&g_capture_word, FUTEX_WAIT_PRIVATE, tid, &timeout) == -1 &&
            errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
          failure = errno;
        }
        continue;
      }
    }
    int32_t expected = tid;
    if (__atomic_compare_exchange_n(&g_capture_word, &expected, kIdle, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      *error = failure;
      return false;
    }
    // A handler claimed the state just in time; take its result.
  }
}

std::vector<StackTraceElement> Symbolize(const RawTrace& trace) {
  std::vector<StackTraceElement> elements;
  elements.reserve(trace.count);
  for (size_t i = 0; i < trace.count; ++i) {
    const uintptr_t address = trace.addresses[i];
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0) {
      RTC_LOG(LS_WARNING) << "Could not translate address to symbolic information for address "
                          << address << " at stack depth " << i;
      continue;
    }
    elements.push_back(
        {info.dli_fname,
         static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(info.dli_fbase)),
         info.dli_sname});
  }
  return elements;
}

}  // namespace

std::vector<StackTraceElement> GetStackTrace() {
  RawTrace trace;
  UnwindInto(&trace);
  if (trace.count == static_cast<size_t>(kMaxStackTraceDepth) && RTC_LOG_IS_ON(LS_WARNING)) {
    RTC_LOG(LS_WARNING) << "Stack trace was truncated";
  }
  return Symbolize(trace);
}

std::vector<StackTraceElement> GetStackTrace(int tid) {
  RawTrace trace;
  const char* error_text = nullptr;
  int error = 0;
  {
    GlobalSpinLockScope scope(&g_capture_lock);
    struct sigaction action = {};
    struct sigaction previous_action = {};
    action.sa_sigaction = &CaptureSignalHandler;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (tid <= 0) {
      // Thread ids are positive; other values would clash with the state
      // word's markers, and tgkill rejects them anyway.
      error_text = "Failed to interrupt thread";
      error = EINVAL;
    } else if (sigaction(SIGURG, &action, &previous_action) != 0) {
      error_text = "Failed to change signal action";
      error = errno;
    } else {
      g_capture_trace.count = 0;
      __atomic_store_n(&g_capture_word, static_cast<int32_t>(tid), __ATOMIC_RELEASE);
      if (syscall(SYS_tgkill, getpid(), tid, SIGURG) != 0) {
        error_text = "Failed to interrupt thread";
        error = errno;
        // No thread with this id can claim the state; disarm it.
        __atomic_store_n(&g_capture_word, kIdle, __ATOMIC_RELEASE);
      } else if (!WaitForCapture(tid, &error)) {
        error_text = "Failed to wait for thread to finish stack trace";
      } else {
        trace = g_capture_trace;
        __atomic_store_n(&g_capture_word, kIdle, __ATOMIC_RELEASE);
      }
      // A signal still pending on an unresponsive target now meets the
      // previous action (by default SIGURG is ignored) or, during a later
      // capture, a state word that does not name it.
      sigaction(SIGURG, &previous_action, nullptr);
    }
  }
  if (error_text != nullptr) {
    RTC_LOG(LS_ERROR) << error_text << ". tid: " << tid << ". errno: " << error;
    return {};
  }
  if (trace.count == static_cast<size_t>(kMaxStackTraceDepth) && RTC_LOG_IS_ON(LS_WARNING)) {
    RTC_LOG(LS_WARNING) << "Stack trace for thread " << tid << " was truncated";
  }
  return Symbolize(trace);
}

std::string StackTraceToString(const std::vector<StackTraceElement>& stack_trace) {
  std::string text;
  char line[64];
  for (size_t i = 0; i < stack_trace.size(); ++i) {
    const StackTraceElement& element = stack_trace[i];
    snprintf(line, sizeof(line), "#%02zu pc %08x ", i, element.relative_address);
    text += line;
    text += element.shared_object_path != nullptr ? element.shared_object_path : "";
    if (element.symbol_name != nullptr) {
      text += ' ';
      text += element.symbol_name;
    }
    text += '\n';
  }
  return text;
}

}  // namespace rtc
