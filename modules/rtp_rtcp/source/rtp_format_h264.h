// The H.264 payload format (RFC 6184) in its non-interleaved form: single
// NAL unit packets, STAP-A aggregation and FU-A fragmentation, or single NAL
// unit packets only. The packetizer takes the encoder's fragmentation table
// (one entry per NAL unit, without start codes); the depacketizer fills the
// H.264 record of the video header.
//
//   vrtc::RtpPacketizerH264 packetizer(frame, limits,
//                                      vrtc::H264PacketizationMode::NonInterleaved, fragments);
//   vrtc::RtpDepacketizerH264 depacketizer;
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <queue>

#include "absl/types/span.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/video_coding/codecs/h264/include/h264_globals.h"
#include "rtc_base/buffer.h"
#include "rtc_base/one_in_n_counter.h"

namespace vrtc {

class RtpPacketizerH264 : public RtpPacketizer {
 public:
  // Each table entry names one NAL unit of `payload` (header included,
  // start code excluded); entries are clipped to the payload and empty ones
  // are left out. A mode other than the two named is a fatal error.
  RtpPacketizerH264(absl::Span<const uint8_t> payload, PayloadLimits limits,
                    H264PacketizationMode packetization_mode,
                    const RTPFragmentationHeader& fragmentation);
  RtpPacketizerH264(const RtpPacketizerH264&) = delete;
  RtpPacketizerH264& operator=(const RtpPacketizerH264&) = delete;

  size_t RemainingPackets() const override;
  bool FillNextPacket(RtpPacketToSend* rtp_packet) override;

 private:
  // One planned piece: a whole NAL unit, one of an aggregation's units or
  // a fragment of a unit.
  struct PacketUnit {
    absl::Span<const uint8_t> source_fragment;
    bool first_fragment;
    bool last_fragment;
    bool aggregated;
    uint8_t header;  // the NAL unit's header byte
  };

  bool GeneratePackets(H264PacketizationMode packetization_mode);
  bool PacketizeFuA(size_t fragment_index);
  size_t PacketizeStapA(size_t fragment_index);
  bool PacketizeSingleNalu(size_t fragment_index);
  // The capacity of a packet that carries fragment `fragment_index` whole.
  int SingleNaluCapacity(size_t fragment_index) const;

  void NextAggregatePacket(RtpPacketToSend* rtp_packet);
  void NextFragmentPacket(RtpPacketToSend* rtp_packet);

  const PayloadLimits limits_;
  size_t num_packets_left_ = 0;
  std::deque<absl::Span<const uint8_t>> input_fragments_;
  std::queue<PacketUnit> packets_;
};

class RtpDepacketizerH264 : public RtpDepacketizer {
 public:
  bool ParsePayload(DepacketizedPayload* parsed_payload, const uint8_t* payload_data,
                    size_t payload_data_length) override;

 private:
  bool ParseFuaNalu(DepacketizedPayload* parsed_payload, const uint8_t* payload_data);
  bool ProcessStapAOrSingleNalu(DepacketizedPayload* parsed_payload, const uint8_t* payload_data);

  size_t offset_ = 0;
  size_t length_ = 0;
  // Holds a rebuilt FU-A start or a payload with a rewritten SPS; reused
  // across calls, valid while has_modified_buffer_.
  rtc::Buffer modified_buffer_;
  bool has_modified_buffer_ = false;

  // The lines a peer can make the depacketizer log for every packet it
  // sends: those a STAP-A can raise in each of its units (logged at most
  // once per packet), and those of a packet refused or of an FU-A start
  // whose PPS id cannot be read (once per packet by nature). Of the packets
  // that raise a line, only the 1st, 101st, 201st, ... log it (as the other
  // lines a peer can repeat at packet rate). The receiver keeps one
  // depacketizer per payload type of a receive stream, so the counts are
  // per stream.
  struct PeerWarnings {
    rtc::OneInNCounter unparsed_sps{100};
    rtc::OneInNCounter sps_rewritten_again{100};
    rtc::OneInNCounter unparsed_pps{100};
    rtc::OneInNCounter unparsed_slice{100};
    rtc::OneInNCounter too_many_nalus{100};
    rtc::OneInNCounter nested_stap_a_or_fu_a{100};
    rtc::OneInNCounter truncated_stap_a{100};
    rtc::OneInNCounter bad_stap_a_lengths{100};
    rtc::OneInNCounter empty_stap_a_unit{100};
    rtc::OneInNCounter oversized_rewritten_sps{100};
    rtc::OneInNCounter truncated_fu_a{100};
    rtc::OneInNCounter unparsed_fu_a_pps{100};
  };
  PeerWarnings peer_warnings_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
