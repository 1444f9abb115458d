// The VP8 payload format (RFC 7741): a 1- to 6-byte payload descriptor
// (picture id, TL0 picture index, temporal layer, key index) in front of each
// slice of the frame.
//
//   vrtc::RtpPacketizerVp8 packetizer(frame, limits, vp8_header);
//   vrtc::RtpDepacketizerVp8 depacketizer;
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/video_coding/codecs/vp8/include/vp8_globals.h"

namespace vrtc {

class RtpPacketizerVp8 : public RtpPacketizer {
 public:
  RtpPacketizerVp8(absl::Span<const uint8_t> payload, PayloadLimits limits,
                   const RTPVideoHeaderVP8& hdr_info);
  RtpPacketizerVp8(const RtpPacketizerVp8&) = delete;
  RtpPacketizerVp8& operator=(const RtpPacketizerVp8&) = delete;

  size_t RemainingPackets() const override;
  bool FillNextPacket(RtpPacketToSend* packet) override;

  static constexpr size_t kMaxDescriptorSize = 6;

 private:
  using RawHeader = absl::InlinedVector<uint8_t, kMaxDescriptorSize>;
  static RawHeader BuildHeader(const RTPVideoHeaderVP8& header);

  RawHeader hdr_;
  absl::Span<const uint8_t> remaining_payload_;
  std::vector<int> payload_sizes_;
  size_t current_packet_ = 0;
};

class RtpDepacketizerVp8 : public RtpDepacketizer {
 public:
  bool ParsePayload(DepacketizedPayload* parsed_payload, const uint8_t* payload_data,
                    size_t payload_data_length) override;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
