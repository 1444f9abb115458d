// The VP8 payload descriptor fields (RFC 7741) that the RTP layer carries
// per frame, and the "none" values of its optional fields.
//
//   vrtc::RTPVideoHeaderVP8 vp8;
//   vp8.InitRTPVideoHeaderVP8();
//   vp8.temporalIdx = 1;
//   vp8.layerSync = true;
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_INCLUDE_VP8_GLOBALS_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_INCLUDE_VP8_GLOBALS_H_

#include <stdint.h>

namespace vrtc {

constexpr int16_t kNoPictureId = -1;
constexpr int16_t kNoTl0PicIdx = -1;
constexpr uint8_t kNoTemporalIdx = 0xFF;
constexpr int kNoKeyIdx = -1;

struct RTPVideoHeaderVP8 {
  void InitRTPVideoHeaderVP8() {
    nonReference = false;
    pictureId = kNoPictureId;
    tl0PicIdx = kNoTl0PicIdx;
    temporalIdx = kNoTemporalIdx;
    layerSync = false;
    keyIdx = kNoKeyIdx;
    partitionId = 0;
    beginningOfPartition = false;
  }

  bool operator==(const RTPVideoHeaderVP8& o) const {
    return nonReference == o.nonReference && pictureId == o.pictureId &&
           tl0PicIdx == o.tl0PicIdx && temporalIdx == o.temporalIdx &&
           layerSync == o.layerSync && keyIdx == o.keyIdx && partitionId == o.partitionId &&
           beginningOfPartition == o.beginningOfPartition;
  }
  bool operator!=(const RTPVideoHeaderVP8& o) const { return !(*this == o); }

  bool nonReference = false;    // may be discarded without affecting later frames
  int16_t pictureId = kNoPictureId;
  int16_t tl0PicIdx = kNoTl0PicIdx;
  uint8_t temporalIdx = kNoTemporalIdx;
  bool layerSync = false;       // switch-up point to this temporal layer
  int keyIdx = kNoKeyIdx;       // 5 bits; -1 when absent
  int partitionId = 0;
  bool beginningOfPartition = false;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_INCLUDE_VP8_GLOBALS_H_
