// The jitter buffer's two shared enumerations: the operation its controller
// chooses for one 10 ms pull, and the mode that records what produced the
// last output.
//
//   vrtc::ovelo::Operation operation = vrtc::ovelo::Operation::kExpand;
//   vrtc::ovelo::Mode last_mode = vrtc::ovelo::Mode::kExpand;
//   if (last_mode == vrtc::ovelo::Mode::kRfc3389Cng) { /* cross-fade noise */ }
//
// The values are fixed: statistics and logs carry them as numbers.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NETEQ_MODES_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NETEQ_MODES_H_

namespace vrtc {
namespace ovelo {

enum class Operation {
  kNormal = 0,
  kMerge = 1,
  kExpand = 2,
  kAccelerate = 3,
  kFastAccelerate = 4,  // only when fast accelerate is configured
  kPreemptiveExpand = 5,
  kRfc3389Cng = 6,
  kRfc3389CngNoPacket = 7,
  kCodecInternalCng = 8,
  kDtmf = 9,
  kUndefined = 10,  // a new codec still awaits its first packet
};

enum class Mode {
  kNormal = 0,
  kExpand = 1,
  kMerge = 2,
  kAccelerateSuccess = 3,
  kAccelerateLowEnergy = 4,
  kAccelerateFail = 5,
  kPreemptiveExpandSuccess = 6,
  kPreemptiveExpandLowEnergy = 7,
  kPreemptiveExpandFail = 8,
  kRfc3389Cng = 9,
  kCodecInternalCng = 10,
  kCodecPlc = 11,
  kDtmf = 12,
  kError = 13,
  kUndefined = 14,
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_NETEQ_MODES_H_
