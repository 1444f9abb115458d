// Extended reports (packet type 207) with the blocks the system uses: the
// receiver reference time (RRTR), the delay since last receiver report
// (DLRR) and the target bitrate per spatial and temporal layer.
//
//   vrtc::rtcp::ExtendedReports xr;
//   xr.SetSenderSsrc(ssrc);
//   xr.SetRrtr(vrtc::rtcp::Rrtr(ntp_now));
//   xr.AddDlrrItem(vrtc::rtcp::ReceiveTimeInfo(remote_ssrc, last_rr, delay));
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"

namespace vrtc {
namespace rtcp {

// Receiver reference time block holding one 64-bit NTP timestamp, which ExtendedReports reads and
// writes big-endian.
class Rrtr {
 public:
  static constexpr uint8_t kBlockType = 4;
  static constexpr uint16_t kBlockLength = 2;
  // Total size on the wire, 12 bytes: the 4-byte block header plus two words of timestamp.
  static constexpr size_t kLength = 4 + 4 * kBlockLength;

  Rrtr() = default;
  explicit Rrtr(uint64_t ntp) : ntp_(ntp) {}
  void SetNtp(uint64_t ntp) { ntp_ = ntp; }
  uint64_t ntp() const { return ntp_; }
  bool operator==(const Rrtr& o) const { return ntp_ == o.ntp_; }

 private:
  uint64_t ntp_ = 0;
};

// One DLRR sub-block.
struct ReceiveTimeInfo {
  ReceiveTimeInfo() = default;
  ReceiveTimeInfo(uint32_t ssrc, uint32_t last_rr, uint32_t delay)
      : ssrc(ssrc), last_rr(last_rr), delay_since_last_rr(delay) {}
  bool operator==(const ReceiveTimeInfo& o) const {
    return ssrc == o.ssrc && last_rr == o.last_rr && delay_since_last_rr == o.delay_since_last_rr;
  }
  uint32_t ssrc = 0;
  // Copied as is from and to the wire; no unit conversion happens here.
  uint32_t last_rr = 0;
  uint32_t delay_since_last_rr = 0;  // 1/65536 s
};

// Holds DLRR sub-blocks in insertion order with no limit of its own. ExtendedReports::AddDlrrItem
// applies the 50-item cap, and an empty Dlrr means no block is written.
class Dlrr {
 public:
  static constexpr uint8_t kBlockType = 5;
  // Three 32-bit words: SSRC, last RR and delay.
  static constexpr size_t kSubBlockLength = 12;
  const std::vector<ReceiveTimeInfo>& sub_blocks() const { return sub_blocks_; }
  void AddDlrrItem(const ReceiveTimeInfo& item) { sub_blocks_.push_back(item); }
  void ClearItems() { sub_blocks_.clear(); }
  bool empty() const { return sub_blocks_.empty(); }

 private:
  std::vector<ReceiveTimeInfo> sub_blocks_;
};

// Per-layer target bitrates for one XR block; items are written in insertion order.
class TargetBitrate {
 public:
  static constexpr uint8_t kBlockType = 42;
  struct BitrateItem {
    uint8_t spatial_layer;   // 4 bits
    uint8_t temporal_layer;  // 4 bits
    uint32_t target_bitrate_kbps;  // 24 bits
    bool operator==(const BitrateItem& o) const {
      return spatial_layer == o.spatial_layer && temporal_layer == o.temporal_layer &&
             target_bitrate_kbps == o.target_bitrate_kbps;
    }
  };
  void AddTargetBitrate(uint8_t spatial_layer, uint8_t temporal_layer, uint32_t kbps);
  const std::vector<BitrateItem>& GetTargetBitrates() const { return bitrates_; }

 private:
  friend class ExtendedReports;
  std::vector<BitrateItem> bitrates_;
};

class ExtendedReports : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 207;
  // Enforced only by AddDlrrItem; Parse can store more.
  static constexpr size_t kMaxNumberOfDlrrItems = 50;

  bool Parse(const CommonHeader& packet);

  void SetRrtr(const Rrtr& rrtr);
  bool AddDlrrItem(const ReceiveTimeInfo& item);
  void SetTargetBitrate(const TargetBitrate& target_bitrate);

  const absl::optional<Rrtr>& rrtr() const { return rrtr_block_; }
  const Dlrr& dlrr() const { return dlrr_block_; }
  const absl::optional<TargetBitrate>& target_bitrate() const { return target_bitrate_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  // Each optional stays empty until set or parsed; empty ones add no bytes to BlockLength and are
  // not written.
  absl::optional<Rrtr> rrtr_block_;
  Dlrr dlrr_block_;
  absl::optional<TargetBitrate> target_bitrate_;
};

}  // namespace rtcp
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_
