// vrtc::VrtcKeyValueConfig: where components read named settings (field
// trials) from, so tests and embedders can hand in their own source.
//
//   void Configure(const vrtc::VrtcKeyValueConfig& config) {
//     if (config.Lookup("VRTC-RttMult") == "Enabled") ...
//   }
#ifndef API_TRANSPORT_VRTC_KEY_VALUE_CONFIG_H_
#define API_TRANSPORT_VRTC_KEY_VALUE_CONFIG_H_

#include <string>

#include "absl/strings/string_view.h"

namespace vrtc {

class VrtcKeyValueConfig {
 public:
  virtual ~VrtcKeyValueConfig() = default;
  // The value of `key`, or "" when it has none.
  virtual std::string Lookup(absl::string_view key) const = 0;
};

}  // namespace vrtc

#endif  // API_TRANSPORT_VRTC_KEY_VALUE_CONFIG_H_
