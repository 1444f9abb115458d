// vrtc::CpuSpeedExperiment: libvpx CPU-usage values by frame size, read from
// the trial "VRTC-VP8-CpuSpeed-Arm" as "Enabled-pixels1,speed1,pixels2,
// speed2,pixels3,speed3" (sizes rising, speeds falling, speeds -16..-1).
//
//   absl::optional<std::vector<vrtc::CpuSpeedExperiment::Config>> configs =
//       vrtc::CpuSpeedExperiment::GetConfigs(&trials);   // null: process trials
//   if (configs) speed = vrtc::CpuSpeedExperiment::GetValue(640 * 360, *configs);
#ifndef RTC_BASE_EXPERIMENTS_CPU_SPEED_EXPERIMENT_H_
#define RTC_BASE_EXPERIMENTS_CPU_SPEED_EXPERIMENT_H_

#include <vector>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"

namespace vrtc {

class CpuSpeedExperiment {
 public:
  struct Config {
    bool operator==(const Config& o) const {
      return pixels == o.pixels && cpu_speed == o.cpu_speed;
    }
    int pixels;     // up to and including this frame area
    int cpu_speed;  // libvpx CPU usage
  };

  // Three entries, or none when the trial is off or its value is refused
  // (with a warning).
  static absl::optional<std::vector<Config>> GetConfigs(
      const VrtcKeyValueConfig* key_value_config = nullptr);

  // The speed of the first entry covering `pixels`; -16 (fastest) beyond all.
  static int GetValue(int pixels, const std::vector<Config>& configs);
};

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_CPU_SPEED_EXPERIMENT_H_
