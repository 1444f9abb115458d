// Policies the RTP/RTCP module applies on its own, kept apart from its
// forwarding so each can be tested alone: which part of a NACK list to send,
// the loss estimate drawn from receiver reports, and the content of the
// video stream layout message.
//
//   vrtc::NackListPolicy nack(clock, /*forward_predictive=*/false);
//   std::vector<uint16_t> to_send = nack.Select(missing, rtt_ms);
//
//   vrtc::ReportBlockLossEstimator loss(clock, local_ssrc, /*smooth=*/true);
//   absl::optional<uint8_t> fraction = loss.OnReportBlocks(blocks);
//   uint8_t smoothed = loss.smoothed_loss();
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_RTCP_MODULE_POLICIES_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_RTCP_MODULE_POLICIES_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class Clock;

// Sends the whole NACK list at most once per 5 + 1.5 x RTT (100 ms without
// an RTT) and, in between, only the numbers added since the last send.
class NackListPolicy {
 public:
  // A NACK of more numbers does not fit a packet of the usual size.
  static constexpr size_t kMaxNacksPerPacket = 253;

  NackListPolicy(Clock* clock, bool forward_predictive);

  // The numbers to send from `nack_list` (newest last); empty for none.
  std::vector<uint16_t> Select(const std::vector<uint16_t>& nack_list, int64_t rtt_ms);

 private:
  Clock* const clock_;
  const bool forward_predictive_;
  int64_t last_time_sent_full_ms_ = 0;
  uint16_t last_sequence_number_sent_ = 0;
};

// Turns cumulative receiver-report counters about our SSRC into an interval
// loss fraction (1/255 units), optionally smoothed.
class ReportBlockLossEstimator {
 public:
  ReportBlockLossEstimator(Clock* clock, uint32_t ssrc, bool smooth_loss);

  // The interval loss once enough packets were expected, else none.
  absl::optional<uint8_t> OnReportBlocks(const ReportBlockList& report_blocks);
  uint8_t smoothed_loss() const;

 private:
  Clock* const clock_;
  const uint32_t ssrc_;
  const bool smooth_loss_;
  bool has_baseline_ = false;
  RTCPReportBlock baseline_;
  int32_t previous_lost_ = 0;
  uint32_t previous_expected_ = 0;
  mutable rtc::RecursiveLock loss_lock_;
  uint8_t smoothed_loss_ = 0;
  int64_t last_smoothing_time_ms_ = 0;
};

// One encoded video stream of the layout message.
struct VideoStreamLayoutEntry {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t max_framerate = 0;
  uint32_t min_bitrate_bps = 0;
  uint32_t max_bitrate_bps = 0;
  uint32_t target_bitrate_bps = 0;
};

// The content of the reliable "video stream layout" message: a 16-bit count,
// then per stream seven big-endian 16-bit values (14, width, height, frame
// rate, minimum, maximum and target bitrate in kbit/s).
std::vector<uint8_t> EncodeVideoStreamLayout(const std::vector<VideoStreamLayoutEntry>& streams);

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_RTCP_MODULE_POLICIES_H_
