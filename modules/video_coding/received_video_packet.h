// vrtc::ReceivedVideoPacket: one received video RTP packet as the receive
// stream hands it to the packet buffer: the RTP header fields the frame
// assembly needs, the depacketized payload (owned), the packet's video
// header and its receive information.
//
//   vrtc::RtpDepacketizer::DepacketizedPayload parsed;
//   depacketizer->ParsePayload(&parsed, rtp.payload().data(), rtp.payload().size());
//   vrtc::ParsedRtpHeader header;
//   rtp.GetHeader(&header);
//   vrtc::ReceivedVideoPacket packet(parsed.payload, parsed.payload_length, header,
//                                    parsed.video_header, ntp_time_ms, clock->NowMs());
//   packet_buffer.InsertPacket(&packet, /*origin=*/absl::nullopt, /*reset_quality=*/false);
#ifndef MODULES_VIDEO_CODING_RECEIVED_VIDEO_PACKET_H_
#define MODULES_VIDEO_CODING_RECEIVED_VIDEO_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_headers.h"
#include "api/rtp_packet_info.h"
#include "modules/rtp_rtcp/source/rtp_generic_frame_descriptor.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"

namespace vrtc {

// Where a packet's payload sits in the NAL unit (or frame) it belongs to.
enum class VideoNaluCompleteness {
  kUnset = 0,
  kComplete = 1,    // first packet of its frame and marker bit
  kStart = 2,       // first packet only
  kIncomplete = 3,  // neither
  kEnd = 4,         // marker bit only
};

// Where a packet came from when it was not received as sent.
enum class RtpPacketOriginKind { kRtx = 0, kFec = 1 };
struct RtpPacketOrigin {
  int kind = 0;  // an RtpPacketOriginKind value; other values are not counted
};

class ReceivedVideoPacket {
 public:
  // An empty record: no payload, times NACKed -1, no start code.
  ReceivedVideoPacket();
  // Copies the payload; when the packet does not start its frame the
  // playout-delay pair of the copied video header becomes (-1, -1), since
  // only a frame's first packet speaks for the frame.
  ReceivedVideoPacket(const uint8_t* payload, size_t payload_size,
                      const ParsedRtpHeader& rtp_header, const RTPVideoHeader& video_header,
                      int64_t ntp_time_ms, int64_t receive_time_ms);
  ReceivedVideoPacket(const ReceivedVideoPacket&);
  ReceivedVideoPacket(ReceivedVideoPacket&&) noexcept;
  ReceivedVideoPacket& operator=(const ReceivedVideoPacket&);
  ReceivedVideoPacket& operator=(ReceivedVideoPacket&&) noexcept;
  ~ReceivedVideoPacket();

  bool is_first_packet_in_frame() const { return video_header.is_first_packet_in_frame; }
  bool is_last_packet_in_frame() const { return video_header.is_last_packet_in_frame; }
  VideoCodecType codec() const { return video_header.codec; }
  size_t payload_size() const { return payload.size(); }

  uint32_t ssrc = 0;
  uint8_t payload_type = 0;
  uint32_t timestamp = 0;
  int64_t ntp_time_ms = 0;
  uint16_t seq_num = 0;
  // Owned; the packet buffer moves it into its slot, leaving this empty.
  std::vector<uint8_t> payload;
  bool marker_bit = false;
  // NACKs sent for this packet: 0 never, -1 when NACK is off.
  int times_nacked = -1;
  VideoNaluCompleteness completeness = VideoNaluCompleteness::kUnset;
  // The depacketized H.264/H.265 bytes of a frame's first packet need an
  // Annex B start code in front.
  bool insert_start_code = false;
  RTPVideoHeader video_header;
  absl::optional<RtpGenericFrameDescriptor> generic_descriptor;
  RtpPacketInfo packet_info;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_RECEIVED_VIDEO_PACKET_H_
