/*
 * Implements three send-side policies for the RTP/RTCP module. NackListPolicy trims an outgoing
 * NACK list using the time since the last full send and the last number it sent.
 * ReportBlockLossEstimator turns cumulative receiver-report counters into a per-call interval loss
 * in 1/255 units and can smooth it under a lock. EncodeVideoStreamLayout serialises stream entries
 * as big-endian 16-bit fields. Both classes keep state between calls, so each instance must see
 * its lists or reports in arrival order.
 */
#include "modules/rtp_rtcp/source/rtp_rtcp_module_policies.h"

#include <algorithm>

#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

constexpr int64_t kDefaultNackWaitMs = 100;
constexpr uint32_t kMinExpectedPacketsForLoss = 10;
constexpr int64_t kSmoothingHoldMs = 900;

// Only the low 16 bits of value are written, high byte first, so anything above 65535 is cut; for
// example 2500000 / 1000 = 2500 becomes bytes 9, 196.
void WriteBigEndian16(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

}  // namespace

NackListPolicy::NackListPolicy(Clock* clock, bool forward_predictive)
    : clock_(clock), forward_predictive_(forward_predictive) {}

std::vector<uint16_t> NackListPolicy::Select(const std::vector<uint16_t>& nack_list,
                                             int64_t rtt_ms) {
  if (nack_list.empty()) return {};
  const int64_t now_ms = clock_->NowMs();
  auto first = nack_list.begin();
  if (forward_predictive_) {
    last_time_sent_full_ms_ = now_ms;
  } else {
    // The full list goes out again only once strictly more than wait_ms has passed; at RTT 40 that
    // is 66 ms after the last full send, not 65.
    const int64_t wait_ms = rtt_ms == 0 ? kDefaultNackWaitMs : 5 + ((rtt_ms * 3) >> 1);
    if (now_ms - last_time_sent_full_ms_ > wait_ms) {
      last_time_sent_full_ms_ = now_ms;
    } else {
      // The newest number was already sent, so there is nothing new to add.
      if (nack_list.back() == last_sequence_number_sent_) return {};
      auto last_sent = std::find(nack_list.begin(), nack_list.end(), last_sequence_number_sent_);
      // Only the numbers after the last one sent are eligible. If that number has left the list,
      // the whole list is eligible again, and the full-send timer is not restarted.
      if (last_sent != nack_list.end()) first = std::next(last_sent);
    }
  }
  // The cap is applied from the front: with 300 eligible numbers, the oldest 253 go out and the
  // newer ones wait for a later call.
  const size_t count =
      std::min<size_t>(kMaxNacksPerPacket, static_cast<size_t>(nack_list.end() - first));
  std::vector<uint16_t> selected(first, first + count);
  // Remembered for the incremental case; it stays as it was when nothing is selected.
  if (!selected.empty()) last_sequence_number_sent_ = selected.back();
  return selected;
}

ReportBlockLossEstimator::ReportBlockLossEstimator(Clock* clock, uint32_t ssrc, bool smooth_loss)
    : clock_(clock), ssrc_(ssrc), smooth_loss_(smooth_loss) {}

absl::optional<uint8_t> ReportBlockLossEstimator::OnReportBlocks(
    const ReportBlockList& report_blocks) {
  int32_t d_lost = 0;
  uint32_t d_expected = 0;
  for (const RTCPReportBlock& block : report_blocks) {
    if (block.source_ssrc != ssrc_) continue;
    // The first block for our SSRC only sets the baseline, so the first call always returns none.
    // Blocks about other SSRCs are ignored.
    if (has_baseline_) {
      d_lost += block.packets_lost - baseline_.packets_lost;
      // Unsigned subtraction survives wrap-around: a baseline of 0xFFFFFFF0 and a report of 0x10
      // give 32 expected.
      d_expected +=
          block.extended_highest_sequence_number - baseline_.extended_highest_sequence_number;
    } else {
      baseline_ = block;
      has_baseline_ = true;
    }
    RTC_LOG(LS_SENSITIVE) << "Debug OnNetWorkQuality fraction_lost:"
                          << static_cast<int>(block.fraction_lost) << " jitter:" << block.jitter;
  }
  if (d_expected == 0) return absl::nullopt;
  // d_expected and d_lost are totals since the baseline. Subtracting the totals kept from the last
  // accepted call gives this interval: 1100 - 1000 = 100, minus the previous 0, gives 100.
  const uint32_t interval_expected = d_expected - previous_expected_;
  // When this rejects an interval, the previous totals stay unchanged, so the next interval covers
  // both reports; 9 rejected then 100 counted together.
  if (interval_expected < kMinExpectedPacketsForLoss) {
    RTC_LOG(LS_SENSITIVE) << "Calc rtcp feedback loss failed, too less packets cnt:"
                          << interval_expected << ", ssrc:" << ssrc_;
    return absl::nullopt;
  }
  // Duplicates can make the reported loss shrink, and a reset peer can make
  // it leap: the interval loss stays within [0, expected].
  const int64_t interval_lost =
      std::min<int64_t>(std::max<int64_t>(int64_t{d_lost} - previous_lost_, 0), interval_expected);
  // 10 lost of 100 expected gives 10 x 255 / 100 = 25 after integer truncation; the clamp above
  // keeps the result in 0..255.
  const uint8_t loss = static_cast<uint8_t>(interval_lost * 255 / interval_expected);
  previous_lost_ = d_lost;
  previous_expected_ = d_expected;

  if (smooth_loss_) {
    const int64_t now_ms = clock_->NowMs();
    rtc::RecursiveLockScope lock(&loss_lock_);
    if (last_smoothing_time_ms_ == 0) last_smoothing_time_ms_ = now_ms;
    const uint8_t old_loss = smoothed_loss_;
    // A repeat of the same loss within 900 ms of the last smoothing step leaves the average alone;
    // a different loss, or any loss after the hold, always moves it.
    if (!(old_loss == loss && now_ms - last_smoothing_time_ms_ < kSmoothingHoldMs)) {
      // Rising loss is followed slowly, falling loss faster.
      const double smoothed = loss >= old_loss ? (7.0 * old_loss + loss) * 0.125
                                               : (5.0 * old_loss + 3.0 * loss) * 0.125;
      // The cast truncates: starting at 0 with loss 80, the first step gives 10, and climbing
      // toward 80 stalls at 73 because (7 x 73 + 80) / 8 = 73.875.
      smoothed_loss_ = static_cast<uint8_t>(smoothed);
      last_smoothing_time_ms_ = now_ms;
    }
  }
  RTC_LOG(LS_SENSITIVE) << "Debug OnNetWorkQuality total packet:" << d_expected
                        << " total loss:" << d_lost
                        << " total loss ratio:" << (int64_t{d_lost} * 255 / d_expected)
                        << " packet:" << interval_expected << " loss:" << interval_lost
                        << " loss ratio:" << static_cast<int>(loss)
                        << " report_blocks:" << report_blocks.size() << " ssrc:" << ssrc_;
  return loss;
}

// This takes the lock that the smoothing step writes under, so it may be read from another thread.
uint8_t ReportBlockLossEstimator::smoothed_loss() const {
  rtc::RecursiveLockScope lock(&loss_lock_);
  return smoothed_loss_;
}

std::vector<uint8_t> EncodeVideoStreamLayout(const std::vector<VideoStreamLayoutEntry>& streams) {
  constexpr uint32_t kEntryLength = 14;
  std::vector<uint8_t> content;
  content.reserve(2 + streams.size() * kEntryLength);
  WriteBigEndian16(&content, static_cast<uint32_t>(streams.size()));
  for (const VideoStreamLayoutEntry& stream : streams) {
    WriteBigEndian16(&content, kEntryLength);
    WriteBigEndian16(&content, stream.width);
    WriteBigEndian16(&content, stream.height);
    WriteBigEndian16(&content, stream.max_framerate);
    WriteBigEndian16(&content, stream.min_bitrate_bps / 1000);
    WriteBigEndian16(&content, stream.max_bitrate_bps / 1000);
    WriteBigEndian16(&content, stream.target_bitrate_bps / 1000);
  }
  return content;
}

}  // namespace vrtc
