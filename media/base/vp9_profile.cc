/*
 * Reads the VP9 profile from SDP format parameters. A missing profile-id means profile 0, the
 * numbers 0 and 2 map to the two known profiles, and anything else, unparsable text included,
 * yields nullopt. kProfile2 has the enum value 1, so the SDP number and the enum value differ and
 * must not be cast into each other.
 */
#include "media/base/vp9_profile.h"

#include "rtc_base/string_to_number.h"

namespace vrtc {

const char kVP9FmtpProfileId[] = "profile-id";

absl::optional<VP9Profile> ParseSdpForVP9Profile(const std::map<std::string, std::string>& params) {
  const auto it = params.find(kVP9FmtpProfileId);
  if (it == params.end()) return VP9Profile::kProfile0;
  const absl::optional<int> number = rtc::StringToNumber<int>(it->second);
  if (!number) return absl::nullopt;
  switch (*number) {
    case 0:
      return VP9Profile::kProfile0;
    case 2:
      return VP9Profile::kProfile2;
    default:
      return absl::nullopt;
  }
}

bool VP9IsSameProfile(const std::map<std::string, std::string>& params1,
                      const std::map<std::string, std::string>& params2) {
  const absl::optional<VP9Profile> a = ParseSdpForVP9Profile(params1);
  const absl::optional<VP9Profile> b = ParseSdpForVP9Profile(params2);
  // Unknown profiles never match, not even each other: profile-id 1 on both sides gives false.
  return a && b && *a == *b;
}

}  // namespace vrtc
