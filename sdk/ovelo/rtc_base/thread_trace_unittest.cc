// The trace hooks around dispatches and blocking calls. In an executable of
// its own: each call site caches its category flag on first use, so the
// tracer must be in place before any message thread runs.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/event_tracer.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace ovelo {
namespace {

const unsigned char kEnabled = 1;
vrtc::ovelo::Mutex g_mutex;
std::vector<std::string>* g_events = new std::vector<std::string>;

const unsigned char* GetCategoryEnabled(const char* name) {
  static const unsigned char kDisabled = 0;
  return std::string(name) == "vrtc" ? &kEnabled : &kDisabled;
}

void AddTraceEvent(char phase, const unsigned char* /*category_enabled*/, const char* name,
                   unsigned long long /*id*/, int /*num_args*/, const char** /*arg_names*/,
                   const unsigned char* /*arg_types*/, const unsigned long long* /*arg_values*/,
                   unsigned char /*flags*/) {
  vrtc::ovelo::MutexLock lock(&g_mutex);
  g_events->push_back(std::string(1, phase) + " " + name);
}

TEST(OveloThreadTraceTest, DispatchAndBlockingCallAreBracketed) {
  vrtc::SetupEventTracer(&GetCategoryEnabled, &AddTraceEvent);
  auto thread = Thread::Create();
  ASSERT_TRUE(thread->Start());
  thread->BlockingCall([] {});
  thread->Stop();
  vrtc::SetupEventTracer(nullptr, nullptr);
  vrtc::ovelo::MutexLock lock(&g_mutex);
  EXPECT_EQ(*g_events, (std::vector<std::string>{"B Thread::BlockingCall", "B Thread::Dispatch",
                                                 "E Thread::Dispatch", "E Thread::BlockingCall"}));
}

}  // namespace
}  // namespace ovelo
}  // namespace rtc
