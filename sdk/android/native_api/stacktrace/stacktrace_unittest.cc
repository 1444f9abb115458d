#include "sdk/android/native_api/stacktrace/stacktrace.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/time_utils.h"
#include "sdk/android/native_api/stacktrace/internal/capture_timeout.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

// Frames the tests look for by name. They have external linkage so the
// executable (linked with -rdynamic) exports them to dladdr, and they are
// kept out of line so each one is a real frame.
extern "C" {

__attribute__((noinline)) void StackTraceTestCaptureOwn(std::vector<rtc::StackTraceElement>* out) {
  *out = rtc::GetStackTrace();
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) int StackTraceTestRecurse(int depth, const std::function<void()>* leaf) {
  if (depth == 0) {
    (*leaf)();
    return 0;
  }
  // The barrier after the call keeps the compiler from turning the
  // recursion into a loop.
  int result = StackTraceTestRecurse(depth - 1, leaf);
  asm volatile("" ::: "memory");
  return result + 1;
}

__attribute__((noinline)) void StackTraceTestParkedThreadBody(const std::function<void()>* park) {
  (*park)();
  asm volatile("" ::: "memory");
}

}  // extern "C"

namespace rtc {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StrEq;

class StackTraceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    stacktrace_internal::SetCaptureTimeoutMsForTesting(
        stacktrace_internal::kDefaultCaptureTimeoutMs);
  }
  test::ScopedLogCapture log_{LS_INFO};
};

auto HasSymbol(const char* name) {
  return Contains(Field(&StackTraceElement::symbol_name, AllOf(::testing::NotNull(), StrEq(name))));
}

// "#<index, 2+ digits> pc <8 hex digits> <path>[ <symbol>]", no blanks inside
// path or symbol.
bool IsTraceLine(const std::string& line, size_t index) {
  char number[16];
  snprintf(number, sizeof(number), "#%02zu pc ", index);
  if (line.compare(0, strlen(number), number) != 0) return false;
  size_t pos = strlen(number);
  if (line.size() < pos + 10) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!isxdigit(static_cast<unsigned char>(line[pos + i])) || isupper(line[pos + i])) return false;
  }
  pos += 8;
  if (line[pos] != ' ') return false;
  const std::string rest = line.substr(pos + 1);
  const size_t blank = rest.find(' ');
  if (rest.empty() || blank == 0) return false;
  return blank == std::string::npos ||
         (blank + 1 < rest.size() && rest.find(' ', blank + 1) == std::string::npos);
}

// A thread that optionally recurses, then sleeps in a condition wait until
// released. Its SIGURG can be blocked to make it deaf to captures.
class ParkedThread {
 public:
  explicit ParkedThread(int recursion_depth = 0, bool block_capture_signal = false)
      : thread_([this, recursion_depth, block_capture_signal] {
          if (block_capture_signal) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGURG);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
          }
          std::function<void()> park = [this] { Park(); };
          std::function<void()> body = [&park] { StackTraceTestParkedThreadBody(&park); };
          StackTraceTestRecurse(recursion_depth, &body);
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return tid_ != 0; });
  }
  ~ParkedThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cond_.notify_all();
    thread_.join();
  }

  int tid() const { return tid_; }

  // Delivers any SIGURG that arrived while it was blocked, `delay_ms` from now.
  void UnblockCaptureSignalAfter(int delay_ms) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unblock_after_ms_ = delay_ms;
    }
    cond_.notify_all();
  }

  // True once the kernel reports the thread asleep (state 'S'), i.e. blocked
  // inside the condition wait's system call.
  bool WaitUntilSleeping() {
    const std::string path = "/proc/self/task/" + std::to_string(tid_) + "/stat";
    return test::WaitUntil([&] {
      std::ifstream stat(path);
      std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // "pid (comm) S ..."; comm may hold blanks, so read after the last ')'.
      const size_t close = content.rfind(')');
      return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'S';
    });
  }

 private:
  void Park() {
    std::unique_lock<std::mutex> lock(mutex_);
    tid_ = CurrentThreadId();
    cond_.notify_all();
    for (;;) {
      cond_.wait(lock, [this] { return released_ || unblock_after_ms_ >= 0; });
      if (released_) return;
      const int delay_ms = unblock_after_ms_;
      unblock_after_ms_ = -1;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGURG);
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  int tid_ = 0;
  bool released_ = false;
  int unblock_after_ms_ = -1;
  std::thread thread_;  // Last: starts after the fields it uses exist.
};

TEST_F(StackTraceTest, OwnThreadNamesItsCallersAndRendersOneLinePerFrame) {
  std::vector<StackTraceElement> trace;
  StackTraceTestCaptureOwn(&trace);
  ASSERT_FALSE(trace.empty());
  EXPECT_THAT(trace, HasSymbol("StackTraceTestCaptureOwn"));
  EXPECT_THAT(trace, HasSymbol("_ZN3rtc13GetStackTraceEv"));

  const std::string text = StackTraceToString(trace);
  size_t index = 0;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find('\n', begin);
    ASSERT_NE(end, std::string::npos) << "every line ends with a line break";
    const std::string line = text.substr(begin, end - begin);
    EXPECT_TRUE(IsTraceLine(line, index)) << line;
    ++index;
    begin = end + 1;
  }
  EXPECT_EQ(index, trace.size());
  EXPECT_THAT(text, HasSubstr(" StackTraceTestCaptureOwn\n"));
  EXPECT_THAT(log_.texts(LS_WARNING), IsEmpty());
}

TEST(StackTraceToStringTest, FormatsFieldsAndOmitsMissingSymbol) {
  const std::vector<StackTraceElement> trace = {
      {"/system/lib64/libc.so", 0x1a2b, "abort"},
      {"/data/app/libnorvane-rtc.so", 0xdeadbeef, nullptr},
  };
  EXPECT_EQ(StackTraceToString(trace),
            "#00 pc 00001a2b /system/lib64/libc.so abort\n"
            "#01 pc deadbeef /data/app/libnorvane-rtc.so\n");
  EXPECT_EQ(StackTraceToString({}), "");
}

TEST_F(StackTraceTest, OwnThreadDeeperThanLimitIsTruncatedWithWarning) {
  std::vector<StackTraceElement> trace;
  const std::function<void()> leaf = [&trace] { trace = GetStackTrace(); };
  StackTraceTestRecurse(kMaxStackTraceDepth + 50, &leaf);
  EXPECT_EQ(trace.size(), static_cast<size_t>(kMaxStackTraceDepth));
  EXPECT_THAT(trace, HasSymbol("StackTraceTestRecurse"));
  const std::vector<std::string> warnings = log_.texts(LS_WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], EndsWith("): Stack trace was truncated\n"));
}

TEST_F(StackTraceTest, ShallowOwnStackIsNotTruncated) {
  std::vector<StackTraceElement> trace;
  const std::function<void()> leaf = [&trace] { trace = GetStackTrace(); };
  StackTraceTestRecurse(5, &leaf);
  EXPECT_LT(trace.size(), static_cast<size_t>(kMaxStackTraceDepth));
  EXPECT_THAT(log_.texts(LS_WARNING), IsEmpty());
}

TEST_F(StackTraceTest, OtherThreadBlockedInConditionWait) {
  ParkedThread parked;
  ASSERT_TRUE(parked.WaitUntilSleeping());
  const std::vector<StackTraceElement> trace = GetStackTrace(parked.tid());
  ASSERT_FALSE(trace.empty());
  EXPECT_THAT(trace, HasSymbol("StackTraceTestParkedThreadBody"));
  // The capture runs on the target: the requester's frames are not in it.
  EXPECT_THAT(trace, Not(HasSymbol("_ZN3rtc13GetStackTraceEi")));
  EXPECT_THAT(log_.texts(LS_ERROR), IsEmpty());
  EXPECT_THAT(log_.texts(LS_WARNING), IsEmpty());
  // The interrupted wait goes on; the destructor's release still reaches it.
}

TEST_F(StackTraceTest, OwnThreadByItsId) {
  std::vector<StackTraceElement> trace;
  const std::function<void()> leaf = [&trace] { trace = GetStackTrace(CurrentThreadId()); };
  StackTraceTestRecurse(3, &leaf);
  EXPECT_THAT(trace, HasSymbol("StackTraceTestRecurse"));
}

TEST_F(StackTraceTest, OtherThreadDeeperThanLimitIsTruncatedWithWarning) {
  ParkedThread parked(kMaxStackTraceDepth + 50);
  ASSERT_TRUE(parked.WaitUntilSleeping());
  const std::vector<StackTraceElement> trace = GetStackTrace(parked.tid());
  EXPECT_EQ(trace.size(), static_cast<size_t>(kMaxStackTraceDepth));
  EXPECT_THAT(trace, HasSymbol("StackTraceTestParkedThreadBody"));
  const std::vector<std::string> warnings = log_.texts(LS_WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], EndsWith("): Stack trace for thread " + std::to_string(parked.tid()) +
                                    " was truncated\n"));
}

TEST_F(StackTraceTest, ThreadThatHasEndedFailsToInterrupt) {
  int ended_tid = 0;
  std::thread([&ended_tid] { ended_tid = CurrentThreadId(); }).join();
  // join returns once the thread cleared its id, which can be before the
  // kernel has released the task; until then a signal still reaches it.
  const std::string task = "/proc/self/task/" + std::to_string(ended_tid);
  ASSERT_TRUE(test::WaitUntil([&] { return access(task.c_str(), F_OK) != 0; }));
  EXPECT_THAT(GetStackTrace(ended_tid), IsEmpty());
  const std::vector<std::string> errors = log_.texts(LS_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], EndsWith("): Failed to interrupt thread. tid: " + std::to_string(ended_tid) +
                                  ". errno: " + std::to_string(ESRCH) + "\n"));
}

TEST_F(StackTraceTest, NonPositiveIdFailsToInterrupt) {
  for (int tid : {0, -1, -2}) {
    EXPECT_THAT(GetStackTrace(tid), IsEmpty()) << tid;
  }
  const std::vector<std::string> errors = log_.texts(LS_ERROR);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_THAT(errors[0], EndsWith("Failed to interrupt thread. tid: 0. errno: " +
                                  std::to_string(EINVAL) + "\n"));
  EXPECT_THAT(errors[2], EndsWith("Failed to interrupt thread. tid: -2. errno: " +
                                  std::to_string(EINVAL) + "\n"));
}

TEST_F(StackTraceTest, UnresponsiveThreadFailsAfterBoundedWait) {
  stacktrace_internal::SetCaptureTimeoutMsForTesting(200);
  ParkedThread deaf(0, /*block_capture_signal=*/true);
  const int64_t start_ms = MonotonicMillis();
  EXPECT_THAT(GetStackTrace(deaf.tid()), IsEmpty());
  const int64_t elapsed_ms = MonotonicMillis() - start_ms;
  EXPECT_GE(elapsed_ms, 190);
  // Returning at all shows the wait is bounded; how late a loaded machine
  // wakes the requester is not this test's business.
  const std::vector<std::string> errors = log_.texts(LS_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], EndsWith("): Failed to wait for thread to finish stack trace. tid: " +
                                  std::to_string(deaf.tid()) + ". errno: " +
                                  std::to_string(ETIMEDOUT) + "\n"));
}

TEST_F(StackTraceTest, LateSignalOfAbandonedCaptureDoesNotAnswerAnotherCapture) {
  stacktrace_internal::SetCaptureTimeoutMsForTesting(300);
  ParkedThread first(0, /*block_capture_signal=*/true);
  ParkedThread second(0, /*block_capture_signal=*/true);
  ASSERT_THAT(GetStackTrace(first.tid()), IsEmpty());

  // While the capture of `second` waits, `first` finally takes its pending
  // signal. Its handler must not pass its own stack off as `second`'s.
  first.UnblockCaptureSignalAfter(50);
  EXPECT_THAT(GetStackTrace(second.tid()), IsEmpty());
  const std::vector<std::string> errors = log_.texts(LS_ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[1], HasSubstr("Failed to wait for thread to finish stack trace. tid: " +
                                   std::to_string(second.tid()) + "."));

  // Once it listens again, `first` answers normally.
  stacktrace_internal::SetCaptureTimeoutMsForTesting(stacktrace_internal::kDefaultCaptureTimeoutMs);
  ASSERT_TRUE(first.WaitUntilSleeping());
  EXPECT_THAT(GetStackTrace(first.tid()), HasSymbol("StackTraceTestParkedThreadBody"));
}

TEST_F(StackTraceTest, ConcurrentCapturesAreSerialisedAndAllSucceed) {
  ParkedThread parked;
  ASSERT_TRUE(parked.WaitUntilSleeping());
  std::vector<std::thread> requesters;
  std::vector<size_t> sizes(4, 0);
  for (size_t i = 0; i < sizes.size(); ++i) {
    requesters.emplace_back([&parked, &sizes, i] {
      for (int round = 0; round < 10; ++round) {
        std::vector<StackTraceElement> trace = GetStackTrace(parked.tid());
        if (trace.empty()) return;
        sizes[i] += 1;
      }
    });
  }
  for (std::thread& requester : requesters) requester.join();
  for (size_t count : sizes) EXPECT_EQ(count, 10u);
  EXPECT_THAT(log_.texts(LS_ERROR), IsEmpty());
}

}  // namespace
}  // namespace rtc
