// vrtc::ovelo::NoiseLevelEstimator: the noise floor of the capture signal in
// dBFS, the smallest frame energy over periods of 500 frames (5 s). Within a
// period the estimate may only fall; at the end of a period it rises halfway
// towards the period's minimum, or falls to it at once. Muted frames (below
// about -84 dBFS) are ignored, so a muted microphone does not pull the floor
// to silence.
//
//   std::unique_ptr<vrtc::ovelo::NoiseLevelEstimator> noise =
//       vrtc::ovelo::CreateNoiseFloorEstimator();
//   float noise_dbfs = noise->Analyze(frame_view);   // every 10 ms
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_NOISE_FLOOR_ESTIMATOR_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_NOISE_FLOOR_ESTIMATOR_H_

#include <memory>

#include "modules/audio_processing/include/audio_frame_view.h"

namespace vrtc {
namespace ovelo {

class NoiseLevelEstimator {
 public:
  virtual ~NoiseLevelEstimator() = default;
  // One 10 ms frame; the rate follows from its length.
  virtual float Analyze(AudioFrameView<const float> frame) = 0;
};

std::unique_ptr<NoiseLevelEstimator> CreateNoiseFloorEstimator();

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_NOISE_FLOOR_ESTIMATOR_H_
