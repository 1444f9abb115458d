// Video payload formats: a packetizer turns one encoded frame into the
// payloads of a run of RTP packets, a depacketizer turns one received RTP
// payload back into codec bytes plus the frame's RTPVideoHeader.
//
//   RtpPacketizer::PayloadLimits limits;
//   limits.max_payload_len = 1200;
//   std::unique_ptr<vrtc::RtpPacketizer> packetizer = vrtc::RtpPacketizer::CreateForCodec(
//       vrtc::kVideoCodecVP8, frame, limits, video_header, /*fragmentation=*/nullptr);
//   while (packetizer->RemainingPackets() > 0) {
//     auto packet = std::make_unique<vrtc::RtpPacketToSend>(&extensions);
//     if (!packetizer->FillNextPacket(packet.get())) break;
//     ...
//   }
//
//   std::unique_ptr<vrtc::RtpDepacketizer> depacketizer =
//       vrtc::CreateVideoRtpDepacketizer(vrtc::kVideoCodecH264);
//   vrtc::RtpDepacketizer::DepacketizedPayload parsed;
//   if (!depacketizer->ParsePayload(&parsed, payload, payload_size)) return;  // dropped
//
// A packetizer plans every packet in its constructor and serves one frame; it
// keeps views into the frame, which must outlive it. The bytes a depacketizer
// hands out point into the caller's payload or into a buffer of the
// depacketizer that stays valid until its next call.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/video/rtp_fragmentation_header.h"
#include "api/video/video_codec_type.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"

namespace vrtc {

class RtpPacketToSend;

class RtpPacketizer {
 public:
  // Payload bytes per packet: payload header plus codec data.
  struct PayloadLimits {
    int max_payload_len = 1200;  // of a middle packet
    int first_packet_reduction_len = 0;
    int last_packet_reduction_len = 0;
    // For a packet that is both first and last.
    int single_packet_reduction_len = 0;
  };

  // No codec type: the generic format without a payload header. A codec
  // record of another kind than `type` names, or a missing `fragmentation`
  // for H.264 and H.265, is a fatal error.
  static std::unique_ptr<RtpPacketizer> CreateForCodec(
      absl::optional<VideoCodecType> type, absl::Span<const uint8_t> payload,
      PayloadLimits limits, const RTPVideoHeader& rtp_video_header,
      const RTPFragmentationHeader* fragmentation);

  virtual ~RtpPacketizer() = default;

  // Packets not yet produced.
  virtual size_t RemainingPackets() const = 0;

  // Writes the next payload into `packet` (allocating exactly what it
  // writes) and sets its marker bit; false when nothing is left.
  virtual bool FillNextPacket(RtpPacketToSend* packet) = 0;

  // Sizes of the packets `payload_len` bytes split into under `limits`, as
  // even as the limits allow; empty when they cannot be split (no room in
  // the first or last packet, fewer bytes than the packets the limits force,
  // or no bytes at all).
  static std::vector<int> SplitPayloadEvenly(int payload_len, const PayloadLimits& limits);
};

class RtpDepacketizer {
 public:
  struct DepacketizedPayload {
    RTPVideoHeader video_header;
    // The codec bytes for the frame assembler: into the caller's payload or
    // a buffer of the depacketizer, valid until its next call.
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
  };

  virtual ~RtpDepacketizer() = default;

  // False for a malformed payload, which the caller drops.
  virtual bool ParsePayload(DepacketizedPayload* parsed_payload, const uint8_t* payload_data,
                            size_t payload_data_length) = 0;
};

// No codec type: the generic format without a payload header; generic,
// multiplex and unknown types: the generic format with its header.
std::unique_ptr<RtpDepacketizer> CreateVideoRtpDepacketizer(absl::optional<VideoCodecType> type);

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
