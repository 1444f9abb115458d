// The H.265 fields the RTP layer carries per packet: how the packet was
// built (single NAL unit, aggregation or fragmentation) and its NAL units.
//
//   vrtc::RTPVideoHeaderH265 h265;
//   h265.packetization_type = vrtc::kH265FU;
#ifndef MODULES_VIDEO_CODING_CODECS_H265_INCLUDE_H265_GLOBALS_H_
#define MODULES_VIDEO_CODING_CODECS_H265_INCLUDE_H265_GLOBALS_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/video_coding/codecs/h264/include/h264_globals.h"  // kMaxNalusPerPacket

namespace vrtc {

// Like H264PacketizationMode: NonInterleaved sends single NAL units and
// fragmentation units, SingleNalUnit only single NAL units.
enum class H265PacketizationMode {
  NonInterleaved = 0,
  SingleNalUnit = 1,
};

enum H265PacketizationTypes {
  kH265SingleNalu = 0,
  kH265AP = 1,
  kH265FU = 2,
};

struct H265NaluInfo {
  uint8_t type = 0;
  int vps_id = -1;
  int sps_id = -1;
  int pps_id = -1;
};

struct RTPVideoHeaderH265 {
  uint8_t nalu_type = 0;
  H265PacketizationTypes packetization_type = kH265SingleNalu;
  H265NaluInfo nalus[kMaxNalusPerPacket];
  size_t nalus_length = 0;
  H265PacketizationMode packetization_mode = H265PacketizationMode::NonInterleaved;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H265_INCLUDE_H265_GLOBALS_H_
