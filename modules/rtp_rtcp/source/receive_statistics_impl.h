// The receive statistics behind vrtc::ReceiveStatistics::Create: one
// statistician per received SSRC, each with its own lock.
//
//   vrtc::ReceiveStatisticsImpl stats(clock);
//   stats.OnRtpPacket(packet);
//   auto blocks = stats.RtcpReportBlocks(/*max_blocks=*/31);
#ifndef MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_
#define MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/sequence_number_unwrapper.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class StreamStatisticianImpl : public StreamStatistician {
 public:
  StreamStatisticianImpl(uint32_t ssrc, Clock* clock, int32_t max_reordering_threshold);
  ~StreamStatisticianImpl() override;

  RtpReceiveStats GetStats(bool reset_largest_gap) override;
  absl::optional<int32_t> GetFractionLostInPercent() override;
  StreamDataCounters GetReceiveStreamDataCounters() override;
  void SampleLossAndJitter() override;
  void GetAverageLossAndJitter(float* loss, int32_t* jitter_ms) override;
  uint32_t BitrateReceived(int64_t window_ms, bool set_window) override;
  uint32_t BitrateReceivedInWindow(int64_t window_ms, bool peak) override;

  void OnRtpPacket(const RtpPacketReceived& packet);
  void SetMaxReorderingThreshold(int32_t threshold);
  void EnableRetransmitDetection(bool enable);
  // A report block when this stream is due one (received within the last
  // 8 s, no block in the last second); marks the report as made.
  absl::optional<rtcp::ReportBlock> MaybeReportBlock(int64_t now_ms);
  // Arrival time of the last packet, -1 before the first; picks the stream
  // to evict when too many SSRCs are watched.
  int64_t LastArrivalMs();

 private:
  bool IsRetransmissionLocked(const RtpPacketReceived& packet, int64_t now_ms) const;
  void UpdateJitterLocked(const RtpPacketReceived& packet, int64_t now_ms);
  void InOrderLocked(const RtpPacketReceived& packet, int64_t seq, int64_t now_ms);

  const uint32_t ssrc_;
  Clock* const clock_;
  rtc::RecursiveLock lock_;
  RateStatistics incoming_bitrate_;
  int32_t max_reordering_threshold_;
  bool enable_retransmit_detection_ = false;
  uint32_t jitter_q4_ = 0;  // ms x 16
  uint8_t fraction_lost_ = 0;
  int32_t cumulative_loss_ = 0;
  int32_t cumulative_loss_rtcp_offset_ = 0;
  int64_t fraction_lost_sum_ = 0;
  int64_t fraction_lost_count_ = 0;
  int64_t jitter_sum_ = 0;
  int64_t jitter_count_ = 0;
  int64_t last_receive_time_ms_ = 0;
  uint32_t last_received_timestamp_ = 0;
  SequenceNumberUnwrapper seq_unwrapper_;
  int64_t received_seq_first_ = -1;
  int64_t received_seq_max_ = -1;
  // Recently received sequence numbers for duplicate detection, keyed by the
  // unwrapped number: a 16-bit wrap-around order is no strict weak order once
  // the entries span half the number space.
  std::set<int64_t> received_window_;
  absl::optional<uint16_t> received_seq_out_of_order_;
  StreamDataCounters receive_counters_;
  int32_t last_report_cumulative_loss_ = 0;
  int64_t last_report_seq_max_ = -1;
  int64_t last_report_time_ms_ = 0;
  int32_t smoothed_loss_percent_ = -1;
};

class ReceiveStatisticsImpl : public ReceiveStatistics {
 public:
  // At most this many SSRCs are watched; the peer chooses them, so a new one
  // beyond the cap replaces the stream that has been silent longest.
  static constexpr size_t kMaxStatisticians = 256;

  explicit ReceiveStatisticsImpl(Clock* clock);
  ~ReceiveStatisticsImpl() override;

  std::vector<rtcp::ReportBlock> RtcpReportBlocks(size_t max_blocks) override;
  StreamStatistician* GetStatistician(uint32_t ssrc) const override;
  void SetMaxReorderingThreshold(int32_t threshold) override;
  void SetMaxReorderingThreshold(uint32_t ssrc, int32_t threshold) override;
  void EnableRetransmitDetection(uint32_t ssrc, bool enable) override;
  void OnRtpPacket(const RtpPacketReceived& packet) override;

 private:
  StreamStatisticianImpl* GetOrCreateStatistician(uint32_t ssrc);
  std::map<uint32_t, std::shared_ptr<StreamStatisticianImpl>> CopyStatisticians() const;

  Clock* const clock_;
  mutable rtc::RecursiveLock lock_;
  // Shared so that report-block generation can work on a copy of the map
  // without the map lock while an eviction happens.
  std::map<uint32_t, std::shared_ptr<StreamStatisticianImpl>> statisticians_;
  uint32_t last_returned_ssrc_ = 0;
  int32_t max_reordering_threshold_ = 50;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RECEIVE_STATISTICS_IMPL_H_
