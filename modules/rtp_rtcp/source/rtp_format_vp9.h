// The VP9 payload format: a payload descriptor (picture id, layer indices,
// flexible-mode references) in front of each slice of a layer frame, and the
// scalability structure (per-layer resolutions, group of frames) on the first
// packet when the encoder provides one.
//
//   vrtc::RtpPacketizerVp9 packetizer(frame, limits, vp9_header);
//   vrtc::RtpDepacketizerVp9 depacketizer;
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP9_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP9_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/span.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/video_coding/codecs/vp9/include/vp9_globals.h"

namespace vrtc {

class RtpPacketizerVp9 : public RtpPacketizer {
 public:
  // The whole record is copied: the packetizer does not refer to `hdr`.
  RtpPacketizerVp9(absl::Span<const uint8_t> payload, PayloadLimits limits,
                   const RTPVideoHeaderVP9& hdr);
  RtpPacketizerVp9(const RtpPacketizerVp9&) = delete;
  RtpPacketizerVp9& operator=(const RtpPacketizerVp9&) = delete;

  size_t RemainingPackets() const override;
  // False also when the descriptor cannot be written from the record.
  bool FillNextPacket(RtpPacketToSend* packet) override;

 private:
  // Writes the descriptor of one packet into `buffer`, which holds exactly
  // its bytes.
  bool WriteHeader(bool layer_begin, bool layer_end, absl::Span<uint8_t> buffer) const;

  const RTPVideoHeaderVP9 hdr_;
  const size_t header_size_;
  const size_t first_packet_extra_header_size_;  // the scalability structure
  absl::Span<const uint8_t> remaining_payload_;
  std::vector<int> payload_sizes_;
  size_t current_packet_ = 0;
};

class RtpDepacketizerVp9 : public RtpDepacketizer {
 public:
  bool ParsePayload(DepacketizedPayload* parsed_payload, const uint8_t* payload_data,
                    size_t payload_data_length) override;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP9_H_
