// test::MapFieldTrials: field trials from a fixed table, for the video
// coding tests that need trial texts the process-wide store cannot give.
//
//   const test::MapFieldTrials trials({{"VRTC-StableTargetRate", "enabled:true"}});
//   vrtc::SimulcastRateAllocator allocator(codec, &trials);
#ifndef MODULES_VIDEO_CODING_TEST_MAP_FIELD_TRIALS_H_
#define MODULES_VIDEO_CODING_TEST_MAP_FIELD_TRIALS_H_

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "absl/strings/string_view.h"
#include "api/transport/vrtc_key_value_config.h"

namespace test {

class MapFieldTrials : public vrtc::VrtcKeyValueConfig {
 public:
  MapFieldTrials(std::initializer_list<std::pair<const std::string, std::string>> values)
      : values_(values) {}

  std::string Lookup(absl::string_view key) const override {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? "" : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_MAP_FIELD_TRIALS_H_
