// The H.265 payload format (RFC 7798) without DONL/DOND fields: single NAL
// unit packets and fragmentation units (FU) when sending; single NAL unit
// packets, aggregation packets (AP) and FUs when receiving. PACI packets are
// not handled.
//
//   vrtc::RtpPacketizerH265 packetizer(frame, limits,
//                                      vrtc::H265PacketizationMode::NonInterleaved, fragments);
//   vrtc::RtpDepacketizerH265 depacketizer;
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <queue>

#include "absl/types/span.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/video_coding/codecs/h265/include/h265_globals.h"
#include "rtc_base/buffer.h"
#include "rtc_base/one_in_n_counter.h"

namespace vrtc {

class RtpPacketizerH265 : public RtpPacketizer {
 public:
  // Each table entry names one NAL unit of `payload` (2-byte header
  // included, start code excluded); entries are clipped to the payload and
  // empty ones are left out. A mode other than the two named is a fatal
  // error. A unit that fits its packet always goes alone, whatever the mode;
  // one that does not is fragmented.
  RtpPacketizerH265(absl::Span<const uint8_t> payload, PayloadLimits limits,
                    H265PacketizationMode packetization_mode,
                    const RTPFragmentationHeader& fragmentation);
  RtpPacketizerH265(const RtpPacketizerH265&) = delete;
  RtpPacketizerH265& operator=(const RtpPacketizerH265&) = delete;

  size_t RemainingPackets() const override;
  bool FillNextPacket(RtpPacketToSend* rtp_packet) override;

 private:
  struct PacketUnit {
    absl::Span<const uint8_t> source_fragment;
    bool first_fragment;
    bool last_fragment;
    bool aggregated;  // never set: nothing is aggregated when sending
    uint16_t header;  // the unit's 2-byte NAL header
  };

  bool GeneratePackets();
  bool PacketizeFu(size_t fragment_index);
  void PacketizeSingleNalu(size_t fragment_index);
  void NextFragmentPacket(RtpPacketToSend* rtp_packet);

  std::deque<absl::Span<const uint8_t>> input_fragments_;
  std::queue<PacketUnit> packets_;
  const PayloadLimits limits_;
  size_t num_packets_left_ = 0;
};

class RtpDepacketizerH265 : public RtpDepacketizer {
 public:
  bool ParsePayload(DepacketizedPayload* parsed_payload, const uint8_t* payload_data,
                    size_t payload_data_length) override;

 private:
  bool ParseFuNalu(DepacketizedPayload* parsed_payload, const uint8_t* payload_data);
  bool ProcessApOrSingleNalu(DepacketizedPayload* parsed_payload, const uint8_t* payload_data);

  size_t offset_ = 0;
  size_t length_ = 0;
  // Holds a rebuilt FU start; reused across calls, valid while
  // has_modified_buffer_.
  rtc::Buffer modified_buffer_;
  bool has_modified_buffer_ = false;

  // The lines a peer can make the depacketizer log for every packet it
  // sends: those an AP can raise in each of its units (logged at most once
  // per packet), and those of a packet refused or of an FU start whose PPS
  // id cannot be read (once per packet by nature). Of the packets that raise
  // a line, only the 1st, 101st, 201st, ... log it (as the other lines a
  // peer can repeat at packet rate). The receiver keeps one depacketizer per
  // payload type of a receive stream, so the counts are per stream.
  struct PeerWarnings {
    rtc::OneInNCounter unparsed_slice{100};
    rtc::OneInNCounter unparsed_vps{100};
    rtc::OneInNCounter unparsed_sps{100};
    rtc::OneInNCounter unparsed_pps{100};
    rtc::OneInNCounter nested_ap_or_fu{100};
    rtc::OneInNCounter too_many_nalus{100};
    rtc::OneInNCounter truncated_ap{100};
    rtc::OneInNCounter bad_ap_lengths{100};
    rtc::OneInNCounter short_unit{100};  // in an AP, or a single unit
    rtc::OneInNCounter truncated_fu{100};
    rtc::OneInNCounter unparsed_fu_pps{100};
  };
  PeerWarnings peer_warnings_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_
