// The VP9 "profile-id" format parameter: profile 0 (also when the parameter
// is absent) and profile 2 are known; any other value names no profile.
//
//   std::map<std::string, std::string> a = {{"profile-id", "2"}};
//   vrtc::ParseSdpForVP9Profile(a);     // vrtc::VP9Profile::kProfile2
//   vrtc::VP9IsSameProfile(a, {});      // false: {} is profile 0
#ifndef MEDIA_BASE_VP9_PROFILE_H_
#define MEDIA_BASE_VP9_PROFILE_H_

#include <map>
#include <string>

#include "absl/types/optional.h"

namespace vrtc {

enum class VP9Profile {
  kProfile0 = 0,
  kProfile2 = 1,
};

extern const char kVP9FmtpProfileId[];  // "profile-id"

absl::optional<VP9Profile> ParseSdpForVP9Profile(const std::map<std::string, std::string>& params);

// Both parse and are equal.
bool VP9IsSameProfile(const std::map<std::string, std::string>& params1,
                      const std::map<std::string, std::string>& params2);

}  // namespace vrtc

#endif  // MEDIA_BASE_VP9_PROFILE_H_
