// The jitter buffer's playout modes (how the last 10 ms were made) and the
// operations the decision logic can choose; their values are fixed.
//
//   if (last_mode == vrtc::NetEqMode::kExpand) { ... }
//   vrtc::NetEqOperation op = vrtc::NetEqOperation::kNormal;
#ifndef MODULES_AUDIO_CODING_NETEQ_NETEQ_MODES_H_
#define MODULES_AUDIO_CODING_NETEQ_NETEQ_MODES_H_

namespace vrtc {

enum class NetEqMode : int {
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
};

enum class NetEqOperation : int {
  kUndefined = -1,
  kNormal = 0,
  kMerge = 1,
  kExpand = 2,
  kAccelerate = 3,
  kFastAccelerate = 4,
  kPreemptiveExpand = 5,
  kRfc3389Cng = 6,
  kRfc3389CngNoPacket = 7,
  kCodecInternalCng = 8,
  kDtmf = 9,
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_NETEQ_MODES_H_
