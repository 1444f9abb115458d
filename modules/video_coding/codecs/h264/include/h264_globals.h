// The H.264 fields the RTP layer carries per packet (RFC 6184): how the
// packet was built and which NAL units it holds.
//
//   vrtc::RTPVideoHeaderH264 h264;
//   h264.packetization_mode = vrtc::H264PacketizationMode::NonInterleaved;
//   h264.nalus[h264.nalus_length++] = {vrtc::kH264NaluIdr, -1, 0};
#ifndef MODULES_VIDEO_CODING_CODECS_H264_INCLUDE_H264_GLOBALS_H_
#define MODULES_VIDEO_CODING_CODECS_H264_INCLUDE_H264_GLOBALS_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

// The values are NOT those of the SDP "packetization-mode" parameter:
// NonInterleaved (0 here) is SDP packetization-mode=1 (single NAL units,
// STAP-A and FU-A), SingleNalUnit (1 here) is SDP packetization-mode=0. Map
// them explicitly wherever SDP text is read or written.
enum class H264PacketizationMode {
  NonInterleaved = 0,
  SingleNalUnit = 1,
};

enum H264PacketizationTypes {
  kH264SingleNalu,  // a whole NAL unit
  kH264StapA,       // several NAL units aggregated
  kH264FuA,         // a fragment of one NAL unit
};

constexpr uint8_t kH264NaluIdr = 5;

struct NaluInfo {
  uint8_t type = 0;
  int sps_id = -1;
  int pps_id = -1;
  bool operator==(const NaluInfo& o) const {
    return type == o.type && sps_id == o.sps_id && pps_id == o.pps_id;
  }
};

constexpr size_t kMaxNalusPerPacket = 10;

struct RTPVideoHeaderH264 {
  uint8_t nalu_type = 0;  // of a single NAL unit, or of the first in a STAP-A
  H264PacketizationTypes packetization_type = kH264SingleNalu;
  NaluInfo nalus[kMaxNalusPerPacket];
  size_t nalus_length = 0;
  H264PacketizationMode packetization_mode = H264PacketizationMode::NonInterleaved;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_INCLUDE_H264_GLOBALS_H_
