// Sender and receiver reports and the report block they carry (packet types
// 200 and 201), plus the received form of a report block the RTCP receiver
// hands to its observers.
//
//   vrtc::rtcp::ReportBlock block;
//   block.SetMediaSsrc(remote_ssrc);
//   block.SetCumulativeLost(-3);
//   vrtc::rtcp::SenderReport sr;
//   sr.SetSenderSsrc(local_ssrc);
//   sr.SetNtp(ntp);
//   sr.AddReportBlock(block);
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REPORT_PACKETS_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REPORT_PACKETS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"

namespace vrtc {

// A report block as received, together with the SSRC of the report's sender.
struct RTCPReportBlock {
  uint32_t sender_ssrc = 0;
  uint32_t source_ssrc = 0;
  uint8_t fraction_lost = 0;
  int32_t packets_lost = 0;  // 24 bits significant
  uint32_t extended_highest_sequence_number = 0;
  uint32_t jitter = 0;
  uint32_t last_sender_report_timestamp = 0;
  uint32_t delay_since_last_sender_report = 0;
};

namespace rtcp {

class ReportBlock {
 public:
  static constexpr size_t kLength = 24;
  static constexpr int32_t kMaxCumulativeLost = 0x7FFFFF;
  static constexpr int32_t kMinCumulativeLost = -0x800000;

  // Reads 24 bytes; `length` is what the caller has left.
  bool Parse(const uint8_t* buffer, size_t length);
  // Writes kLength bytes.
  void Create(uint8_t* buffer) const;

  void SetMediaSsrc(uint32_t ssrc) { source_ssrc_ = ssrc; }
  void SetFractionLost(uint8_t fraction_lost) { fraction_lost_ = fraction_lost; }
  // False, unchanged, outside -8,388,608 ... 8,388,607.
  bool SetCumulativeLost(int32_t cumulative_lost);
  void SetExtHighestSeqNum(uint32_t ext_highest_seq_num) { extended_high_seq_num_ = ext_highest_seq_num; }
  void SetJitter(uint32_t jitter) { jitter_ = jitter; }
  void SetLastSr(uint32_t last_sr) { last_sr_ = last_sr; }
  void SetDelayLastSr(uint32_t delay_last_sr) { delay_since_last_sr_ = delay_last_sr; }

  uint32_t source_ssrc() const { return source_ssrc_; }
  uint8_t fraction_lost() const { return fraction_lost_; }
  int32_t cumulative_lost_signed() const { return cumulative_lost_; }
  uint32_t extended_high_seq_num() const { return extended_high_seq_num_; }
  uint32_t jitter() const { return jitter_; }
  uint32_t last_sr() const { return last_sr_; }
  uint32_t delay_since_last_sr() const { return delay_since_last_sr_; }

  bool operator==(const ReportBlock& o) const {
    return source_ssrc_ == o.source_ssrc_ && fraction_lost_ == o.fraction_lost_ &&
           cumulative_lost_ == o.cumulative_lost_ &&
           extended_high_seq_num_ == o.extended_high_seq_num_ && jitter_ == o.jitter_ &&
           last_sr_ == o.last_sr_ && delay_since_last_sr_ == o.delay_since_last_sr_;
  }

 private:
  uint32_t source_ssrc_ = 0;
  uint8_t fraction_lost_ = 0;
  int32_t cumulative_lost_ = 0;
  uint32_t extended_high_seq_num_ = 0;
  uint32_t jitter_ = 0;
  uint32_t last_sr_ = 0;
  uint32_t delay_since_last_sr_ = 0;
};

class SenderReport : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 200;
  static constexpr size_t kMaxNumberOfReportBlocks = 0x1f;

  bool Parse(const CommonHeader& packet);

  // NTP time: seconds in the high 32 bits, fraction in the low 32 bits.
  void SetNtp(uint64_t ntp) { ntp_ = ntp; }
  void SetRtpTimestamp(uint32_t rtp_timestamp) { rtp_timestamp_ = rtp_timestamp; }
  void SetPacketCount(uint32_t packet_count) { sender_packet_count_ = packet_count; }
  void SetOctetCount(uint32_t octet_count) { sender_octet_count_ = octet_count; }
  bool AddReportBlock(const ReportBlock& block);
  bool SetReportBlocks(std::vector<ReportBlock> blocks);
  void ClearReportBlocks() { report_blocks_.clear(); }

  uint64_t ntp() const { return ntp_; }
  uint32_t rtp_timestamp() const { return rtp_timestamp_; }
  uint32_t sender_packet_count() const { return sender_packet_count_; }
  uint32_t sender_octet_count() const { return sender_octet_count_; }
  const std::vector<ReportBlock>& report_blocks() const { return report_blocks_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  uint64_t ntp_ = 0;
  uint32_t rtp_timestamp_ = 0;
  uint32_t sender_packet_count_ = 0;
  uint32_t sender_octet_count_ = 0;
  std::vector<ReportBlock> report_blocks_;
};

class ReceiverReport : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 201;
  static constexpr size_t kMaxNumberOfReportBlocks = 0x1f;

  bool Parse(const CommonHeader& packet);

  bool AddReportBlock(const ReportBlock& block);
  bool SetReportBlocks(std::vector<ReportBlock> blocks);
  const std::vector<ReportBlock>& report_blocks() const { return report_blocks_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  std::vector<ReportBlock> report_blocks_;
};

}  // namespace rtcp
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REPORT_PACKETS_H_
