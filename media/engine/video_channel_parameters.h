// The parameter records a video media channel hands to its send and receive
// stream holders: one negotiated codec with its FEC and RTX companions
// (CodecSettings), and what a new set of send or receive parameters changes
// (SendParameterChanges, RecvParameterChanges; an empty field = unchanged).
//
//   rtcmedia::CodecSettings settings;
//   settings.codec = rtcmedia::VideoCodec(96, "VP8");
//   settings.rtx_payload_type = 97;
//   rtcmedia::SendParameterChanges changes;
//   changes.send_codec = settings;
//   changes.max_bandwidth_bps = 2000000;
#ifndef MEDIA_ENGINE_VIDEO_CHANNEL_PARAMETERS_H_
#define MEDIA_ENGINE_VIDEO_CHANNEL_PARAMETERS_H_

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_parameters.h"
#include "call/rtp_config.h"
#include "media/base/codec.h"
#include "modules/rtp_rtcp/include/rtcp_packet_types.h"

namespace rtcmedia {

struct CodecSettings {
  bool operator==(const CodecSettings& o) const {
    return codec == o.codec && ulpfec == o.ulpfec &&
           flexfec_payload_type == o.flexfec_payload_type &&
           rsfec_payload_type == o.rsfec_payload_type &&
           rqfec_payload_type == o.rqfec_payload_type && rtx_payload_type == o.rtx_payload_type;
  }
  bool operator!=(const CodecSettings& o) const { return !(*this == o); }

  VideoCodec codec;
  vrtc::UlpfecConfig ulpfec;
  // -1 = none for each.
  int flexfec_payload_type = -1;
  int rsfec_payload_type = -1;
  int rqfec_payload_type = -1;
  int rtx_payload_type = -1;
};

struct SendParameterChanges {
  absl::optional<CodecSettings> send_codec;
  absl::optional<std::vector<CodecSettings>> negotiated_codecs;
  absl::optional<std::vector<vrtc::RtpExtension>> rtp_header_extensions;
  absl::optional<std::string> mid;
  absl::optional<bool> extmap_allow_mixed;
  absl::optional<int> max_bandwidth_bps;
  absl::optional<bool> conference_mode;
  absl::optional<vrtc::RtcpMode> rtcp_mode;
};

struct RecvParameterChanges {
  absl::optional<std::vector<CodecSettings>> codec_settings;
  absl::optional<std::vector<vrtc::RtpExtension>> rtp_header_extensions;
  absl::optional<int> flexfec_payload_type;
  absl::optional<int> rsfec_payload_type;
  absl::optional<int> rqfec_payload_type;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VIDEO_CHANNEL_PARAMETERS_H_
