// The generic video payload format: an optional 1-byte header (key frame,
// first packet, extended header) with an optional 2-byte frame id, then the
// frame's bytes split evenly over the packets. Without a codec type there is
// no header at all ("raw" mode).
//
//   vrtc::RtpPacketizerGeneric packetizer(frame, limits, video_header);
//   vrtc::RtpDepacketizerGeneric depacketizer(/*generic_header_enabled=*/true);
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VIDEO_GENERIC_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VIDEO_GENERIC_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/span.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"

namespace vrtc {

namespace RtpFormatVideoGeneric {
constexpr uint8_t kKeyFrameBit = 0x01;
constexpr uint8_t kFirstPacketBit = 0x02;
// The 15-bit frame id follows the first byte.
constexpr uint8_t kExtendedHeaderBit = 0x04;
constexpr int kGenericHeaderLength = 1;
constexpr int kExtendedHeaderLength = 2;
}  // namespace RtpFormatVideoGeneric

class RtpPacketizerGeneric : public RtpPacketizer {
 public:
  // With the generic header built from `rtp_video_header`.
  RtpPacketizerGeneric(absl::Span<const uint8_t> payload, PayloadLimits limits,
                       const RTPVideoHeader& rtp_video_header);
  // Raw mode: no header; the limits apply as given.
  RtpPacketizerGeneric(absl::Span<const uint8_t> payload, PayloadLimits limits);
  RtpPacketizerGeneric(const RtpPacketizerGeneric&) = delete;
  RtpPacketizerGeneric& operator=(const RtpPacketizerGeneric&) = delete;

  size_t RemainingPackets() const override;
  bool FillNextPacket(RtpPacketToSend* packet) override;

 private:
  void BuildHeader(const RTPVideoHeader& rtp_video_header);

  uint8_t header_[3] = {};
  size_t header_size_ = 0;
  absl::Span<const uint8_t> remaining_payload_;
  std::vector<int> payload_sizes_;
  size_t current_packet_ = 0;
};

class RtpDepacketizerGeneric : public RtpDepacketizer {
 public:
  explicit RtpDepacketizerGeneric(bool generic_header_enabled)
      : generic_header_enabled_(generic_header_enabled) {}

  bool ParsePayload(DepacketizedPayload* parsed_payload, const uint8_t* payload_data,
                    size_t payload_data_length) override;

 private:
  const bool generic_header_enabled_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VIDEO_GENERIC_H_
