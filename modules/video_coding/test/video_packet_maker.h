// Received video packet records for tests, benchmarks and fuzz targets of
// the video receive path, without going through RTP parsing.
//
//   vrtc::ReceivedVideoPacket packet = test::MakeVideoPacket(
//       /*seq_num=*/7, /*timestamp=*/3000, /*first=*/true, /*last=*/true, vrtc::kVideoCodecH264);
//   test::AddH264Nalus(&packet, {7, 8, 5});  // SPS, PPS, IDR
#ifndef MODULES_VIDEO_CODING_TEST_VIDEO_PACKET_MAKER_H_
#define MODULES_VIDEO_CODING_TEST_VIDEO_PACKET_MAKER_H_

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "modules/video_coding/received_video_packet.h"

namespace test {

// Defaults build a one-packet VP8 delta frame of 10 bytes; the five-argument MakeVideoPacket
// overrides only some fields and keeps times_nacked and receive_time_ms at 0.
struct VideoPacketSpec {
  uint16_t seq_num = 0;
  uint32_t timestamp = 0;
  bool first = false;
  bool last = false;
  vrtc::VideoCodecType codec = vrtc::kVideoCodecVP8;
  vrtc::VideoFrameType frame_type = vrtc::VideoFrameType::kVideoFrameDelta;
  size_t payload_size = 10;
  uint8_t payload_fill = 0;
  int times_nacked = 0;
  int64_t receive_time_ms = 0;
};

// Declared ahead so the convenience overload below can call it.
inline vrtc::ReceivedVideoPacket MakeVideoPacket(const VideoPacketSpec& spec);

// Fills the payload with the low byte of the sequence number, so packets of one frame carry
// different bytes; for example seq_num 300 gives 10 bytes of value 44.
inline vrtc::ReceivedVideoPacket MakeVideoPacket(
    uint16_t seq_num, uint32_t timestamp, bool first, bool last,
    vrtc::VideoCodecType codec = vrtc::kVideoCodecVP8,
    vrtc::VideoFrameType frame_type = vrtc::VideoFrameType::kVideoFrameDelta,
    size_t payload_size = 10) {
  VideoPacketSpec spec;
  spec.seq_num = seq_num;
  spec.timestamp = timestamp;
  spec.first = first;
  spec.last = last;
  spec.codec = codec;
  spec.frame_type = frame_type;
  spec.payload_size = payload_size;
  spec.payload_fill = static_cast<uint8_t>(seq_num);
  return MakeVideoPacket(spec);
}

// The RTP header gets a fixed SSRC and payload type, and its marker bit mirrors `last`.
inline vrtc::ReceivedVideoPacket MakeVideoPacket(const VideoPacketSpec& spec) {
  vrtc::ParsedRtpHeader rtp;
  rtp.sequence_number = spec.seq_num;
  rtp.timestamp = spec.timestamp;
  rtp.marker_bit = spec.last;
  rtp.ssrc = 1234;
  rtp.payload_type = 96;
  vrtc::RTPVideoHeader header;
  header.codec = spec.codec;
  header.frame_type = spec.frame_type;
  header.is_first_packet_in_frame = spec.first;
  header.is_last_packet_in_frame = spec.last;
  // Only H.264 and H.265 get a codec header, and it starts empty; AddH264Nalus and AddH265Nalus
  // need it, and every other codec keeps the default alternative.
  if (spec.codec == vrtc::kVideoCodecH264) header.video_type_header.emplace<vrtc::RTPVideoHeaderH264>();
  if (spec.codec == vrtc::kVideoCodecH265) header.video_type_header.emplace<vrtc::RTPVideoHeaderH265>();
  const std::vector<uint8_t> payload(spec.payload_size, spec.payload_fill);
  vrtc::ReceivedVideoPacket packet(payload.data(), payload.size(), rtp, header,
                                   /*ntp_time_ms=*/0, spec.receive_time_ms);
  packet.times_nacked = spec.times_nacked;
  return packet;
}

// Appends after the NAL units already present. The packet must have been made with
// kVideoCodecH264, or absl::get fails on the wrong alternative. Types past kMaxNalusPerPacket are
// dropped without notice.
inline void AddH264Nalus(vrtc::ReceivedVideoPacket* packet, std::initializer_list<uint8_t> types) {
  auto& h264 = absl::get<vrtc::RTPVideoHeaderH264>(packet->video_header.video_type_header);
  for (uint8_t type : types) {
    if (h264.nalus_length == vrtc::kMaxNalusPerPacket) break;
    h264.nalus[h264.nalus_length++].type = type;
  }
}

// Same as AddH264Nalus for a packet made with kVideoCodecH265.
inline void AddH265Nalus(vrtc::ReceivedVideoPacket* packet, std::initializer_list<uint8_t> types) {
  auto& h265 = absl::get<vrtc::RTPVideoHeaderH265>(packet->video_header.video_type_header);
  for (uint8_t type : types) {
    if (h265.nalus_length == vrtc::kMaxNalusPerPacket) break;
    h265.nalus[h265.nalus_length++].type = type;
  }
}

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_VIDEO_PACKET_MAKER_H_
