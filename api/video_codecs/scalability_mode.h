// vrtc::ScalabilityMode: the named layer structures a video encoder can be
// asked for ("L<spatial>T<temporal>" with inter-layer prediction, "S..." as
// independent simulcast-like layers, "h" for a 1.5:1 resolution step,
// "_KEY" for prediction on key pictures only). What each means is in
// modules/video_coding/svc/scalability_modes.h.
//
//   vrtc::VideoCodec codec;
//   codec.scalability_mode = vrtc::ScalabilityMode::kL1T3;
#ifndef API_VIDEO_CODECS_SCALABILITY_MODE_H_
#define API_VIDEO_CODECS_SCALABILITY_MODE_H_

#include <stdint.h>

namespace vrtc {

enum class ScalabilityMode : uint8_t {
  kL1T1,
  kL1T2,
  kL1T3,
  kL2T1,
  kL2T1h,
  kL2T1_KEY,
  kL2T2,
  kL2T2h,
  kL2T2_KEY,
  kL2T2_KEY_SHIFT,
  kL2T3,
  kL2T3h,
  kL2T3_KEY,
  kL3T1,
  kL3T1h,
  kL3T1_KEY,
  kL3T2,
  kL3T2h,
  kL3T2_KEY,
  kL3T3,
  kL3T3h,
  kL3T3_KEY,
  kS2T1,
  kS2T1h,
  kS2T2,
  kS2T2h,
  kS2T3,
  kS2T3h,
  kS3T1,
  kS3T1h,
  kS3T2,
  kS3T2h,
  kS3T3,
  kS3T3h,
};

constexpr int kNumScalabilityModes = static_cast<int>(ScalabilityMode::kS3T3h) + 1;

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_SCALABILITY_MODE_H_
