/*
 * Fills the subtractor options from the config; only the hangover depends on the config and a
 * field trial.
 */
#include "modules/audio_processing/aec3/echo_subtractor_options.h"

#include <algorithm>

#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {

EchoSubtractorOptions EngineEchoSubtractorOptions(const EchoCanceller3Config& config) {
  EchoSubtractorOptions options;
  // A negative configured hangover becomes 0: -5 gives 0, 8 stays 8.
  options.coarse_reset_hangover_blocks =
      field_trial::IsEnabled("VRTC-Aec3CoarseFilterResetHangoverKillSwitch")
          ? 0
          : std::max(config.filter.coarse_reset_hangover_blocks, 0);
  options.coarse_copy_limit = FilterCopyLimit::kCurrentPartitions;
  return options;
}

}  // namespace ovelo
}  // namespace vrtc
