// Collects the media packets of a block of video frames and turns them into
// ULPFEC parity packets, wrapped in RED for the media stream.
//
//   vrtc::UlpfecGenerator generator;
//   generator.SetFecParameters(params);          // from the next block on
//   generator.AddRtpPacketAndGenerateFec(packet.Buffer(), packet.headers_size());
//   if (generator.FecAvailable()) {
//     auto red = generator.GetUlpfecPacketsAsRed(red_pt, ulpfec_pt, next_seq);
//     ...send each RED packet...
//   }
//
// Also the block collector inside the FlexFEC sender. No lock: the video
// sender serialises every call.
#ifndef MODULES_RTP_RTCP_SOURCE_ULPFEC_GENERATOR_H_
#define MODULES_RTP_RTCP_SOURCE_ULPFEC_GENERATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {

// One RED packet: the RTP header of a media packet, the one-byte RED header
// and the block.
class RedPacket {
 public:
  explicit RedPacket(size_t length);
  ~RedPacket();
  RedPacket(const RedPacket&) = delete;
  RedPacket& operator=(const RedPacket&) = delete;

  // Copies the RTP header, gives it the RED payload type and appends the RED
  // header byte naming `payload_type` (F bit clear).
  void CreateHeader(const uint8_t* rtp_header, size_t header_length, int red_payload_type,
                    int payload_type);
  void SetSeqNum(uint16_t seq_num);
  void AssignPayload(const uint8_t* payload, size_t length);
  void ClearMarkerBit();
  uint8_t* data() const { return data_.get(); }
  size_t length() const { return length_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t length_;
  size_t header_length_ = 0;
};

class UlpfecGenerator {
 public:
  // With a ULPFEC engine: the SSRC plays no part in encoding.
  UlpfecGenerator();
  explicit UlpfecGenerator(std::unique_ptr<ForwardErrorCorrection> fec);
  ~UlpfecGenerator();
  UlpfecGenerator(const UlpfecGenerator&) = delete;
  UlpfecGenerator& operator=(const UlpfecGenerator&) = delete;

  void SetFecParameters(const FecProtectionParams& params);

  // Adds one media packet (sharing `data_buffer`) and encodes the block when
  // a frame ends at a good point. 0 when nothing was produced or on success,
  // -1 when the encoder failed.
  int AddRtpPacketAndGenerateFec(const rtc::CopyOnWriteBuffer& data_buffer,
                                 size_t rtp_header_length);

  bool FecAvailable() const { return !generated_fec_packets_.empty(); }
  size_t NumAvailableFecPackets() const { return generated_fec_packets_.size(); }
  size_t MaxPacketOverhead() const { return fec_->MaxPacketOverhead(); }

  // The parity packets as RED, numbered from `first_seq_num`; resets the
  // block.
  std::vector<std::unique_ptr<RedPacket>> GetUlpfecPacketsAsRed(int red_payload_type,
                                                                int ulpfec_payload_type,
                                                                uint16_t first_seq_num);

  // The parity packets of the encoded block, valid until the next reset.
  const std::list<ForwardErrorCorrection::Packet*>& generated_fec_packets() const {
    return generated_fec_packets_;
  }
  void ResetState();

  // Media packets in the current block, for tests.
  size_t NumMediaPacketsForTesting() const { return media_packets_.size(); }

 private:
  // Parity overhead, in 1/256 of the media packets, is within 50 of the rate.
  bool ExcessOverheadBelowMax() const;
  bool MinimumMediaPacketsReached() const;

  std::unique_ptr<ForwardErrorCorrection> fec_;
  ForwardErrorCorrection::PacketList media_packets_;
  size_t last_media_packet_rtp_header_length_ = 0;
  std::list<ForwardErrorCorrection::Packet*> generated_fec_packets_;
  int num_protected_frames_ = 0;
  int min_num_media_packets_ = 1;
  FecProtectionParams params_;
  FecProtectionParams new_params_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_ULPFEC_GENERATOR_H_
