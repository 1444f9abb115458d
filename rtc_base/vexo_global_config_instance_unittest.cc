// The process-wide instance: built once, by the first of several concurrent
// callers. Kept in its own binary because the instance outlives every test.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

namespace {

TEST(VexoGlobalConfigInstanceTest, ConcurrentFirstCallsBuildOneInstance) {
  std::atomic<int> hook_calls{0};
  SetConfigValueHook([&hook_calls](const std::string& key) {
    hook_calls.fetch_add(1);
    // Widen the window in which the other threads arrive mid-construction.
    std::this_thread::yield();
    if (key == "opus_dtx_interval") return std::string("4294967301");  // 2^32 + 5
    if (key == "dscp_config_str") return std::string("true,46");
    return std::string();
  });

  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<VexoGlobalConfig*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = VexoGlobalConfig::GetInstance();
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();

  ASSERT_NE(seen[0], nullptr);
  for (VexoGlobalConfig* instance : seen) EXPECT_EQ(instance, seen[0]);
  EXPECT_EQ(hook_calls.load(), 390);
  EXPECT_EQ(VexoGlobalConfig::GetInstance(), seen[0]);
  EXPECT_EQ(hook_calls.load(), 390);
  EXPECT_EQ(seen[0]->DscpDefault, 46);
  // The 64-bit field keeps the whole value; the 32-bit accessor its low half.
  EXPECT_EQ(seen[0]->OpusDtxInterval, 4294967301);
  EXPECT_EQ(GetOpusDtxInterval(), 5);
  SetConfigValueHook(nullptr);
}

TEST(VexoGlobalConfigInstanceDeathTest, HookAskingForTheInstanceStopsTheProgram) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  EXPECT_DEATH(
      {
        SetConfigValueHook([](const std::string&) {
          VexoGlobalConfig::GetInstance();
          return std::string();
        });
        VexoGlobalConfig::GetInstance();
      },
      "being built");
}

}  // namespace
