// test::MapKeyValueConfig: a field-trial view with fixed answers, for tests
// that need trial texts the process-wide store cannot give (it only ever
// answers "Enabled" or "Disabled"). Unknown keys answer "".
//
//   test::MapKeyValueConfig trials({{"VRTC-StableTargetRate", "enabled:true"}});
//   vrtc::SimulcastRateAllocator allocator(codec, &trials);
//   trials.Set("VRTC-Other", "Enabled");
#ifndef TEST_MAP_KEY_VALUE_CONFIG_H_
#define TEST_MAP_KEY_VALUE_CONFIG_H_

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "absl/strings/string_view.h"
#include "api/transport/vrtc_key_value_config.h"

namespace test {

class MapKeyValueConfig : public vrtc::VrtcKeyValueConfig {
 public:
  MapKeyValueConfig() = default;
  MapKeyValueConfig(std::initializer_list<std::pair<const std::string, std::string>> values)
      : values_(values) {}
  explicit MapKeyValueConfig(std::map<std::string, std::string> values) : values_(std::move(values)) {}

  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  std::string Lookup(absl::string_view key) const override {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? "" : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace test

#endif  // TEST_MAP_KEY_VALUE_CONFIG_H_
