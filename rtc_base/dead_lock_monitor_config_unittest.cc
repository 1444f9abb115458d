// The global configuration switches the process dead-lock monitor.
#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "rtc_base/dead_lock_monitor.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

namespace rtc {
namespace {

// Installs a hook that answers each key from `answers` (an empty string when the key is missing)
// only while the config is built, then removes it.
std::unique_ptr<VexoGlobalConfig> BuildWith(const std::map<std::string, std::string>& answers) {
  SetConfigValueHook([answers](const std::string& key) {
    auto it = answers.find(key);
    return it == answers.end() ? std::string() : it->second;
  });
  std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
  SetConfigValueHook(nullptr);
  return config;
}

TEST(DeadLockMonitorConfigTest, ConfigurationSwitchesTheProcessMonitor) {
  // The test expects that building a config with this key set enables the process monitor.
  auto config = BuildWith({{"enable_dead_lock_monitor", "true"}});
  EXPECT_TRUE(config->EnableDeadLockMonitor);
  EXPECT_TRUE(DeadLockMonitor::GetInstance()->enabled());

  // Rebuilding without the key is expected to disable the process monitor again.
  config = BuildWith({});
  EXPECT_FALSE(DeadLockMonitor::GetInstance()->enabled());
}

}  // namespace
}  // namespace rtc
