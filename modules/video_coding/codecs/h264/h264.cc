/*
 * Lists the H.264 SDP formats offered: Baseline and Constrained Baseline at level 3.1, each with
 * packetization-mode 1 and then 0. All four allow level asymmetry.
 */
#include "modules/video_coding/codecs/h264/include/h264.h"

#include <string>

#include "media/base/h264_profile_level_id.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

SdpVideoFormat CreateH264Format(H264Profile profile, H264Level level,
                                const std::string& packetization_mode) {
  const absl::optional<std::string> profile_string =
      H264ProfileLevelIdToString(H264ProfileLevelId(profile, level));
  // Aborts if the profile and level cannot be written as a profile-level-id string.
  RTC_CHECK(profile_string);
  return SdpVideoFormat("H264", {{"profile-level-id", *profile_string},
                                 {"level-asymmetry-allowed", "1"},
                                 {"packetization-mode", packetization_mode}});
}

}  // namespace

std::vector<SdpVideoFormat> SupportedH264Codecs() {
  return {CreateH264Format(H264Profile::kProfileBaseline, H264Level::kLevel3_1, "1"),
          CreateH264Format(H264Profile::kProfileBaseline, H264Level::kLevel3_1, "0"),
          CreateH264Format(H264Profile::kProfileConstrainedBaseline, H264Level::kLevel3_1, "1"),
          CreateH264Format(H264Profile::kProfileConstrainedBaseline, H264Level::kLevel3_1, "0")};
}

}  // namespace vrtc
