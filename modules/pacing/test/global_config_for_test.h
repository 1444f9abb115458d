// A global configuration for pacer tests, built with chosen answers for some
// keys (the rest keep their defaults) and without touching the process's
// instance.
//
//   auto config = vrtc::pacing_test::GlobalConfigWith({{"pacing_rtp_packet", "false"}});
//   vrtc::PacingController pacer(&clock, &sender, nullptr, nullptr, config.get());
#ifndef MODULES_PACING_TEST_GLOBAL_CONFIG_FOR_TEST_H_
#define MODULES_PACING_TEST_GLOBAL_CONFIG_FOR_TEST_H_

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "api/transport/vrtc_key_value_config.h"
#include "test/map_key_value_config.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace pacing_test {

inline std::unique_ptr<VexoGlobalConfig> GlobalConfigWith(
    const std::map<std::string, std::string>& answers) {
  SetConfigValueHook([answers](const std::string& key) -> std::string {
    auto it = answers.find(key);
    return it == answers.end() ? "" : it->second;
  });
  std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
  SetConfigValueHook(ConfigValueHook());
  return config;
}

// A field-trial view with fixed answers.
using FixedTrials = ::test::MapKeyValueConfig;

}  // namespace pacing_test
}  // namespace vrtc

#endif  // MODULES_PACING_TEST_GLOBAL_CONFIG_FOR_TEST_H_
