// The H.264 parameter sets an SDP offer carries out of band
// ("sprop-parameter-sets=<Base64 SPS>,<Base64 PPS>"), decoded so the receive
// side can put them in front of the first IDR frame.
//
//   vrtc::H264SpropParameterSets sprop;
//   if (sprop.Decode(fmtp_value)) tracker.InsertOutOfBandSpsPps(sprop.sps_bytes, sprop.pps_bytes);
#ifndef COMMON_VIDEO_H264_H264_SPROP_PARAMETER_SETS_H_
#define COMMON_VIDEO_H264_H264_SPROP_PARAMETER_SETS_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace vrtc {

class H264SpropParameterSets {
 public:
  // True when the text is two canonical Base64 parts split by one comma;
  // then each byte vector holds one NAL unit (header byte included).
  bool Decode(const std::string& sprop);

  std::vector<uint8_t> sps_bytes;
  std::vector<uint8_t> pps_bytes;
};

}  // namespace vrtc

#endif  // COMMON_VIDEO_H264_H264_SPROP_PARAMETER_SETS_H_
